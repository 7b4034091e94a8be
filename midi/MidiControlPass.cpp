#include "midi/MidiControl.h"
#include "base/MidiBufferAppend.h"

#include <cmath>
#include <cstring>

// The per-block MIDI stage and the control pass (audio thread): no lock is waited on, nothing is
// allocated; the lists and the modifiers are read from their published snapshots.

namespace korvalune
{
namespace
{
constexpr float clickRangeDb = 66.0206f; // -60 .. +6.0206 dB is gain 0 .. 2
constexpr float clickStepDb = 0.5198472f;
constexpr uint32_t doublePressMs = 350;

struct Match
{
    const MidiBinding& binding;
    bool isNote;
    int value; // velocity of a note-on, value of a controller (0..127)
    float fraction() const noexcept { return (float) value / 127.0f; }
};

// Tries the bindings of one list (device filter first) in order; handler returns whether the match
// consumed the message.
template <typename Handler>
bool matchList (const MidiBindingList& list, const juce::MidiMessage& m, const juce::String& device, Handler&& handler) noexcept
{
    if (list.empty())
        return false;
    const bool noteOn = m.isNoteOn();
    const bool controller = m.isController();
    if (! noteOn && ! controller)
        return false;
    const int channel = m.getChannel();
    const int number = noteOn ? m.getNoteNumber() : m.getControllerNumber();
    const int value = juce::jlimit (0, 127, noteOn ? (int) m.getVelocity() : m.getControllerValue());
    const bool namesDevice = listNamesDevice (list);
    for (const auto& b : list)
    {
        if (! passesDeviceFilter (b, namesDevice, device) || b.channel != channel || b.number != number)
            continue;
        if ((b.isNote() && noteOn) || (b.isController() && controller))
            if (handler (Match { b, noteOn, value }))
                return true;
    }
    return false;
}

// The relative step of a controller in mode 2 or 3; 0 for the absolute modes.
int relativeDelta (int mode, int c) noexcept
{
    if (mode == MidiCcMode::RelativeAround64)
        return c - 64;
    if (mode == MidiCcMode::RelativeTwosComplement)
        return c > 63 ? c - 128 : c;
    return 0;
}

bool isRelative (int mode) noexcept
{
    return mode == MidiCcMode::RelativeAround64 || mode == MidiCcMode::RelativeTwosComplement;
}
} // namespace

juce::MidiBuffer& MidiControl::runMidiStage (juce::MidiBuffer& hostMidi) noexcept
{
    hostMidi.clear();
    instrumentCollect.clear();
    const bool dropAftertouch = ignoreAftertouch.load();
    if (const auto handOvers = handOverSnapshot.load())
        deliverHandOvers (*handOvers);
    const auto mods = injectEnabled.load() ? modifierSnapshot.load() : nullptr;
    // The collected messages fit (the same room), so what is left out are modifier copies.
    if (const int leftOut = rebuildMidiBuffer (instrumentCollect, instrumentMidi, mods != nullptr && ! mods->empty() ? mods.get() : nullptr,
                                               dropAftertouch, instrumentBytesPerBlock))
        droppedInstrumentCopies.fetch_add (leftOut);
    return instrumentMidi;
}

// What arrived before a request to end what an input holds, then its releases, then on to the next.
// A note played before a split was switched thus reaches the instruments before the switch ends it,
// and one played after it is not cut. Only what arrived before every hand-over's last take is
// delivered: one that could not be taken (busy, or still full) may hold messages older than what the
// others gave.
void MidiControl::deliverHandOvers (const HandOverList& handOvers) noexcept
{
    uint32_t cutoff = 0;
    bool first = true;
    for (const auto& handOver : handOvers)
    {
        handOver->take();
        const uint32_t through = handOver->getTakenThrough();
        if (first || MidiHandOver::arrivedBefore (through, cutoff))
            cutoff = through;
        first = false;
    }
    for (;;)
    {
        MidiHandOver::Held request;
        const bool requestDue = switchRequests->peek (MidiHandOver::Form::pending, request)
                                && MidiHandOver::arrivedBefore (request.stamp, cutoff);
        const uint32_t before = requestDue ? request.stamp : cutoff;
        for (const auto& handOver : handOvers)
            if (handOver != switchRequests)
                deliverControlMessages (*handOver, before);
        deliverInstrumentMessages (handOvers, before);
        if (! requestDue || ! deliverRelease (request, handOvers))
            break; // what is left waits for the next block
        switchRequests->skip (MidiHandOver::Form::pending);
    }
    for (const auto& handOver : handOvers)
        handOver->clearIfAllRead();
}

// The control pass takes each input's messages as one buffer (a learn takes the first of them).
void MidiControl::deliverControlMessages (MidiHandOver& handOver, uint32_t before) noexcept
{
    MidiHandOver::Held m;
    controlInput.clear();
    using Form = MidiHandOver::Form;
    for (; handOver.peek (Form::pending, m) && MidiHandOver::arrivedBefore (m.stamp, before); handOver.skip (Form::pending))
        appendMidiEvent (controlInput, m.data, m.numBytes, 0);
    if (! controlInput.isEmpty())
        runControlPass (controlInput, handOver.deviceId(), learnTarget.load(), &handOver.keysDownInControl());
}

// The instruments get the inputs' messages merged by their arrival stamps: two keyboards on one
// channel, one letting go of a note as the other strikes it, must not reach them the other way round.
void MidiControl::deliverInstrumentMessages (const HandOverList& handOvers, uint32_t before) noexcept
{
    using Form = MidiHandOver::Form;
    for (;;)
    {
        // The input whose next message arrived first, and the stamp of the next message of any other.
        MidiHandOver* earliest = nullptr;
        uint32_t earliestStamp = 0, nextStamp = before;
        for (const auto& handOver : handOvers)
        {
            MidiHandOver::Held m;
            if (handOver == switchRequests || ! handOver->peek (Form::instrument, m) || ! MidiHandOver::arrivedBefore (m.stamp, before))
                continue;
            if (earliest == nullptr || MidiHandOver::arrivedBefore (m.stamp, earliestStamp))
            {
                if (earliest != nullptr)
                    nextStamp = earliestStamp;
                earliest = handOver.get();
                earliestStamp = m.stamp;
            }
            else if (MidiHandOver::arrivedBefore (m.stamp, nextStamp))
            {
                nextStamp = m.stamp;
            }
        }
        if (earliest == nullptr)
            return;
        // Its run of messages up to the next input's.
        MidiHandOver::Held m;
        for (; earliest->peek (Form::instrument, m) && MidiHandOver::arrivedBefore (m.stamp, nextStamp); earliest->skip (Form::instrument))
        {
            if (instrumentCollect.data.size() + m.numBytes + midiEventHeaderBytes > instrumentBytesPerBlock)
            {
                droppedInstrumentMessages.fetch_add (1);
                continue;
            }
            appendMidiEvent (instrumentCollect, m.data, m.numBytes, 0);
            earliest->sounding().track (m.data, m.numBytes);
        }
    }
}

// A request to end what an input holds (its split switched, the input switched off or gone): to the
// instruments, the ends of its notes and of the sustain, sostenuto and soft pedals it holds, leaving
// what another input holds too; for an input that stops, also its keys' releases to the bindings.
// False, and nothing done, when this block's instrument MIDI has no room left for all of it. All of it
// is at most 131 messages on each of 16 channels, so an empty block always has room.
bool MidiControl::deliverRelease (const MidiHandOver::Held& request, const HandOverList& handOvers) noexcept
{
    uint32_t serial = 0;
    if (request.numBytes != (int) sizeof (serial) + 1)
        return true;
    std::memcpy (&serial, request.data, sizeof (serial));
    const bool inputStops = request.data[sizeof (serial)] != 0;
    MidiHandOver* releasing = nullptr;
    SoundingNotes heldElsewhere; // what the other inputs hold stays: their own releases end it
    for (const auto& handOver : handOvers)
    {
        if (handOver == switchRequests)
            continue;
        if (handOver->getSerial() == serial)
            releasing = handOver.get();
        else
            heldElsewhere.include (handOver->sounding());
    }
    if (releasing == nullptr)
        return true;
    if (instrumentCollect.data.size() + releasing->sounding().releaseBytes (heldElsewhere) > instrumentBytesPerBlock)
        return false;
    releasing->sounding().appendReleases (instrumentCollect, heldElsewhere);
    if (inputStops)
        releaseKeysInControl (*releasing);
    releasing->releaseDone();
    return true;
}

// The note-offs of an input's keys down in the control pass, through the modifiers to the bindings
// (at most 2,048, within the room of the buffer).
void MidiControl::releaseKeysInControl (MidiHandOver& handOver) noexcept
{
    auto& keys = handOver.keysDownInControl();
    controlReleases.clear();
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
            if (keys[(size_t) c].test ((size_t) n))
            {
                const juce::uint8 release[3] { (juce::uint8) (0x80 | c), (juce::uint8) n, 0 };
                appendMidiEvent (controlReleases, release, 3, 0);
            }
    keys = {};
    if (! controlReleases.isEmpty())
        matchBindings (controlReleases, handOver.deviceId(), nullptr);
}

void MidiControl::processMidiControl (const juce::MidiBuffer& input, const juce::String& device) noexcept
{
    runControlPass (input, device, learnTarget.load(), nullptr);
}

void MidiControl::runControlPass (const juce::MidiBuffer& input, const juce::String& device, int learn, MidiHandOver::KeysDown* keysDown) noexcept
{
    if (learn == 0)
    {
        matchBindings (input, device, keysDown);
        return;
    }
    // A learn takes the player's next message. The release of a key pressed before the learn was armed
    // is not one: it still reaches the bindings its press reached (through a modifier, a pad's release
    // switches off what its press switched on), and the learn does not see it.
    controlReleases.clear();
    // A learned modifier still on its way to the message thread: this learn waits for the next block.
    bool learning = learn != MidiBindingTarget::ModifierLearn || ! learnedModifierPending.load (std::memory_order_acquire);
    for (const auto meta : input)
    {
        if (meta.numBytes > 3)
            continue; // no binding and no learn takes a longer message
        const juce::MidiMessage m (meta.data, meta.numBytes);
        if (keysDown != nullptr && m.isNoteOff())
        {
            auto& channelKeys = (*keysDown)[(size_t) (m.getChannel() - 1)];
            if (const auto key = (size_t) juce::jlimit (0, 127, m.getNoteNumber()); channelKeys.test (key))
            {
                channelKeys.reset (key);
                appendMidiEvent (controlReleases, meta.data, meta.numBytes, 0);
                continue;
            }
        }
        if (learning && takeForLearn (m, device, learn))
            learning = false; // every other message of this buffer is skipped
    }
    if (! controlReleases.isEmpty())
        matchBindings (controlReleases, device, nullptr);
}

bool MidiControl::takeForLearn (const juce::MidiMessage& m, const juce::String& device, int learn) noexcept
{
    if (learn == MidiBindingTarget::ModifierLearn)
    {
        if (! modifierFromMessage (m, learnedModifier))
            return false;
        learnedModifierPending.store (true, std::memory_order_release);
        learnTarget.store (0);
        host.requestLedRefresh();
        host.triggerUpdate();
        return true;
    }
    if (learn == MidiBindingTarget::SplitPoint)
    {
        if (! m.isNoteOn())
            return false;
        host.postAction (LooperAction::make (LooperActionType::SetSplitPoint, juce::jlimit (0, 127, m.getNoteNumber())));
        learnTarget.store (0);
        host.requestLedRefresh();
        return true;
    }
    if (! m.isNoteOn() && ! m.isController())
        return false;
    auto action = LooperAction::make (LooperActionType::AddLearnedBinding);
    action.targetKind = learn;
    action.binding.type = m.isNoteOn() ? 1 : 2;
    action.binding.channel = m.getChannel();
    action.binding.number = juce::jlimit (0, 127, m.isNoteOn() ? m.getNoteNumber() : m.getControllerNumber());
    if (! action.binding.deviceId.assign (device))
    {
        // The identifier does not fit the action: a binding without it would react to every device,
        // so the learn ends without one (the timer logs it).
        refusedLearnBytes.store ((int) device.getNumBytesAsUTF8());
        learnTarget.store (0);
        host.requestLedRefresh();
        return true;
    }
    host.postAction (action);
    if (learn == MidiBindingTarget::StripMonitorLevel && m.isController())
        host.setStripMonitorLevelFromMidi (juce::jlimit (0, 7, learnStrip.load()),
                                           juce::jlimit (0.0f, 2.0f, (float) juce::jlimit (0, 127, m.getControllerValue()) / 127.0f * 2.0f));
    learnTarget.store (0);
    host.requestLedRefresh();
    return true;
}

void MidiControl::matchBindings (const juce::MidiBuffer& input, const juce::String& device, MidiHandOver::KeysDown* keysDown) noexcept
{
    if (keysDown != nullptr)
        for (const auto meta : input)
            if (meta.numBytes == 3 && (meta.data[0] & 0xE0) == 0x80) // note-on or note-off
            {
                const bool down = (meta.data[0] & 0xF0) == 0x90 && meta.data[2] != 0;
                (*keysDown)[(size_t) (meta.data[0] & 0x0F)].set ((size_t) (meta.data[1] & 0x7F), down);
            }
    const auto snapshot = listSnapshot.load();
    const auto mods = injectEnabled.load() ? modifierSnapshot.load() : nullptr;
    // The input fits (it is at most what the audio side holds), so what is left out are modifier copies.
    if (const int leftOut = rebuildMidiBuffer (input, controlWork, mods != nullptr && ! mods->empty() ? mods.get() : nullptr,
                                               ignoreAftertouch.load(), controlBytesPerBlock))
        droppedControlCopies.fetch_add (leftOut);
    for (const auto meta : controlWork)
    {
        if (meta.numBytes > 3)
            continue;
        const juce::MidiMessage m (meta.data, meta.numBytes);
        if (snapshot != nullptr && snapshot->binds (m))
            matchMessage (snapshot->lists, m, device);
    }
    controlWork.clear();
}

bool MidiControl::matchMessage (const MidiBindingLists& l, const juce::MidiMessage& m, const juce::String& device) noexcept
{
    auto post = [this] (LooperActionType type, int intValue = 0, float floatValue = 0.0f) {
        host.postAction (LooperAction::make (type, intValue, floatValue));
    };
    auto trigger = [&] (int target, LooperActionType type, int intValue = 0) {
        return matchList (l.global[(size_t) target], m, device, [&] (const Match& x) {
            if (! x.isNote && x.value == 0)
                return false;
            post (type, intValue);
            return true;
        });
    };
    auto toggleSet = [&] (const MidiBindingList& list, LooperActionType toggle, LooperActionType set, int intValue, bool setCarriesFloat) {
        return matchList (list, m, device, [&] (const Match& x) {
            if (x.isNote)
                post (toggle, intValue);
            else if (setCarriesFloat)
                post (set, intValue, x.value > 0 ? 1.0f : 0.0f);
            else
                post (set, x.value > 0 ? 1 : 0);
            return true;
        });
    };
    auto intValue = [&] (int target, int low, int high, LooperActionType type) {
        return matchList (l.global[(size_t) target], m, device, [&] (const Match& x) {
            double v = 0.0;
            if (x.isNote)
                v = low + x.fraction() * (high - low);
            else if (const int mode = ccModes.detect (x.binding, x.value); isRelative (mode))
            {
                const int delta = relativeDelta (mode, x.value);
                if (delta == 0)
                    return false;
                v = host.currentValue (target) + delta;
            }
            else
                v = low + (high - low) * (double) x.value / 127.0;
            post (type, juce::jlimit (low, high, (int) std::lround (juce::jlimit ((double) low, (double) high, v))));
            return true;
        });
    };
    auto tempo = [&] {
        constexpr float low = 30.0f, high = 300.0f, step = 1.0f;
        return matchList (l.global[MidiBindingTarget::Bpm], m, device, [&] (const Match& x) {
            float v = 0.0f;
            if (x.isNote)
                v = low + x.fraction() * (high - low);
            else if (const int mode = ccModes.detect (x.binding, x.value); isRelative (mode))
            {
                const int delta = relativeDelta (mode, x.value);
                if (delta == 0)
                    return false;
                v = (float) host.currentValue (MidiBindingTarget::Bpm) + (float) delta * step;
            }
            else
                v = low + x.fraction() * (high - low);
            post (LooperActionType::SetTempo, 0, juce::jlimit (low, high, v));
            return true;
        });
    };
    auto clickVolume = [&] {
        return matchList (l.global[MidiBindingTarget::ClickVolume], m, device, [&] (const Match& x) {
            float db = 0.0f;
            if (x.isNote)
                db = x.fraction() * clickRangeDb - 60.0f;
            else if (const int mode = ccModes.detect (x.binding, x.value); isRelative (mode))
            {
                const int delta = relativeDelta (mode, x.value);
                if (delta == 0)
                    return false;
                const float gain = host.clickGainCopy();
                const float current = gain > 0.0f ? std::max (-60.0f, 20.0f * std::log10 (gain)) : -60.0f;
                db = current + (float) delta * clickStepDb;
            }
            else
                db = x.fraction() * clickRangeDb - 60.0f;
            db = juce::jlimit (-60.0f, 6.0206f, db);
            const float gain = db <= -60.0f ? 0.0f : juce::jlimit (0.0f, 2.0f, std::pow (10.0f, db / 20.0f));
            host.setClickGainCopy (gain);
            post (LooperActionType::SetClickVolume, 0, gain);
            return true;
        });
    };
    auto stripDepth = [&] (int s) {
        return matchList (l.stripModDepth[(size_t) s], m, device, [&] (const Match& x) {
            float depth = x.fraction();
            if (! x.isNote)
                if (const int mode = ccModes.detect (x.binding, x.value); isRelative (mode))
                {
                    const int delta = relativeDelta (mode, x.value);
                    if (delta == 0)
                        return true;
                    depth = host.stripModDepth (s) + (float) delta / 127.0f;
                }
            post (LooperActionType::SetStripModDepth, s, depth);
            return true;
        });
    };
    auto stripLevel = [&] (int s) {
        return matchList (l.stripMonitorLevel[(size_t) s], m, device, [&] (const Match& x) {
            float level = 2.0f * x.fraction();
            if (! x.isNote)
                if (const int mode = ccModes.detect (x.binding, x.value); isRelative (mode))
                {
                    const int delta = relativeDelta (mode, x.value);
                    if (delta == 0)
                        return true;
                    level = host.stripMonitorLevel (s) + (float) delta * 2.0f / 127.0f;
                }
            host.setStripMonitorLevelFromMidi (s, juce::jlimit (0.0f, 2.0f, level));
            return true;
        });
    };
    auto splitToggle = [&] {
        const uint32_t now = millisecondClock();
        return matchList (l.global[MidiBindingTarget::SplitToggle], m, device, [&] (const Match& x) {
            // A release and a press act on the same device: the binding's target device, else the source.
            const auto& target = x.binding.targetDeviceId.isNotEmpty() ? x.binding.targetDeviceId : device;
            auto postFor = [&] (LooperActionType type, int intValue) {
                auto a = LooperAction::make (type, intValue);
                a.text.assign (target);
                host.postAction (a);
            };
            if (! x.isNote && x.value == 0)
            {
                postFor (LooperActionType::SetSplitForDevice, 0);
                return true;
            }
            const uint32_t last = splitPressTime.exchange (now);
            if (last != 0 && now - last <= doublePressMs)
            {
                postFor (LooperActionType::SetSplitForDevice, 1);
                post (LooperActionType::LearnSplitPoint);
                splitPressTime.store (0);
            }
            else if (x.isNote)
                postFor (LooperActionType::ToggleSplitForDevice, 0);
            else
                postFor (LooperActionType::SetSplitForDevice, 1);
            return true;
        });
    };

    using T = LooperActionType;
    if (trigger (MidiBindingTarget::Start, T::SendStart) || trigger (MidiBindingTarget::Stop, T::SendStop) || clickVolume()
        || intValue (MidiBindingTarget::BeatsPerBar, 1, 16, T::SetBeatsPerBar)
        || intValue (MidiBindingTarget::RecordBars, 1, 8, T::SetRecordBars)
        || intValue (MidiBindingTarget::PlayLoops, 0, 8, T::SetPlayLoops) || tempo()
        || intValue (MidiBindingTarget::CountInBeats, 0, 32, T::SetCountInBeats))
        return true;
    const int strips = juce::jlimit (0, MidiBindingLists::numStrips, host.stripCount());
    for (int s = 0; s < strips; ++s)
        if (stripDepth (s))
            return true;
    for (int s = 0; s < strips; ++s)
        if (stripLevel (s))
            return true;
    for (int s = 0; s < strips; ++s)
        for (int k = 0; k < MidiBindingLists::numSlots; ++k)
            if (toggleSet (l.slotBypass[(size_t) s][(size_t) k], T::ToggleRackSlotBypass, T::SetRackSlotBypass, packStripSlot (s, k), true))
                return true;
    if (toggleSet (l.global[MidiBindingTarget::ClickToggle], T::ToggleClick, T::SetClickEnabled, 0, false)
        || toggleSet (l.global[MidiBindingTarget::RemoteDuringRecord], T::ToggleRemoteDuringRecord, T::SetRemoteDuringRecord, 0, false)
        || trigger (MidiBindingTarget::Demo, T::StartLedDemo) || trigger (MidiBindingTarget::TapTempo, T::TapTempo)
        || toggleSet (l.global[MidiBindingTarget::DrumEnable], T::ToggleDrumEnabled, T::SetDrumEnabled, 0, false))
        return true;
    // Previous and next of style, groove and pattern; a step also refreshes the LEDs.
    constexpr T drumSteps[] { T::StepDrumStyle, T::StepDrumGroove, T::StepDrumPattern };
    for (int i = 0; i < 6; ++i)
        if (trigger (MidiBindingTarget::DrumStylePrev + i, drumSteps[i / 2], i % 2 == 0 ? -1 : 1))
        {
            host.requestLedRefresh();
            return true;
        }
    constexpr int sectionTypes[] { 0, 4, 5, 6, 7, 2, 1, 8, 3 };
    for (int i = 0; i < 9; ++i)
        if (trigger (MidiBindingTarget::ArrangementIntro + i, T::QueueArrangementSection, sectionTypes[i]))
            return true;
    return splitToggle();
}
} // namespace korvalune
