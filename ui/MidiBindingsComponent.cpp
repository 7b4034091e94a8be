/*
 * Builds one row per spec from bindingRowSpecs for the engine's current strip count. Heading rows
 * show only a name. Other rows add a mapping text and a "Cfg" button that opens a menu built by
 * makeBindingMenu from the row's current LED colours. Menu results come back asynchronously to
 * handleBindingMenuResult by row index. Because rows are addressed by position everywhere, rebuild
 * clears and recreates the children and the rows together. Positions come from layoutMidiBindings,
 * which returns one set of bounds per row.
 */
#include "ui/MidiBindingsComponent.h"
#include "ui/EditorEngine.h"
#include "ui/MidiWindowLayout.h"
#include "ui/MidiWindowTexts.h"

using namespace korvalune;

MidiBindingsComponent::MidiBindingsComponent (EditorEngine& e, juce::Colour text, juce::Colour bg)
    : engine (e), textColour (text), background (bg)
{
    setOpaque (true);
    rebuild();
    refreshMappingLabels();
}

// The row labels and buttons are detached as children before the rows that own them are destroyed.
MidiBindingsComponent::~MidiBindingsComponent() { removeAllChildren(); }

void MidiBindingsComponent::rebuild()
{
    // Children are removed before the rows are cleared, so the component never holds a child whose
    // row is already freed.
    removeAllChildren();
    rows.clear();
    for (const auto& spec : bindingRowSpecs (engine.getStripCount()))
    {
        auto row = std::make_unique<BindingRow>();
        row->heading = spec.heading;
        row->target = spec.target;
        row->strip = spec.strip;
        row->slot = spec.slot;
        row->name.setText (spec.name, juce::dontSendNotification);
        row->name.setColour (juce::Label::textColourId, textColour);
        addAndMakeVisible (row->name);
        if (spec.heading)
        {
            row->name.setJustificationType (juce::Justification::centredLeft);
        }
        else
        {
            row->mapping.setColour (juce::Label::textColourId, textColour.withAlpha (0.85f));
            row->mapping.setJustificationType (juce::Justification::centredLeft);
            addAndMakeVisible (row->mapping);
            // The row's index is rows.size() before push_back, which is exactly the position this
            // row is about to take.
            row->cfg.onClick = [this, index = (int) rows.size()] { showBindingMenu (index); };
            addAndMakeVisible (row->cfg);
        }
        rows.push_back (std::move (row));
    }
    resized();
}

void MidiBindingsComponent::refreshMappingLabels()
{
    for (auto& row : rows)
    {
        if (row->heading)
            continue;
        juce::String text;
        // A negative strip describes the whole target, a strip with a negative slot describes that
        // strip, and a strip plus slot describes one slot.
        if (row->strip < 0)
            text = engine.describeBindings (row->target);
        else if (row->slot < 0)
            text = engine.describeStripBindings (row->target, row->strip);
        else
            text = engine.describeSlotBindings (row->target, row->strip, row->slot);
        row->mapping.setText (text, juce::dontSendNotification);
    }
}

void MidiBindingsComponent::showBindingMenu (int index)
{
    // Indices are checked because a deferred result or test call can name a row that no longer
    // exists after rebuild, or a heading row.
    if (index < 0 || index >= (int) rows.size() || rows[(size_t) index]->heading)
        return;
    const auto& row = *rows[(size_t) index];
    const auto [on, off] = engine.getBindingLedColors (row.target, row.strip, row.slot);
    auto menu = makeBindingMenu (on, off);
    // The menu returns after this call has finished, so a result arriving after the component is
    // deleted is dropped instead of touching freed memory.
    juce::Component::SafePointer<MidiBindingsComponent> safe (this);
    auto deliver = [safe, index] (int result) {
        if (safe != nullptr)
            safe->handleBindingMenuResult (index, result);
    };
    // In tests, the menu and its result callback go to the hook instead of opening a real popup.
    if (onMenuForTesting)
        return onMenuForTesting (index, menu, deliver);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&rows[(size_t) index]->cfg), deliver);
}

void MidiBindingsComponent::handleBindingMenuResult (int index, int result)
{
    if (index < 0 || index >= (int) rows.size() || rows[(size_t) index]->heading)
        return;
    auto& row = *rows[(size_t) index];
    // Item ids: 1 starts learning, 2 and 3 pick the on and off LED colour, 4 clears the mappings.
    // 0 (a dismissed menu) and any other id do nothing.
    switch (result)
    {
        case 1:
            engine.startSlotMidiLearn (row.target, row.strip, row.slot);
            // The labels are reread at once, so whatever the engine reports after learning starts
            // is shown without waiting for another refresh.
            refreshMappingLabels();
            break;
        case 2:
        case 3:
        {
            const bool offColour = result == 3;
            const int paletteClass = bindingPaletteClass (engine.getBindingLedClass (row.target, row.strip, row.slot));
            const auto [on, off] = engine.getBindingLedColors (row.target, row.strip, row.slot);
            // The picker is anchored to the row's name label and starts from the colour being
            // edited: result 3 passes the off colour, result 2 the on colour.
            engine.showLedColorPicker (&row.name, row.target, offColour, paletteClass, offColour ? off : on, row.strip, row.slot);
            break;
        }
        case 4:
            // The same three scopes as the mapping text, tested in a different order: a slot needs
            // both indices, and any negative strip clears the whole target.
            if (row.strip >= 0 && row.slot >= 0)
                engine.clearSlotMidiBindings (row.target, row.strip, row.slot);
            else if (row.strip < 0)
                engine.clearMidiBindings (row.target);
            else
                engine.clearStripMidiBindings (row.target, row.strip);
            refreshMappingLabels();
            break;
        default:
            break;
    }
}

void MidiBindingsComponent::paint (juce::Graphics& g) { g.fillAll (background); }

void MidiBindingsComponent::resized()
{
    // The layout only needs to know which rows are headings.
    std::vector<bool> headings;
    for (const auto& row : rows)
        headings.push_back (row->heading);
    const auto l = layoutMidiBindings (getLocalBounds(), headings);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        rows[i]->name.setBounds (l[i].name);
        rows[i]->mapping.setBounds (l[i].mapping);
        rows[i]->cfg.setBounds (l[i].cfg);
    }
}
