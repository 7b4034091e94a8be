/*
 * Runs the controller LED feedback for a message-thread timer and the audio thread. buildLedFrame
 * collects requests, queued LED-offs, the demo and the pad grid into a frame published through the
 * hand-over. sendLedFeedback takes that frame and sends it, with per-output binding LEDs, to each
 * open output. While no output is open, appendFrameToMidiOutput hands the frame to the audio MIDI
 * output instead. Requests are atomic flags that each frame consumes once.
 */
#include "midi/LedFeedback.h"
#include "midi/LedMessages.h"

#include <cmath>

namespace korvalune
{
namespace
{
// A last device with this name is never used as a fallback selection.
const juce::String hostOutput { "host" };

// Sends each message at once, in buffer order, ignoring the buffer's sample positions.
void sendAll (MidiOutputPort& port, const juce::MidiBuffer& buffer)
{
    for (const auto metadata : buffer)
        port.sendMessageNow (metadata.getMessage());
}
} // namespace

LedFeedback::LedFeedback (LedFeedbackHost& h, std::shared_ptr<MidiDevices> d) : host (h), devices (std::move (d))
{
    resetLedStateCaches();
}

LedFeedback::~LedFeedback()
{
    // Port objects are released here, so outputs do not outlive the feedback.
    closeLedOutputs();
}

void LedFeedback::resetLedStateCaches()
{
    grid.resetCaches();
    demo.resetCaches();
}

void LedFeedback::prepare (double sampleRate)
{
    demo.resetStep();
    handOver.reserve (reservedFrameBytes);
    demoGrid.ensureSize (4096);
    bindingLeds.ensureSize (8192);
    // One LED frame every 1/30 s of audio, e.g. 1600 samples at 48 kHz; at least 1, so
    // buildLedFrame never sees 0 after prepare.
    frameInterval = std::max (1, (int) std::llround (sampleRate / 30.0));
    requestLedReset();
}

// ---- outputs ------------------------------------------------------------------------------------------

void LedFeedback::syncMidiOutputs()
{
    auto selection = host.outputSelection();
    // With nothing selected, the last used device stands in, unless it is the host output.
    if (selection.selected.isEmpty() && selection.lastDevice.isNotEmpty() && selection.lastDevice != hostOutput)
        selection.selected.add (selection.lastDevice);

    // Every open output is closed first (outside the lock: closing a device may take a while), so a
    // device still selected is opened afresh.
    std::vector<OpenOutput> closing;
    {
        std::lock_guard<std::mutex> guard (outputMutex);
        closing.swap (openOutputs);
    }
    // The old ports are destroyed here, after the lock is released.
    closing.clear();

    std::vector<OpenOutput> opened;
    const auto& s = selection.selected;
    for (const auto& output : devices->outputs())
    {
        // A device matches by identifier or name, as given or lowercased, so selections stored in
        // lower case still match.
        if (! (s.contains (output.identifier) || s.contains (output.name) || s.contains (output.identifier.toLowerCase())
               || s.contains (output.name.toLowerCase())))
            continue;
        // A device that fails to open is logged and left out; the others still open.
        if (auto port = devices->openOutput (output.identifier))
            opened.push_back ({ output.name, output.identifier, std::move (port) });
        else
            juce::Logger::writeToLog ("LED output cannot be opened, left out: " + output.identifier);
    }
    bool open = false;
    {
        std::lock_guard<std::mutex> guard (outputMutex);
        openOutputs = std::move (opened);
        open = ! openOutputs.empty();
        // The flag changes under the lock together with the list, so the audio thread and the
        // sender agree on which path carries the frame.
        outputsOpen.store (open);
    }
    if (open)
    {
        // A newly opened device may show stale LEDs: the next frame resets them, and the binding
        // LEDs are resent.
        requestLedReset();
        requestLedRefresh();
    }
}

void LedFeedback::closeLedOutputs()
{
    std::vector<OpenOutput> closing;
    {
        std::lock_guard<std::mutex> guard (outputMutex);
        // The ports are destroyed when closing leaves scope, after the lock is released; clear
        // leaves the moved-from list empty.
        closing = std::move (openOutputs);
        openOutputs.clear();
        outputsOpen.store (false);
    }
}

juce::StringArray LedFeedback::getOpenLedOutputs() const
{
    juce::StringArray ids;
    std::lock_guard<std::mutex> guard (outputMutex);
    for (const auto& o : openOutputs)
        ids.add (o.identifier);
    return ids;
}

// ---- requests -------------------------------------------------------------------------------------------

void LedFeedback::switchOffBindingLeds (const std::vector<MidiBinding>& removed)
{
    std::lock_guard<std::mutex> guard (ledOffMutex);
    ledOffQueue.insert (ledOffQueue.end(), removed.begin(), removed.end());
}

void LedFeedback::startLedDemo()
{
    // The demo binding LED stays lit for 8 sent binding passes; endBindingLedPass counts them
    // down.
    demoBlinkCount.store (8);
    requestLedRefresh();
    demo.start();
}

void LedFeedback::rebuildBoundPadCache()
{
    std::array<bool, 128> bound {};
    const auto lists = host.bindingLists();
    auto mark = [&bound] (const MidiBindingList& list) {
        for (const auto& b : list)
            if (b.isNote() && b.channel == 1 && b.number >= 0 && b.number < 128)
                bound[(size_t) b.number] = true;
    };
    if (lists != nullptr)
    {
        // Targets 1 through 21 are global, except the split point, whose bound pads the grid may
        // still draw.
        for (int target = 1; target <= 21; ++target)
            if (target != MidiBindingTarget::SplitPoint)
                mark (lists->global[(size_t) target]);
        for (int strip = 0; strip < MidiBindingLists::numStrips; ++strip)
        {
            mark (lists->stripModDepth[(size_t) strip]);
            mark (lists->stripMonitorLevel[(size_t) strip]);
            for (const auto& slot : lists->slotBypass[(size_t) strip])
                mark (slot);
        }
    }
    grid.setBoundPads (bound);
}

// ---- the frame --------------------------------------------------------------------------------------------

void LedFeedback::buildLedFrame()
{
    // Before prepare the interval is 0 and no frame is built.
    if (frameInterval <= 0)
        return;
    const int index = handOver.beginBuild();
    auto& frame = handOver.frame (index);

    // exchange consumes the request, so one reset is sent per request even if it is set again
    // meanwhile.
    if (resetRequested.exchange (false))
    {
        appendLedResetMessages (frame);
        // Every LED is dark now: the grid is drawn afresh.
        grid.requestResend();
    }
    std::vector<MidiBinding> switchedOff;
    {
        std::lock_guard<std::mutex> guard (ledOffMutex);
        // The queue is swapped out under its lock and rendered outside it, so callers adding
        // LED-offs wait only for the swap.
        switchedOff.swap (ledOffQueue);
    }
    if (! switchedOff.empty())
        appendBindingLedOffMessages (frame, switchedOff, nullptr, devices->inputs());
    if (progressResetRequested.exchange (false))
        grid.resetProgress();

    const bool open = outputsOpen.load();
    // The demo advances by one frame interval per tick, and only while an output is open.
    demo.advanceLedDemo (frame, frameInterval, open, host.sampleRate());
    if (open)
        renderPadGrid (frame);
    handOver.publish (index);
}

void LedFeedback::renderPadGrid (juce::MidiBuffer& frame)
{
    const auto t = host.transportView();
    const bool demoRunning = demo.isRunning();
    if (t.running)
    {
        grid.renderBeatLeds (frame, t.beat, t.beatsPerBar, true, true, demoRunning);
        // While repeats play, every bar LED shows the full take and the progress LEDs show bars
        // played; when stopped, beat, bar and progress all render from 0.
        grid.renderBarLeds (frame, t.repeatActive ? t.recordBars : t.bar, t.recordBars, true, true, demoRunning);
        grid.renderRepeatProgressLeds (frame, t.recordBars, t.repeatActive ? t.barsPlayed : 0, t.playLoops, t.repeatActive, true);
    }
    else
    {
        grid.renderBeatLeds (frame, 0, t.beatsPerBar, false, true, demoRunning);
        grid.renderBarLeds (frame, 0, t.recordBars, false, true, demoRunning);
        grid.renderRepeatProgressLeds (frame, t.recordBars, 0, t.playLoops, false, true);
    }
}

void LedFeedback::sendLedFeedback()
{
    struct TickEnd
    {
        MidiDevices& d;
        ~TickEnd() { d.outputTickDone(); }
    } tickEnd { *devices };

    if (! outputsOpen.load())
        return; // the audio thread takes the frame
    // A negative index means no new frame was published since the last take.
    const int index = handOver.takePublished();
    if (index < 0)
        return;
    const auto& frame = handOver.frame (index);

    const bool force = refreshRequested.exchange (false);
    const bool demoRunning = demo.isRunning();
    demoGrid.clear();
    if (demoRunning)
        demo.renderDemoTextGrid (demoGrid);

    // Device lists and settings copies, once per tick and before the output lock.
    const auto inputs = devices->inputs();
    const auto outputs = devices->outputs();
    const auto overrides = host.outputPairOverrides();
    // The binding state is read once per tick, so every output gets the same values and the blink
    // count moves per tick.
    const auto pass = beginBindingLedPass (force);
    bool bindingLedsShown = false;

    std::lock_guard<std::mutex> guard (outputMutex);
    if (openOutputs.empty())
    {
        // The list emptied since the flag was set, so the audio thread takes over from the next
        // frame.
        outputsOpen.store (false);
        return;
    }
    juce::StringArray openIds;
    for (const auto& o : openOutputs)
        openIds.add (o.identifier);
    const auto paired = pairLedInputsWithOutputs (inputs, outputs, openIds, overrides);

    for (auto& o : openOutputs)
    {
        // During the demo, outputs whose name contains this string get the text grid instead of
        // the frame.
        const bool textGrid = demoRunning && o.name.toLowerCase().contains ("apc mini");
        sendAll (*o.port, textGrid ? demoGrid : frame);
        const auto it = paired.find (o.identifier);
        // Binding LEDs go only to outputs with a paired input, and never during the demo.
        if (it == paired.end() || demoRunning)
            continue;
        bindingLeds.clear();
        renderBindingLeds (bindingLeds, it->second, pass, inputs);
        sendAll (*o.port, bindingLeds);
        bindingLedsShown = true;
    }
    // When no output showed binding LEDs, previous is kept, so the same change is sent again on a
    // later tick.
    if (bindingLedsShown)
        endBindingLedPass (pass);
}

// ---- binding LEDs -----------------------------------------------------------------------------------------

LedFeedback::BindingLedPass LedFeedback::beginBindingLedPass (bool force) const
{
    BindingLedPass pass;
    // Also takes a refresh requested after sendLedFeedback consumed its flag.
    pass.force = force || refreshRequested.load();
    pass.now.running = host.transportView().running;
    pass.now.click = host.isClickEnabled();
    pass.now.remote = host.isRemoteDuringRecord();
    pass.now.blinking = demoBlinkCount.load() > 0;
    pass.now.drums = host.isDrumEnabled();
    pass.now.splitLearn = host.learnTarget() == MidiBindingTarget::SplitPoint;
    pass.wasBlinking = previous.blinking;
    pass.lists = host.bindingLists();
    pass.splitDevices = host.splitDevices();
    // The split counts as active if any split toggle binding's device is among the split devices;
    // a binding's target device, when set, takes the place of its source device.
    if (pass.lists != nullptr)
        for (const auto& b : pass.lists->global[MidiBindingTarget::SplitToggle])
            if (pass.splitDevices.count (b.targetDeviceId.isNotEmpty() ? b.targetDeviceId : b.deviceId) > 0)
                pass.now.splitActive = true;
    // Blinking is left out of sameSwitches and handled here: passes are sent while it blinks and
    // once after it stops.
    pass.send = pass.lists != nullptr
                && (pass.force || pass.now.blinking || pass.wasBlinking || ! pass.now.sameSwitches (previous));
    return pass;
}

void LedFeedback::renderBindingLeds (juce::MidiBuffer& buffer, const juce::StringArray& inputs, const BindingLedPass& pass,
                                     const juce::Array<juce::MidiDeviceInfo>& inputList) const
{
    if (! outputsOpen.load() || demo.isRunning() || ! pass.send)
        return;
    const auto& lists = *pass.lists;
    const auto& now = pass.now;
    auto send = [&] (int target, int value) {
        appendBindingLedMessages (buffer, lists.global[(size_t) target], value, &inputs, inputList);
    };
    send (MidiBindingTarget::Start, now.running ? 1 : 0);
    send (MidiBindingTarget::Stop, now.running ? 0 : 3);
    send (MidiBindingTarget::ClickToggle, now.click ? 7 : 0);
    send (MidiBindingTarget::RemoteDuringRecord, now.remote ? 7 : 0);
    if (now.blinking)
        send (MidiBindingTarget::Demo, 7);
    else if (pass.wasBlinking || pass.force)
        send (MidiBindingTarget::Demo, 0);
    send (MidiBindingTarget::TapTempo, 5);
    send (MidiBindingTarget::DrumEnable, now.drums ? 7 : 0);
    for (int target = MidiBindingTarget::DrumStylePrev; target <= MidiBindingTarget::DrumPatternNext; ++target)
        if (! lists.global[(size_t) target].empty())
            send (target, 1);
    for (const auto& b : lists.global[MidiBindingTarget::SplitToggle])
    {
        const auto& device = b.targetDeviceId.isNotEmpty() ? b.targetDeviceId : b.deviceId;
        // While the split point is learned, every split toggle shows 3; otherwise 5 if its device
        // is split, else 0.
        const int value = now.splitLearn ? 3 : (pass.splitDevices.count (device) > 0 ? 5 : 0);
        appendBindingLedMessage (buffer, b, value, &inputs, inputList);
    }
    // Limited to both the host's strip count and the lists' size.
    const int strips = std::min (host.stripCount(), MidiBindingLists::numStrips);
    for (int strip = 0; strip < strips; ++strip)
        for (int slot = 0; slot < MidiBindingLists::numSlots; ++slot)
            if (const auto& list = lists.slotBypass[(size_t) strip][(size_t) slot]; ! list.empty())
                appendBindingLedMessages (buffer, list, host.isSlotBypassed (strip, slot) ? 7 : 0, &inputs, inputList);
}

void LedFeedback::endBindingLedPass (const BindingLedPass& pass)
{
    if (! pass.send)
        return;
    previous = pass.now;
    // fetch_sub returns the count before it falls. At 1 the last blink went out, and the refresh
    // makes the next pass send the demo LED's 0.
    if (pass.now.blinking && demoBlinkCount.fetch_sub (1) == 1)
        requestLedRefresh();
}

// ---- the audio thread ---------------------------------------------------------------------------------------

void LedFeedback::appendFrameToMidiOutput (juce::MidiBuffer& midiOutput)
{
    // With an output open, the timer sends the frame itself and the audio thread leaves it.
    if (outputsOpen.load (std::memory_order_acquire))
        return;
    handOver.consume ([&midiOutput] (juce::MidiBuffer& frame) {
        // An empty output (the MIDI stage leaves it so) takes the frame's storage: nothing is copied
        // and nothing grows on this thread. The frame keeps the output's old storage, and the builder
        // gives it its room again on the message thread.
        if (midiOutput.isEmpty())
            midiOutput.swapWith (frame);
        else
            appendLedFrame (midiOutput, frame);
    });
}
} // namespace korvalune
