#pragma once
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/EditorColours.h"
#include "ui/RoomService.h"

#include <functional>

// The session browser: pick a room from the room service's list or type one, join it, or create one.
class SessionContent : public juce::Component
{
public:
    SessionContent (const EditorColours& colours);

    // Called with the room to join (never empty).
    std::function<void (const juce::String&)> onJoin;
    // Called with the trimmed room name to create (never empty).
    std::function<void (const juce::String&)> onCreate;

    // Replaces the list; shows the session name in the box when there is one, else selects the first room.
    // A room the player picked or typed since the last join or close stays in the box (picked: the same
    // room in the new list, or its name when it is gone). Nothing is replaced while the player has the
    // room list open or is editing the box's text.
    void showSessionList (const korvalune::RoomList& list, const juce::String& sessionName);
    // Sets the box text to the session name when they differ, unless the player has chosen a room.
    void showSessionName (const juce::String& sessionName);
    // What the box shows is no longer the player's pending choice (after a join, when the window closes).
    void forgetPlayerChoice();
    // The line below the controls: why the list is not the room service's (empty: nothing to say).
    void showStatus (const juce::String& text);
    // Said before that on the same line: why the last "Create" failed, until the next "Create" or the
    // window closes (empty: nothing to say).
    void showCreateFailure (const juce::String& text);

    void onCreateClicked();
    void joinSession();
    void resized() override;
    void paint (juce::Graphics& g) override;

    juce::ComboBox& getRoomBox() noexcept { return roomBox; }
    juce::TextEditor& getRoomNameEditor() noexcept { return roomNameEditor; }
    juce::TextButton& getJoinButton() noexcept { return joinButton; }
    juce::TextButton& getCreateButton() noexcept { return createButton; }
    const juce::Label& getStatusLabel() const noexcept { return statusLabel; }
    const korvalune::RoomList& getRooms() const noexcept { return rooms; }

private:
    juce::Colour background;
    juce::Label sessionLabel { {}, "Session" };
    juce::ComboBox roomBox;
    juce::TextButton joinButton { "Join" };
    juce::Label createLabel { {}, "Create" };
    juce::TextEditor roomNameEditor;
    juce::TextButton createButton { "Create" };
    juce::Label statusLabel;
    juce::String listStatus, createFailure; // what statusLabel shows
    korvalune::RoomList rooms;
    juce::String textShown;         // what the window itself last put in the box
    bool playerChoice = false;      // the box holds the player's pick or text since the last join or close

    bool isRoomTextBeingEdited() const;
    void noteWhatIsShown();
    void updateStatusLabel();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionContent)
};

class SessionWindow : public juce::DialogWindow
{
public:
    explicit SessionWindow (const EditorColours& colours);
    ~SessionWindow() override;

    SessionContent& getContent() noexcept { return *content; }
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override;

private:
    SessionContent* content = nullptr; // owned by the window as its content component

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionWindow)
};
