/*
 * Builds the session window's content: an editable room box with Join, a name field with Create,
 * and a status label. showSessionList refills the box on each fetched list and keeps the player's
 * pick by name. textShown and playerChoice tell whether the box text was changed by the player
 * since the code last set it. Join and Create pass the trimmed name to the onJoin and onCreate
 * callbacks. Hiding the window forgets the choice and the create failure.
 */
#include "ui/SessionWindow.h"

#include <algorithm>

SessionContent::SessionContent (const EditorColours& colours) : background (colours.background)
{
    sessionLabel.setColour (juce::Label::textColourId, colours.text);
    createLabel.setColour (juce::Label::textColourId, colours.text);
    statusLabel.setColour (juce::Label::textColourId, colours.text);
    statusLabel.setFont (juce::Font (12.0f));
    statusLabel.setJustificationType (juce::Justification::topLeft);
    statusLabel.setBorderSize ({ 0, 0, 0, 0 }); // three lines fit below the controls
    roomBox.setEditableText (true);
    // Limits typed room names to 32 characters.
    roomNameEditor.setInputRestrictions (32);
    joinButton.onClick = [this] { joinSession(); };
    createButton.onClick = [this] { onCreateClicked(); };

    addAndMakeVisible (sessionLabel);
    addAndMakeVisible (roomBox);
    addAndMakeVisible (joinButton);
    addAndMakeVisible (createLabel);
    addAndMakeVisible (roomNameEditor);
    addAndMakeVisible (createButton);
    addAndMakeVisible (statusLabel);
    setSize (320, 190);
}

void SessionContent::paint (juce::Graphics& g) { g.fillAll (background); }

bool SessionContent::isRoomTextBeingEdited() const
{
    // The editable box's text lives in a child Label; the first Label found decides.
    for (auto* child : roomBox.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->isBeingEdited();
    return false;
}

void SessionContent::noteWhatIsShown()
{
    // While the text is being edited, textShown keeps its earlier value, so the edit counts as the
    // player's choice at the next comparison.
    if (! isRoomTextBeingEdited())
        textShown = roomBox.getText();
}

void SessionContent::showSessionList (const korvalune::RoomList& list, const juce::String& sessionName)
{
    // New items under an open list would turn the player's click into another room; new items under
    // the text being edited would part the box's text from its item, so an unchanged pick would join
    // by its whole line. The pick is found again by name at the next list.
    if (roomBox.isPopupActive() || isRoomTextBeingEdited())
        return;
    // Compared rather than told: a pick's change notice may still be on its way.
    if (roomBox.getText() != textShown)
        playerChoice = true;
    const int pickedId = roomBox.getSelectedId();
    // Item i has id i + 1, so id 0 (nothing selected, or typed text) yields no picked name.
    const juce::String picked = pickedId >= 1 && pickedId <= (int) rooms.size() ? rooms[(size_t) pickedId - 1].name : juce::String();
    const juce::String text = roomBox.getText();

    roomBox.clear (juce::dontSendNotification); // leaves an editable box's text as it is
    rooms = list;
    for (size_t i = 0; i < rooms.size(); ++i)
        roomBox.addItem (rooms[i].itemText, (int) i + 1);

    // Precedence: the picked room by name, then the player's typed text, then the joined session's
    // name, then the first room. Example: with "b" picked from [a, b], a new list [b, c] selects
    // id 1. If "b" is gone, its name stays as the text so Join still reaches it.
    if (playerChoice && picked.isNotEmpty())
    {
        const auto same = std::find_if (rooms.begin(), rooms.end(), [&] (const korvalune::RoomEntry& r) { return r.name == picked; });
        if (same != rooms.end())
            roomBox.setSelectedId ((int) (same - rooms.begin()) + 1, juce::dontSendNotification);
        else
            roomBox.setText (picked, juce::dontSendNotification);
    }
    else if (playerChoice)
        roomBox.setText (text, juce::dontSendNotification);
    else if (sessionName.isNotEmpty())
        roomBox.setText (sessionName, juce::dontSendNotification);
    else if (! rooms.empty())
        roomBox.setSelectedItemIndex (0, juce::dontSendNotification);
    // Records what the code itself set, so only the player's later changes count as a choice.
    noteWhatIsShown();
}

void SessionContent::showSessionName (const juce::String& sessionName)
{
    if (roomBox.getText() != textShown)
        playerChoice = true;
    // The session name replaces the text only when the player has not chosen, is not editing and
    // the text differs.
    if (! playerChoice && ! isRoomTextBeingEdited() && sessionName.isNotEmpty() && roomBox.getText() != sessionName)
        roomBox.setText (sessionName, juce::dontSendNotification);
    noteWhatIsShown();
}

void SessionContent::forgetPlayerChoice()
{
    playerChoice = false;
    noteWhatIsShown();
}

void SessionContent::showStatus (const juce::String& text)
{
    listStatus = text;
    updateStatusLabel();
}

void SessionContent::showCreateFailure (const juce::String& text)
{
    createFailure = text;
    updateStatusLabel();
}

void SessionContent::updateStatusLabel()
{
    // One paragraph, so the label fits it to its lines; the newer news (the failed "Create") first.
    const auto text = createFailure.isEmpty() ? listStatus : listStatus.isEmpty() ? createFailure : createFailure + ". " + listStatus;
    if (statusLabel.getText() != text)
        statusLabel.setText (text, juce::dontSendNotification);
}

void SessionContent::onCreateClicked()
{
    const auto name = roomNameEditor.getText().trim();
    if (name.isNotEmpty() && onCreate)
    {
        showCreateFailure ({}); // a new attempt
        onCreate (name);
    }
}

void SessionContent::joinSession()
{
    const int id = roomBox.getSelectedId();
    juce::String name;
    // Uses the same id mapping as showSessionList; with no item selected, the trimmed typed text
    // is the name.
    if (id >= 1 && id <= (int) rooms.size())
        name = rooms[(size_t) id - 1].name;
    else
        name = roomBox.getText().trim();
    if (name.isNotEmpty() && onJoin)
    {
        onJoin (name);
        // After a join, the box follows the session name again.
        forgetPlayerChoice();
    }
}

void SessionContent::resized()
{
    // In the 320 by 190 content, the controls stack from the top inside a 12-pixel margin, and the
    // status label takes whatever height is left.
    auto area = getLocalBounds().reduced (12);
    sessionLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (8);
    roomBox.setBounds (area.removeFromTop (28));
    area.removeFromTop (6);
    joinButton.setBounds (area.removeFromTop (28));
    area.removeFromTop (12);
    auto row = area.removeFromTop (24);
    createLabel.setBounds (row.removeFromLeft (60));
    roomNameEditor.setBounds (row.removeFromLeft (140));
    row.removeFromLeft (6);
    createButton.setBounds (row);
    area.removeFromTop (4);
    statusLabel.setBounds (area);
}

SessionWindow::SessionWindow (const EditorColours& colours)
    : juce::DialogWindow ("Session", colours.background, true, false)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    korvalune::leaveResizingToFrame (*this);
    content = new SessionContent (colours);
    // The window owns the content and takes its size; the raw pointer is kept only to call it.
    setContentOwned (content, true);
    centreWithSize (getWidth(), getHeight());
}

SessionWindow::~SessionWindow() = default;

void SessionWindow::setVisible (bool show)
{
    // Hiding resets the choice and clears the failure, so the window reopens showing the session
    // name with no stale failure.
    if (! show && content != nullptr)
    {
        content->forgetPlayerChoice();
        content->showCreateFailure ({});
    }
    korvalune::showDesktopWindow (*this, show);
}
