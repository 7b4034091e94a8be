#pragma once
#include "engine/CyclicEngine.h"
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/EditorColours.h"
#include "ui/EditorEngine.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The participants in turn order, each with its colour and the bar it stands at; moves a participant up
// or down the order and shifts the offset of a position bar by bar. Reads and changes the cyclic
// window's copies of the order and offsets in place; every change goes to the engine, which broadcasts it.
class OrderPopupContent : public juce::Component, public juce::ListBoxModel, public juce::Timer
{
public:
    // The cyclic window's data this list shows and changes.
    struct Shared
    {
        std::vector<CyclicParticipant>* participants = nullptr;
        std::vector<uint32_t>* order = nullptr;
        std::vector<int32_t>* offsets = nullptr;
        double* playPositionBars = nullptr;
    };

    OrderPopupContent (korvalune::EditorEngine& engine, const EditorColours& colours, Shared shared,
                       std::function<void()> onChange);
    ~OrderPopupContent() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    // A row's text: name, " (you)" for self, and the bar of the cycle the position stands at now.
    juce::String rowText (int row);
    void timerCallback() override;
    // A row chosen (by the player or by the list): remembers whose it is.
    void selectedRowsChanged (int lastRowSelected) override;
    // The window shown (brought up to date, then ticking) or hidden (the timer stopped).
    void windowShown (bool shown);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::ListBox& getList() noexcept { return list; }
    juce::TextButton& getUpButton() noexcept { return upButton; }
    juce::TextButton& getDownButton() noexcept { return downButton; }
    juce::TextButton& getMinusBarButton() noexcept { return minusBarButton; }
    juce::TextButton& getPlusBarButton() noexcept { return plusBarButton; }

private:
    // Brings the list up to the shown order with the chosen player's row selected, wherever it now is.
    void showChosenPlayer();
    void move (int delta);
    void stepOffset (bool later);
    // Shows the room's order and offsets just sent (and the participants as they are now), selects the
    // player acted on and tells the cyclic window.
    void takeRoom (std::vector<uint32_t> order, std::vector<int32_t> offsets, uint32_t player);

    korvalune::EditorEngine& engine;
    EditorColours colours;
    Shared shared;
    std::function<void()> onChange;
    juce::Label title { {}, "Player Order" };
    juce::TextButton upButton { "Up" }, downButton { "Down" }, minusBarButton { "- Bar" }, plusBarButton { "+ Bar" };
    juce::ListBox list;
    // The player the selection stands for: kept by id, as the rows move under it between refreshes.
    std::optional<uint32_t> chosen;
    bool refreshing = false; // the list's own selection notes while it is brought up to date

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrderPopupContent)
};

class OrderFloatingWindow : public juce::DialogWindow
{
public:
    OrderFloatingWindow (const EditorColours& colours, std::unique_ptr<OrderPopupContent> content);

    OrderPopupContent& getContent() noexcept { return *content; }
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override;

private:
    OrderPopupContent* content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrderFloatingWindow)
};
