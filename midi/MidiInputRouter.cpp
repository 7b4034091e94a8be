#include "midi/MidiInputRouter.h"
#include "midi/MidiControl.h"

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
    if (const int channel = owner.getMidiInputChannelOverride (device); channel >= 1 && m.getChannel() > 0)
        m.setChannel (channel);

    if (owner.isAnySplitEnabled() && owner.isSplitEnabledForDevice (device))
    {
        splitScratch.clear();
        applyKeyboardSplit (m, owner.makeSplitSettings (device), splitScratch, 0);
        handOver->append (&m, splitScratch);
        return;
    }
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
