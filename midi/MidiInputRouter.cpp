#include "midi/MidiInputRouter.h"
#include "midi/MidiControl.h"

#include <utility>

namespace korvalune
{
MidiInputRouter::MidiInputRouter (MidiControl& o, std::shared_ptr<MidiHandOver> h) : owner (o), handOver (std::move (h))
{
    splitScratch.ensureSize (256);
}

void MidiInputRouter::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    auto m = message;
    if (owner.isIgnoringAftertouch() && (m.isAftertouch() || m.isChannelPressure()))
        return;
    // From reading the split's state to handing the message over: a switch of the split waits for
    // this before its panic, so the panic comes after every message routed by the old state.
    struct Passing
    {
        RouterPassage& passage;
        const int ticket = passage.enter();
        ~Passing() { passage.leave (ticket); }
    } passing { owner.routerPassage() };
    const auto& device = deviceId();
    // The key as the device sent it: a changed channel override does not make its note-off another key.
    const bool isNote = m.isNoteOn (true) || m.isNoteOff (true);
    const auto key = isNote ? (size_t) ((message.getChannel() - 1) * 128 + juce::jlimit (0, 127, message.getNoteNumber())) : 0;
    if (const int channel = owner.getMidiInputChannelOverride (device); channel >= 1 && m.getChannel() > 0)
        m.setChannel (channel);

    if (owner.isAnySplitEnabled() && owner.isSplitEnabledForDevice (device))
    {
        splitScratch.clear();
        if (isNote && ! m.isNoteOn() && splitTargets[key] != 0)
        {
            const int target = std::exchange (splitTargets[key], (uint16_t) 0);
            splitScratch.addEvent (juce::MidiMessage::noteOff (((target >> 7) & 0x0F) + 1, target & 0x7F, (juce::uint8) 0), 0);
        }
        else
        {
            applyKeyboardSplit (m, owner.makeSplitSettings (device), splitScratch, 0);
            if (isNote)
            {
                // A note message gives one message: the note where this key now sounds.
                const auto sent = *splitScratch.begin();
                splitTargets[key] = m.isNoteOn() ? (uint16_t) (splitTargetBit | (sent.data[0] & 0x0F) << 7 | (sent.data[1] & 0x7F)) : 0;
            }
        }
        handOver->append (&m, splitScratch);
        return;
    }
    if (isNote)
        splitTargets[key] = 0; // played unsplit now: a later note-off is routed afresh
    if (m.isNoteOn() && owner.isVelocityCurveEnabled (device))
    {
        const int velocity = curvedVelocityByte (m.getVelocity(), owner.lookupVelocityCurve (device));
        if (velocity > 0)
            m.setVelocity ((float) velocity / 127.0f);
        else
            m = juce::MidiMessage::noteOff (m.getChannel(), juce::jlimit (0, 127, m.getNoteNumber()), (juce::uint8) 0);
    }
    handOver->append (m, m);
}
} // namespace korvalune
