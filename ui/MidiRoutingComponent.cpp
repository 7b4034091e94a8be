/*
 * Builds rows of MIDI device and modifier controls over the editor engine and keeps them in step
 * with it. rebuild compares a signature of the engine's current lists with the one saved at the
 * last full build and either recreates every row or only refreshes names, toggles and texts, then
 * lays the rows out through the shared layout helper. Row buttons and menus write straight to the
 * engine and capture device ids or modifier indices rather than rows. Menu results pass through
 * showMenu, which drops them once this component is gone, and the Cfg button hands its input to
 * the one settings window owned here.
 */
#include "ui/MidiRoutingComponent.h"
#include "ui/EditorEngine.h"
#include "ui/MidiWindowLayout.h"
#include "ui/MidiWindowTexts.h"

using namespace korvalune;

MidiRoutingComponent::MidiRoutingComponent (EditorEngine& e, juce::Colour text, juce::Colour bg, bool devices, bool modifiers)
    : engine (e), textColour (text), background (bg), showDevices (devices), showModifiers (modifiers)
{
    // Headings are added as children only for the sections this instance shows; resized still
    // gives every heading bounds from the layout.
    if (showDevices)
        for (auto* heading : { &inputsHeading, &outputsHeading })
        {
            heading->setColour (juce::Label::textColourId, textColour);
            addAndMakeVisible (*heading);
        }
    if (showModifiers)
    {
        modifiersHeading.setColour (juce::Label::textColourId, textColour);
        addAndMakeVisible (modifiersHeading);
        addAndMakeVisible (learnButton);
        // rebuild sets the text back to "Learn" whenever the engine reports it is not learning, so
        // the text changes back only on some later rebuild.
        learnButton.onClick = [this] {
            engine.startModifierLearn();
            learnButton.setButtonText ("Learning...");
        };
    }
    // Builds the initial rows for the shown sections and lays them out.
    rebuild();
}

MidiRoutingComponent::~MidiRoutingComponent()
{
    // The settings window is destroyed first; then the rows' controls are detached from this
    // component before the row objects that own them are freed.
    settingsWindow.reset();
    clearModifierRows();
    clearDeviceRows();
}

juce::String MidiRoutingComponent::modifierSignature (const MidiModifierList& modifiers)
{
    return korvalune::modifierSignature (modifiers);
}

juce::String MidiRoutingComponent::describeOutputPairing (const juce::String& inputName, const juce::String& inputId,
                                                          const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    return korvalune::describeOutputPairing (engine.getOutputPairOverride (inputId), inputName, outputs);
}

void MidiRoutingComponent::rebuild()
{
    if (showDevices)
    {
        const auto inputs = engine.listMidiInputs();
        const auto outputs = engine.listMidiOutputs();
        // When the signature of both lists differs from the one saved at the last full build,
        // every device row is recreated and the new signature saved; otherwise the existing rows
        // are updated in place.
        const auto signature = korvalune::deviceSignature (inputs, outputs);
        if (signature != deviceSignature)
        {
            buildDeviceRows (inputs, outputs);
            deviceSignature = signature;
        }
        else
        {
            updateDeviceRows (inputs, outputs);
        }
    }
    if (showModifiers)
    {
        const auto modifiers = engine.getMidiModifiers();
        const auto signature = modifierSignature (modifiers);
        if (signature != modifierSignatureText)
        {
            buildModifierRows (modifiers);
            modifierSignatureText = signature;
        }
        else
        {
            updateModifierRows (modifiers);
        }
        // Checked on every rebuild, so a learn that ended elsewhere resets the button text here.
        if (! engine.isLearningModifier())
            learnButton.setButtonText ("Learn");
    }
    // Runs after an in-place update as well as after a full build, so the bounds always match the
    // current row counts.
    resized();
}

void MidiRoutingComponent::rebuildLater()
{
    // The rebuild is posted to the message thread and so runs after the current click handler has
    // returned; the SafePointer turns it into nothing if this component is deleted in between.
    juce::Component::SafePointer<MidiRoutingComponent> safe (this);
    juce::MessageManager::callAsync ([safe] {
        if (safe != nullptr)
            safe->rebuild();
    });
}

