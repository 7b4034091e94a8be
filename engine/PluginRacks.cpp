/*
 * Owns one PluginRack per mixer strip plus a master rack at index maxMixerStrips, and serves both
 * threads. Message-thread operations check safe mode, tell slot listeners before a slot changes,
 * prepare a new plug-in outside rackMutex, swap it in under that mutex and release the old
 * instance afterwards. Rack state is read from and written to a file per strip; a slot whose
 * plug-in could not be created keeps its stored element, so a later save writes it back. The audio
 * thread sets the block position on every rack and runs the master rack with an empty MIDI buffer.
 */
#include "engine/PluginRacks.h"
#include "base/ThreadContracts.h"
#include "base/TimestampedLog.h"
#include "base/FileReplacement.h"

namespace korvalune
{
namespace
{
bool validSlot (int slot) noexcept { return slot >= 0 && slot < PluginRack::numSlots; }

// Strip number for the log: a strip that maps to the master rack's index is shown as -1.
int loggedStrip (int strip) noexcept
{
    const int index = rackstate::rackSlotIndex (strip);
    return index == maxMixerStrips ? -1 : index;
}
} // namespace

juce::AudioPlayHead::PositionInfo makeRackPosition (const RackClock& clock) noexcept
{
    juce::AudioPlayHead::PositionInfo info;
    // A beats-per-bar below 1 is taken as 1, so the bar-start arithmetic never divides by zero;
    // the denominator is always 4.
    const int numerator = juce::jmax (1, clock.beatsPerBar);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
    info.setBpm (clock.bpm);
    info.setTimeInSamples (clock.globalSamplePos);
    info.setTimeInSeconds (clock.sampleRate > 0.0 ? (double) clock.globalSamplePos / clock.sampleRate : 0.0);
    // Quarter-note position is samples over samples per beat; e.g. position 66,150 at 22,050
    // samples per beat gives ppq 3.0, and with 4 beats per bar the last bar start is floor(3.0 /
    // 4) * 4 = 0.
    const double ppq = clock.samplesPerBeat >= 1 ? (double) clock.globalSamplePos / (double) clock.samplesPerBeat : 0.0;
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / numerator) * numerator);
    // Count-in counts as playing but not recording; only Playback reports looping.
    info.setIsPlaying (clock.mode == LooperMode::CountIn || clock.mode == LooperMode::Record
                       || clock.mode == LooperMode::Playback);
    info.setIsRecording (clock.mode == LooperMode::Record);
    info.setIsLooping (clock.mode == LooperMode::Playback);
    if (clock.loopLenSamples > 0 && clock.samplesPerBeat > 0)
        info.setLoopPoints (juce::AudioPlayHead::LoopPoints { 0.0, (double) clock.loopLenSamples / (double) clock.samplesPerBeat });
    return info;
}

PluginRacks::PluginRacks (Host h) : host (std::move (h))
{
    masterMidi.ensureSize (256);
}

PluginRacks::~PluginRacks() = default;

void PluginRacks::registerFormats()
{
    // Only the first call adds the default formats; later calls find them present.
    if (formats.getNumFormats() == 0)
        formats.addDefaultFormats();
}

void PluginRacks::logHost (const juce::String& text) const
{
    appendTimestampedLog ("korvalune_host.log", " " + text);
}

double PluginRacks::creationSampleRate() const
{
    const double rate = host.sampleRate ? host.sampleRate() : 0.0;
    // Without a positive host rate, plug-ins are created at 44100 Hz; creationBlockSize likewise
    // falls back to 512.
    return rate > 0.0 ? rate : 44100.0;
}

int PluginRacks::creationBlockSize() const
{
    const int size = host.blockSize ? host.blockSize() : 0;
    return size > 0 ? size : 512;
}

void PluginRacks::notifySlotChanging (int strip, int slot)
{
    // Listeners hear of the change before the slot is touched, still on the message thread.
    slotListeners.call ([strip, slot] (SlotListener& l) { l.rackSlotChanging (strip, slot); });
}

// ---- operations ----

void PluginRacks::clearRackSlot (int strip, int slot)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    // In safe mode the rack is left alone and markLoaded is called for the strip instead.
    if (safeMode.load())
    {
        markLoaded (strip);
        return;
    }
    if (! validSlot (slot))
        return;
    notifySlotChanging (strip, slot);
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const std::lock_guard<std::mutex> lock (rackMutex);
        // The swap and the clearing of the slot's kept unloaded record happen together under
        // rackMutex, which saveRackState also takes to read that record.
        old = rackFor (strip).swapSlot (slot, nullptr);
        unloadedSlots[(size_t) rackstate::rackSlotIndex (strip)][(size_t) slot].reset();
    }
    // The old plug-in is released after rackMutex is let go.
    if (old != nullptr)
        old->releaseResources();
}

void PluginRacks::setRackEnabled (int strip, bool enabled)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (safeMode.load())
    {
        markLoaded (strip);
        return;
    }
    const std::lock_guard<std::mutex> lock (rackMutex);
    rackFor (strip).setEnabled (enabled);
}

bool PluginRacks::isRackEnabled (int strip) const
{
    return rackFor (strip).isEnabled();
}

