/*
 * Turns each message from one MIDI input into an unsplit form for the control pass and a playing
 * form for the instruments, and hands both to that input's MidiHandOver. Aftertouch may be
 * dropped, the channel override applied, and then either the keyboard split or the velocity curve
 * is used. Per-key and per-pedal records, indexed by the channel the device sent, remember where a
 * note-on or pedal press went. The release then follows that same channel and note even if the
 * override or split changed meanwhile. heldEndings tells the records when a switch has already
 * ended what they hold.
 */
#include "midi/MidiInputRouter.h"
#include "midi/MidiControl.h"
#include "midi/SoundingNotes.h"

namespace korvalune
{
namespace
{
bool isPedal (const juce::MidiMessage& m) noexcept
{
    const int number = m.isController() ? m.getControllerNumber() : -1;
    return number == kSustainPedal || number == kSostenutoPedal || number == kSoftPedal;
}

// Sustain, sostenuto and the rest (only the soft pedal reaches here) map to 0, 1 and 2, the three
// slots per channel in heldPedals.
size_t pedalIndex (int controller) noexcept { return controller == kSustainPedal ? 0 : (controller == kSostenutoPedal ? 1 : 2); }
} // namespace

MidiInputRouter::MidiInputRouter (MidiControl& o, std::shared_ptr<MidiHandOver> h) : owner (o), handOver (std::move (h))
{
    played.ensureSize (256);
    released.ensureSize (64);
}

void MidiInputRouter::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    auto m = message;
    // Returns before entering the passage, so a dropped message never holds up a split switch.
    if (owner.isIgnoringAftertouch() && (m.isAftertouch() || m.isChannelPressure()))
        return;
    // From reading the split's state to handing the message over: a switch of the split waits for
    // this before it ends what the device holds, so that comes after every message routed by the old state.
    struct Passing
    {
        RouterPassage& passage;
        const int ticket = passage.enter();
        ~Passing() { passage.leave (ticket); }
    } passing { owner.routerPassage() };
    // Read once per message inside the passage. A record whose endings differs from this count was
    // ended by a switch after it was made.
    const uint32_t endings = heldEndings.load();
    const auto& device = deviceId();
    const bool isNote = m.isNoteOn (true) || m.isNoteOff (true);
    const bool pedal = isPedal (m);
    // The key or pedal as the device sent it: a changed channel override does not make its release another one.
    const auto sentChannel = (size_t) juce::jlimit (0, 15, message.getChannel() - 1);
    // Only channel messages are moved. For example, override 3 moves a note from channel 1 to 3,
    // while sentChannel stays 0.
    if (const int channel = owner.getMidiInputChannelOverride (device); channel >= 1 && m.getChannel() > 0)
        m.setChannel (channel);

    played.clear();
    if (owner.isAnySplitEnabled() && owner.isSplitEnabledForDevice (device))
    {
        applyKeyboardSplit (m, owner.makeSplitSettings (device), played, 0);
    }
    else
    {
        if (m.isNoteOn() && owner.isVelocityCurveEnabled (device))
        {
            // A curved velocity of 0 becomes an explicit note-off on the same channel and key.
            const int velocity = curvedVelocityByte (m.getVelocity(), owner.lookupVelocityCurve (device));
            if (velocity > 0)
                m.setVelocity ((float) velocity / 127.0f);
            else
                m = juce::MidiMessage::noteOff (m.getChannel(), juce::jlimit (0, 127, m.getNoteNumber()), (juce::uint8) 0);
        }
        // Other messages skip the held-key tracking and go to both forms alike.
        if (! isNote && ! pedal)
        {
            handOver->append (m, m);
            return;
        }
        played.addEvent (m, 0);
    }
    if (isNote)
        followKey (heldKeys[sentChannel * 128 + (size_t) juce::jlimit (0, 127, message.getNoteNumber())], m, endings);
    else if (pedal)
        followPedal (heldPedals[sentChannel * 3 + pedalIndex (message.getControllerNumber())], endings);
    // played may hold no event, one event or several, as followKey or followPedal left it.
    handOver->append (&m, played);
}

void MidiInputRouter::followKey (HeldKey& held, juce::MidiMessage& pending, uint32_t endings) noexcept
{
    // If a switch ended this key after its note-on, the record is dropped. A following note-off
    // then plays nothing in the instruments, because played is cleared with no replacement.
    const bool endedMeanwhile = held.channel != 0 && held.endings != endings;
    if (endedMeanwhile)
        held.channel = 0;
    auto note = (*played.begin()).getMessage(); // a note message plays as one
    released.clear();
    if (note.isNoteOn())
    {
        if (held.channel != 0 && (held.channel != note.getChannel() || held.note != note.getNoteNumber()))
            released.addEvent (juce::MidiMessage::noteOff (held.channel, held.note, (juce::uint8) 0), 0);
        held.endings = endings;
        held.channel = (uint8_t) note.getChannel();
        held.note = (uint8_t) juce::jlimit (0, 127, note.getNoteNumber());
    }
    else if (held.channel != 0 || endedMeanwhile)
    {
        played.clear();
        if (held.channel != 0)
        {
            note.setChannel (held.channel);
            note.setNoteNumber (held.note);
            played.addEvent (note, 0);
        }
        held.channel = 0;
    }

    // The control pass sees the key unsplit, on the channel the override gave its note-on.
    juce::MidiMessage pendingRelease;
    // The control pass gets the same treatment: a note-on landing on another channel than the held
    // one releases the old channel first.
    const bool releasesPending = pending.isNoteOn() && held.pendingChannel != 0 && held.pendingChannel != pending.getChannel();
    if (releasesPending)
        pendingRelease = juce::MidiMessage::noteOff (held.pendingChannel, juce::jlimit (0, 127, pending.getNoteNumber()), (juce::uint8) 0);
    if (pending.isNoteOn())
    {
        held.pendingChannel = (uint8_t) pending.getChannel();
    }
    else
    {
        if (held.pendingChannel != 0)
            pending.setChannel (held.pendingChannel);
        held.pendingChannel = 0;
    }
    if (releasesPending || ! released.isEmpty())
        handOver->append (releasesPending ? &pendingRelease : nullptr, released);
}

void MidiInputRouter::followPedal (HeldPedal& held, uint32_t endings) noexcept
{
    const auto first = (*played.begin()).getMessage(); // the pedal on one or, split, two channels
    const int number = first.getControllerNumber(), value = first.getControllerValue();
    const bool down = value >= 64;
    // The switch already lifted this pedal, so a following release is dropped, while a new press
    // starts a fresh record.
    if (held.channels != 0 && held.endings != endings)
    {
        held.channels = 0; // the switch lifted it in the instruments
        if (! down)
        {
            played.clear();
            return;
        }
    }
    if (down)
    {
        for (const auto meta : played)
            held.channels = (uint16_t) (held.channels | (1u << (meta.data[0] & 0x0F)));
        held.endings = endings;
        return;
    }
    // A release without a record passes through as the router produced it.
    if (held.channels == 0)
        return;
    played.clear();
    // The release, with its value, is sent on each recorded channel regardless of where the split
    // would send it now.
    for (int c = 0; c < 16; ++c)
        if (((held.channels >> c) & 1) != 0)
            played.addEvent (juce::MidiMessage::controllerEvent (c + 1, number, value), 0);
    held.channels = 0;
}
} // namespace korvalune