void MidiRoutingComponent::clearDeviceRows()
{
    // Each control is removed as a child before clear() frees the row that owns it, so none stays
    // registered with this component.
    for (auto& row : inputRows)
        for (juce::Component* c : { (juce::Component*) &row->enable, (juce::Component*) &row->name, (juce::Component*) &row->cfg,
                                    (juce::Component*) &row->pairing })
            removeChildComponent (c);
    for (auto& row : outputRows)
        for (juce::Component* c : { (juce::Component*) &row->select, (juce::Component*) &row->name })
            removeChildComponent (c);
    inputRows.clear();
    outputRows.clear();
}

void MidiRoutingComponent::clearModifierRows()
{
    for (auto& row : modifierRows)
        for (juce::Component* c : { (juce::Component*) &row->source, (juce::Component*) &row->target, (juce::Component*) &row->remove })
            removeChildComponent (c);
    modifierRows.clear();
}

void MidiRoutingComponent::buildDeviceRows (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    clearDeviceRows();
    for (const auto& input : inputs)
    {
        auto row = std::make_unique<InputRow>();
        row->deviceId = input.identifier;
        row->deviceName = input.name;
        row->name.setText (input.name, juce::dontSendNotification);
        row->name.setColour (juce::Label::textColourId, textColour);
        // dontSendNotification keeps the initial state from firing onClick and writing it back to
        // the engine.
        row->enable.setToggleState (engine.isMidiInputEnabled (input.identifier), juce::dontSendNotification);
        // Handlers capture the device, never the row: a later rebuild may replace the rows.
        row->enable.onClick = [this, id = input.identifier, toggle = &row->enable] {
            engine.setMidiInputEnabled (id, toggle->getToggleState());
        };
        row->cfg.onClick = [this, id = input.identifier, name = input.name] { openSettingsWindow (id, name); };
        // The pairing text depends on the whole output list, so it is computed here and again on
        // each update.
        row->pairing.setButtonText (describeOutputPairing (input.name, input.identifier, outputs));
        row->pairing.onClick = [this, id = input.identifier] { showOutputMenu (id); };
        for (juce::Component* c : { (juce::Component*) &row->enable, (juce::Component*) &row->name, (juce::Component*) &row->cfg,
                                    (juce::Component*) &row->pairing })
            addAndMakeVisible (c);
        inputRows.push_back (std::move (row));
    }
    for (const auto& output : outputs)
    {
        auto row = std::make_unique<OutputRow>();
        row->deviceId = output.identifier;
        row->name.setText (output.name, juce::dontSendNotification);
        row->name.setColour (juce::Label::textColourId, textColour);
        row->select.setToggleState (engine.isMidiOutputSelected (output.identifier), juce::dontSendNotification);
        row->select.onClick = [this, id = output.identifier, toggle = &row->select] {
            engine.setMidiOutputSelected (id, toggle->getToggleState());
        };
        addAndMakeVisible (row->select);
        addAndMakeVisible (row->name);
        outputRows.push_back (std::move (row));
    }
}

void MidiRoutingComponent::updateDeviceRows (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    // Rows are matched to the lists by position. A changed count falls back to a full build; with
    // equal counts each row keeps its deviceId and only takes the name found at its position.
    if ((size_t) inputs.size() != inputRows.size() || (size_t) outputs.size() != outputRows.size())
        return buildDeviceRows (inputs, outputs);
    for (size_t i = 0; i < inputRows.size(); ++i)
    {
        auto& row = *inputRows[i];
        const auto& input = inputs.getReference ((int) i);
        row.name.setText (input.name, juce::dontSendNotification);
        // A toggle the mouse is pressing is left alone, so a refresh between press and release
        // does not overwrite the state the user is setting.
        if (! row.enable.isMouseButtonDown())
            row.enable.setToggleState (engine.isMidiInputEnabled (row.deviceId), juce::dontSendNotification);
        const auto pairing = describeOutputPairing (input.name, row.deviceId, outputs);
        if (row.pairing.getButtonText() != pairing)
            row.pairing.setButtonText (pairing);
    }
    for (size_t i = 0; i < outputRows.size(); ++i)
    {
        auto& row = *outputRows[i];
        row.name.setText (outputs.getReference ((int) i).name, juce::dontSendNotification);
        if (! row.select.isMouseButtonDown())
            row.select.setToggleState (engine.isMidiOutputSelected (row.deviceId), juce::dontSendNotification);
    }
}