bool PluginRacks::loadPluginIntoRackSlot (int strip, int slot, std::unique_ptr<juce::AudioPluginInstance> instance)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (safeMode.load())
    {
        markLoaded (strip);
        return false;
    }
    if (! validSlot (slot))
        return false;

    auto& target = rackFor (strip);
    if (instance != nullptr)
    {
        // The master rack takes as many inputs as outputs, since it processes the mixed output; a
        // strip rack takes the host's input count, or 2 when there is none.
        const bool master = rackstate::rackSlotIndex (strip) == maxMixerStrips;
        const int outs = host.outputChannels ? host.outputChannels() : 2;
        const int ins = master ? outs : (host.inputChannels ? host.inputChannels() : 2);
        const double rate = host.sampleRate && host.sampleRate() > 0.0 ? host.sampleRate() : 44100.0;
        // Outside the rack mutex: a plug-in may take long to prepare while blocks keep running.
        target.prepareForSlot (*instance, rate, creationBlockSize(), ins, outs);
    }

    notifySlotChanging (strip, slot);
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const std::lock_guard<std::mutex> lock (rackMutex);
        // swapSlot takes the rack's spin lock inside rackMutex; the audio thread only tries that
        // spin lock, so it passes the block over rather than waiting.
        old = target.swapSlot (slot, std::move (instance));
        unloadedSlots[(size_t) rackstate::rackSlotIndex (strip)][(size_t) slot].reset();
    }
    if (old != nullptr)
        old->releaseResources();
    return true;
}

void PluginRacks::setRackSlotBypassed (int strip, int slot, bool bypassed)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (safeMode.load())
    {
        markLoaded (strip);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock (rackMutex);
        rackFor (strip).setSlotBypass (slot, bypassed);
    }
    if (host.bypassChanged)
        host.bypassChanged();
}

bool PluginRacks::isRackSlotBypassed (int strip, int slot) const
{
    return rackFor (strip).getSlotBypass (slot);
}

bool PluginRacks::isRackSlotLoaded (int strip, int slot) const
{
    return rackFor (strip).isSlotLoaded (slot);
}

juce::String PluginRacks::getRackSlotName (int strip, int slot) const
{
    return rackFor (strip).getSlotName (slot);
}

juce::AudioPluginInstance* PluginRacks::getRackSlotPlugin (int strip, int slot) const
{
    return rackFor (strip).getSlot (slot);
}

// ---- rack state ----

void PluginRacks::ensureRackStateLoaded (int strip)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    const std::lock_guard<std::mutex> lock (restoreMutex);
    // restoreMutex makes the check and the load one step, so two calls for one strip cannot both
    // load it; in safe mode the strip is still marked loaded without reading the file.
    auto& loaded = stateLoaded[(size_t) rackstate::rackSlotIndex (strip)];
    if (loaded.load())
        return;
    if (! safeMode.load())
        loadRackState (strip);
    loaded.store (true);
}

void PluginRacks::markRackStateUnloaded (int strip)
{
    stateLoaded[(size_t) rackstate::rackSlotIndex (strip)].store (false);
}

bool PluginRacks::isRackStateLoaded (int strip) const noexcept
{
    return stateLoaded[(size_t) rackstate::rackSlotIndex (strip)].load();
}

void PluginRacks::loadRackState (int strip)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (safeMode.load())
        return;
    const auto file = rackStateFile (strip);
    auto read = rackstate::readFile (file);
    // No file: the rack is left as it is.
    if (read.status == rackstate::ReadStatus::missing)
        return;
    const juce::String stripText (loggedStrip (strip));
    if (read.status == rackstate::ReadStatus::damaged)
    {
        // The rack stays as it is; the file is kept where saves never write before one replaces it.
        bool alreadyKept = false;
        const auto kept = keepUnreadableFile (file, alreadyKept);
        logHost ("RackLoad refused strip=" + stripText + " file=\"" + rackstate::printable (file.getFileName())
                 + "\": " + read.reason
                 + (kept != juce::File() ? ", kept as \"" + rackstate::printable (kept.getFileName()) + "\"" : juce::String()));
        return;
    }

    // The enabled flag comes first, then every slot is emptied so slots absent from the file end
    // up empty.
    setRackEnabled (strip, read.rack.enabled);
    logHost ("RackLoad begin strip=" + stripText);
    for (int slot = 0; slot < PluginRack::numSlots; ++slot)
        clearRackSlot (strip, slot);

    for (auto& record : read.rack.slots)
    {
        if (! record.plugin.has_value())
            continue;
        const auto& description = *record.plugin;
        const juce::String index (record.index);
        // Written before the plug-in is created: if creating it takes the app down, this is the last line.
        logHost ("RackLoad slot=" + index + " name=\"" + rackstate::printable (description.name) + "\" format=\""
                 + rackstate::printable (description.pluginFormatName) + "\" file=\""
                 + rackstate::printable (description.fileOrIdentifier) + "\"");

        juce::String error;
        auto instance = formats.createPluginInstance (description, creationSampleRate(), creationBlockSize(), error);
        if (instance == nullptr)
        {
            logHost ("RackLoad slot=" + index + " create failed: " + rackstate::printable (error));
            const std::lock_guard<std::mutex> lock (rackMutex);
            // A plug-in that cannot be created leaves its stored record in the slot's place, so a
            // later save writes it back instead of an empty slot.
            unloadedSlots[(size_t) rackstate::rackSlotIndex (strip)][(size_t) record.index] = std::move (record.stored);
            continue;
        }
        // State is restored while the instance is still outside the rack, before
        // loadPluginIntoRackSlot prepares it and swaps it in.
        if (record.state.has_value())
            instance->setStateInformation (record.state->getData(), (int) record.state->getSize());
        loadPluginIntoRackSlot (strip, record.index, std::move (instance));
        setRackSlotBypassed (strip, record.index, record.bypassed);
        logHost ("RackLoad slot=" + index + " done");
    }
    logHost ("RackLoad end strip=" + stripText);
}