void MidiRoutingComponent::buildModifierRows (const MidiModifierList& modifiers)
{
    clearModifierRows();
    for (size_t i = 0; i < modifiers.size(); ++i)
    {
        auto row = std::make_unique<ModifierRow>();
        // Each row stores its index and a copy of its modifier; the handlers capture only the
        // index, so a click acts on whatever the engine holds at that position.
        row->index = (int) i;
        row->modifier = modifiers[i];
        row->source.setText (modifierSourceText (modifiers[i]), juce::dontSendNotification);
        row->source.setColour (juce::Label::textColourId, textColour);
        row->target.setButtonText (modifierTargetText (modifiers[i]));
        row->target.onClick = [this, index = (int) i] { showModifierMenu (index); };
        // The engine drops the modifier at once, but the rows are rebuilt later, because
        // rebuilding now would destroy this remove button while its own handler is still running.
        row->remove.onClick = [this, index = (int) i] {
            engine.removeMidiModifier (index);
            rebuildLater();
        };
        addAndMakeVisible (row->source);
        addAndMakeVisible (row->target);
        addAndMakeVisible (row->remove);
        modifierRows.push_back (std::move (row));
    }
}

void MidiRoutingComponent::updateModifierRows (const MidiModifierList& modifiers)
{
    // With an unchanged count the rows keep their handlers and indices and only take the current
    // modifier, source text and target text.
    if (modifiers.size() != modifierRows.size())
        return buildModifierRows (modifiers);
    for (size_t i = 0; i < modifiers.size(); ++i)
    {
        auto& row = *modifierRows[i];
        row.modifier = modifiers[i];
        row.source.setText (modifierSourceText (modifiers[i]), juce::dontSendNotification);
        row.target.setButtonText (modifierTargetText (modifiers[i]));
    }
}

int MidiRoutingComponent::getContentHeight() const
{
    // Uses the counts of the rows now built, so it follows the last rebuild rather than the
    // engine's live lists.
    return midiRoutingContentHeight ((int) inputRows.size(), (int) outputRows.size(), (int) modifierRows.size(), showDevices,
                                     showModifiers);
}

void MidiRoutingComponent::resized()
{
    // The layout is asked for exactly as many slots per section as there are rows, and each row is
    // placed into the slot with its index.
    const auto l = layoutMidiRouting (getLocalBounds(), (int) inputRows.size(), (int) outputRows.size(),
                                      (int) modifierRows.size(), showDevices, showModifiers);
    inputsHeading.setBounds (l.inputsHeading);
    outputsHeading.setBounds (l.outputsHeading);
    modifiersHeading.setBounds (l.modifiersHeading);
    learnButton.setBounds (l.learnButton);
    for (size_t i = 0; i < inputRows.size(); ++i)
    {
        inputRows[i]->enable.setBounds (l.inputs[i].toggle);
        inputRows[i]->name.setBounds (l.inputs[i].name);
        inputRows[i]->pairing.setBounds (l.inputs[i].pairing);
        inputRows[i]->cfg.setBounds (l.inputs[i].cfg);
    }
    for (size_t i = 0; i < outputRows.size(); ++i)
    {
        outputRows[i]->select.setBounds (l.outputs[i].toggle);
        outputRows[i]->name.setBounds (l.outputs[i].name);
    }
    for (size_t i = 0; i < modifierRows.size(); ++i)
    {
        modifierRows[i]->source.setBounds (l.modifiers[i].source);
        modifierRows[i]->target.setBounds (l.modifiers[i].target);
        modifierRows[i]->remove.setBounds (l.modifiers[i].remove);
    }
}

void MidiRoutingComponent::showMenu (const juce::String& name, juce::PopupMenu menu, juce::Component* at,
                                     std::function<void (int)> handler)
{
    // The rows may have been rebuilt, or this component deleted, before the menu returns: the handler
    // holds a device id or an index, never a row.
    juce::Component::SafePointer<MidiRoutingComponent> safe (this);
    // deliver runs the handler only while this component still exists; the handler itself holds
    // ids or indices and looks them up again.
    auto deliver = [safe, handler] (int result) {
        if (safe != nullptr)
            handler (result);
    };
    // Tests receive the same deliver wrapper, so a result they feed back takes the same path a
    // real menu's result does.
    if (onMenuForTesting)
        return onMenuForTesting (name, menu, deliver);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (at), deliver);
}

void MidiRoutingComponent::showOutputMenu (const juce::String& inputId)
{
    const auto outputs = engine.listMidiOutputs();
    // The menu is anchored to the pairing button of the row with this id; with several matches the
    // last one wins, and with none the anchor stays null.
    juce::Component* at = nullptr;
    for (auto& row : inputRows)
        if (row->deviceId == inputId)
            at = &row->pairing;
    // The output list is captured with the handler, so the result is decoded against the list the
    // menu was built from, even if devices change while it is open.
    showMenu ("output", makeOutputMenu (outputs), at,
              [this, inputId, outputs] (int r) { handleOutputMenuResult (inputId, outputs, r); });
}

void MidiRoutingComponent::handleOutputMenuResult (const juce::String& inputId, const juce::Array<juce::MidiDeviceInfo>& outputs, int result)
{
    const auto choice = outputMenuChoice (result, outputs);
    // When outputMenuChoice gives no value, the engine is left as it was.
    if (! choice.has_value())
        return;
    engine.setOutputPairOverride (inputId, *choice);
    // Only the matching row's text is redone, from its stored name and the captured outputs,
    // instead of a full rebuild.
    for (auto& row : inputRows)
        if (row->deviceId == inputId)
            row->pairing.setButtonText (describeOutputPairing (row->deviceName, inputId, outputs));
}

void MidiRoutingComponent::showModifierMenu (int index)
{
    const auto modifiers = engine.getMidiModifiers();
    // The index comes from a row's handler and may be past the end if the engine's list shrank
    // since the rows were built.
    if (index < 0 || index >= (int) modifiers.size())
        return;
    // A copy of the modifier the menu is built from travels with the handler, so the result can be
    // checked against the list when it arrives.
    const auto shown = modifiers[(size_t) index];
    juce::Component* at = index < (int) modifierRows.size() ? &modifierRows[(size_t) index]->target : nullptr;
    showMenu ("modifier", makeModifierMenu (shown), at, [this, index, shown] (int r) { handleModifierMenuResult (index, shown, r); });
}

void MidiRoutingComponent::handleModifierMenuResult (int index, const MidiModifier& shown, int result)
{
    const auto modifiers = engine.getMidiModifiers();
    // Example: the menu was opened for index 2, then modifier 1 was removed; index 2 now holds
    // another modifier or lies past the end, so the result is dropped instead of being applied to
    // it.
    if (index < 0 || index >= (int) modifiers.size() || modifiers[(size_t) index] != shown)
        return;
    const auto changed = modifierMenuChoice (shown, result);
    if (! changed.has_value())
        return;
    engine.replaceMidiModifier (index, *changed);
    // The rows are rebuilt at once, so the target text shows the replaced modifier.
    rebuild();
}

void MidiRoutingComponent::openSettingsWindow (const juce::String& inputId, const juce::String& inputName)
{
    // Assigning the new window destroys any previous one, so at most one input's settings window
    // exists; settingsWindowsOnDesktop lets tests keep it off the desktop.
    settingsWindow = std::make_unique<MidiInputSettingsWindow> (engine, inputId, inputName, background, textColour,
                                                                settingsWindowsOnDesktop);
    settingsWindow->setVisible (true);
    settingsWindow->toFront (true);
}