void PluginRacks::saveRackState (int strip)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    // A strip whose state was never loaded is not saved, so its file is not overwritten with a
    // rack that never read it.
    if (safeMode.load() || ! isRackStateLoaded (strip))
        return;

    juce::XmlElement root ("PluginRack");
    root.setAttribute ("enabled", isRackEnabled (strip) ? 1 : 0);
    for (int slot = 0; slot < PluginRack::numSlots; ++slot)
    {
        const bool bypassed = isRackSlotBypassed (strip, slot);
        // A loaded slot is saved from the live plug-in: its description and its current state.
        if (auto* plugin = getRackSlotPlugin (strip, slot))
        {
            juce::PluginDescription description;
            plugin->fillInPluginDescription (description);
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            root.addChildElement (rackstate::makeSlotXml (slot, bypassed, &description, &state).release());
            continue;
        }
        std::unique_ptr<juce::XmlElement> kept;
        {
            const std::lock_guard<std::mutex> lock (rackMutex);
            if (auto& stored = unloadedSlots[(size_t) rackstate::rackSlotIndex (strip)][(size_t) slot])
                kept = std::make_unique<juce::XmlElement> (*stored);
        }
        // An empty slot writes back its kept record from a failed load when it has one, else an
        // empty slot element carrying its bypass flag.
        root.addChildElement (kept != nullptr ? kept.release() : rackstate::makeSlotXml (slot, bypassed, nullptr, nullptr).release());
    }

    const auto file = rackStateFile (strip);
    file.getParentDirectory().createDirectory();
    root.writeTo (file);
}

// ---- lifecycle ----

void PluginRacks::prepareStripRacks (double sampleRate, int blockSize, int inputChannels, int outputChannels)
{
    for (int s = 0; s < maxMixerStrips; ++s)
        racks[(size_t) s].prepare (sampleRate, blockSize, inputChannels, outputChannels);
}

void PluginRacks::releaseStripRacks()
{
    for (int s = 0; s < maxMixerStrips; ++s)
        racks[(size_t) s].release();
}

void PluginRacks::prepare (double sampleRate, int blockSize, int inputChannels, int outputChannels)
{
    const std::lock_guard<std::mutex> lock (rackMutex);
    prepareStripRacks (sampleRate, blockSize, inputChannels, outputChannels);
    // The master rack is prepared with the output count for both its inputs and its outputs.
    racks[(size_t) maxMixerStrips].prepare (sampleRate, blockSize, outputChannels, outputChannels);
}

void PluginRacks::reserveMidi (int bytesPerBlock)
{
    // Only strip racks are given more MIDI room; the master rack keeps its default.
    for (int s = 0; s < maxMixerStrips; ++s)
        racks[(size_t) s].reserveMidi (bytesPerBlock);
}

void PluginRacks::reportDroppedMidi()
{
    // The master rack is given no MIDI.
    for (int s = 0; s < maxMixerStrips; ++s)
    {
        const int dropped = racks[(size_t) s].getDroppedHeldEvents();
        // reportedMidiDrops holds the count last logged, so each line gives only the new drops;
        // e.g. 12 after 5 logs 7.
        if (dropped == reportedMidiDrops[(size_t) s])
            continue;
        logHost ("RackMidi strip=" + juce::String (s) + " dropped "
                 + juce::String (dropped - reportedMidiDrops[(size_t) s])
                 + " MIDI events: the rack was passed over while a slot changed and had no room left to keep them");
        reportedMidiDrops[(size_t) s] = dropped;
    }
}

void PluginRacks::release()
{
    const std::lock_guard<std::mutex> lock (rackMutex);
    releaseStripRacks();
    racks[(size_t) maxMixerStrips].release();
}

// ---- audio thread ----

void PluginRacks::setBlockPosition (const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    for (auto& r : racks)
        r.setPosition (position);
}

void PluginRacks::processMasterRack (juce::AudioBuffer<float>& output) noexcept
{
    auto& master = racks[(size_t) maxMixerStrips];
    // A disabled master rack is skipped before its MIDI buffer is even cleared.
    if (! master.isEnabled())
        return;
    masterMidi.clear();
    master.process (output, masterMidi);
}
} // namespace korvalune
