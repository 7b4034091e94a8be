/*
 * Keeps the MIDI binding lists, modifiers, per-device maps and LED output choices behind one
 * mutex. It hands the audio side immutable snapshots: the bindings with per-channel bitsets, the
 * modifier list and the list of input hand-overs. Edits change the state under the mutex and
 * publish a new snapshot, then ask the host to rebuild caches, save or refresh LEDs outside it.
 * Each input gets a router with its own hand-over, and release requests travel through
 * switchRequests. serviceMessageThread polls devices, retires finished hand-overs, collects
 * garbage and logs drops.
 */
#include "midi/MidiControl.h"
#include "midi/MidiDeviceText.h"

#include <cmath>
#include <cstring>

namespace korvalune
{
namespace
{
void logMidi (const juce::String& text) { juce::Logger::writeToLog ("MIDI: " + text); }
} // namespace

// switchRequests carries no device identifier; it shares arrivalClock with every router's
// hand-over.
MidiControl::MidiControl (MidiControlHost& h, std::shared_ptr<MidiDevices> d)
    : host (h), deviceSeam (std::move (d)), switchRequests (std::make_shared<MidiHandOver> (juce::String(), arrivalClock))
{
    millisecondClock = [] { return (uint32_t) juce::Time::getMillisecondCounter(); };
    {
        // The first snapshots are published from the default state, under the mutex like every
        // later publish.
        std::lock_guard<std::mutex> guard (mutex);
        publishListsLocked();
        publishModifiersLocked();
    }
    // Reserved before publishHandOvers lists it, so switchRequests is in the very first hand-over
    // list.
    switchRequests->reserve();
    publishHandOvers();
}

MidiControl::~MidiControl()
{
    // Detaches every router's callback from its device before the routers are destroyed along with
    // the object.
    removeMidiInputRouters();
}

// ---- snapshots --------------------------------------------------------------------------------------------

MidiControl::PublishedBindings::PublishedBindings (const MidiBindingLists& source) : lists (source)
{
    // Slots 0..15 are note channels 1..16 and slots 16..31 are controller channels 1..16; CC
    // channel 2 number 7 sets bit 7 of slot 17. Bindings with type 0 or with fields out of range
    // mark nothing.
    auto mark = [this] (const MidiBindingList& list) {
        for (const auto& b : list)
            if ((b.isNote() || b.isController()) && b.channel >= 1 && b.channel <= 16 && b.number >= 0 && b.number <= 127)
                bound[(size_t) ((b.isNote() ? 0 : 16) + b.channel - 1)].set ((size_t) b.number);
    };
    for (const auto& list : lists.global)
        mark (list);
    for (int s = 0; s < MidiBindingLists::numStrips; ++s)
    {
        mark (lists.stripModDepth[(size_t) s]);
        mark (lists.stripMonitorLevel[(size_t) s]);
        for (const auto& list : lists.slotBypass[(size_t) s])
            mark (list);
    }
}

// Only a note-on or a controller matches a binding (a note-off never does).
bool MidiControl::PublishedBindings::binds (const juce::MidiMessage& m) const noexcept
{
    // JUCE's isNoteOn is false for velocity 0 by default, so a note-on with velocity 0 never
    // matches either.
    const bool note = m.isNoteOn();
    if (! note && ! m.isController())
        return false;
    const int number = note ? m.getNoteNumber() : m.getControllerNumber();
    return number >= 0 && number <= 127 && bound[(size_t) ((note ? 0 : 16) + m.getChannel() - 1)].test ((size_t) number);
}

// Each publish copies the whole state; the caller holds the mutex, so the copy is consistent.
void MidiControl::publishListsLocked() { listSnapshot.publish (std::make_shared<const PublishedBindings> (lists)); }
void MidiControl::publishModifiersLocked() { modifierSnapshot.publish (std::make_shared<const MidiModifierList> (modifiers)); }

void MidiControl::publishHandOvers()
{
    // Order: switchRequests first, then the live routers' hand-overs, then those still waiting for
    // their releases.
    auto list = std::make_shared<HandOverList>();
    list->push_back (switchRequests);
    for (const auto& entry : routers)
        if (entry.router != nullptr)
            list->push_back (entry.router->getHandOver());
    list->insert (list->end(), leavingHandOvers.begin(), leavingHandOvers.end());
    handOverSnapshot.publish (std::move (list));
}

void MidiControl::serviceMessageThread()
{
    // Only while an input is switched on (there are routers only between their sync and removal): one
    // that is off holds nothing, and switching one on syncs the routers. (With none open, each look at
    // the system's list would also open and close a client of the system's MIDI service, which other
    // programs see come and go.)
    if (const uint32_t now = juce::Time::getMillisecondCounter(); now - lastInputListLook >= inputListLookMs)
    {
        // The unsigned difference stays correct when the millisecond counter wraps; the look time
        // is updated even when no input is enabled.
        lastInputListLook = now;
        const bool anyEnabled = std::any_of (routers.begin(), routers.end(), [this] (const RouterEntry& e) {
            return deviceSeam->isInputEnabled (e.identifier);
        });
        if (anyEnabled && inputListChanged())
            syncRouters (true);
    }
    // Hand-overs whose releases are all done leave the list, and a new list is published only when
    // at least one left.
    if (std::erase_if (leavingHandOvers, [] (const auto& h) { return h->allReleasesDone(); }) > 0)
        publishHandOvers();
    listSnapshot.collectGarbage();
    modifierSnapshot.collectGarbage();
    handOverSnapshot.collectGarbage();
    int dropped = 0;
    // Each hand-over's count is logged with its device, and the sum is added to droppedTotal.
    if (auto list = handOverSnapshot.load())
        for (const auto& handOver : *list)
            if (const int n = handOver->takeDroppedCount(); n > 0)
            {
                dropped += n;
                logMidi ("input beyond one block's room dropped: " + juce::String (n) + " from \""
                         + handOver->deviceId() + "\"");
            }
    droppedTotal.fetch_add (dropped);
    // exchange (0) reads and resets each counter in one step, so each drop is logged only once.
    if (const int n = droppedInstrumentMessages.exchange (0); n > 0)
        logMidi ("instrument MIDI beyond one block's room dropped: " + juce::String (n) + " messages");
    const int instrumentCopies = droppedInstrumentCopies.exchange (0), controlCopies = droppedControlCopies.exchange (0);
    if (instrumentCopies > 0 || controlCopies > 0)
        logMidi ("modifier copies beyond one block's room dropped: " + juce::String (instrumentCopies) + " for the instruments, "
                 + juce::String (controlCopies) + " for the bindings");
    if (const int bytes = refusedLearnBytes.exchange (0); bytes > 0)
        logMidi ("learn refused: the device identifier (" + juce::String (bytes)
                 + " bytes) is too long to store in a binding; no binding was made");
}

// ---- settings file ----------------------------------------------------------------------------------------

void MidiControl::applySplitSettings (const SplitSettingsRecord& split) noexcept
{
    // The split values live in atomics outside the mutex, and they are stored as given, without
    // clamping.
    splitPoint.store (split.splitPoint);
    bassTranspose.store (split.bassTranspose);
    pianoTranspose.store (split.pianoTranspose);
    splitInputChannel.store (split.inputChannel);
    splitBassChannel.store (split.bassChannel);
    splitPianoChannel.store (split.pianoChannel);
}

void MidiControl::gatherSplitSettings (SplitSettingsRecord& split) const noexcept
{
    split.splitPoint = getSplitPoint();
    split.bassTranspose = getSplitBassTranspose();
    split.pianoTranspose = getSplitPianoTranspose();
    split.inputChannel = splitInputChannel.load();
    split.bassChannel = splitBassChannel.load();
    split.pianoChannel = splitPianoChannel.load();
}

void MidiControl::publishMidiModifiers()
{
    std::lock_guard<std::mutex> guard (mutex);
    publishModifiersLocked();
}

void MidiControl::applyLoadedSettings (const MidiSettingsBlock& loaded)
{
    // A working copy is handed to finishMidiLoad, which runs before the mutex is taken.
    auto block = loaded;
    finishMidiLoad (block);
    std::lock_guard<std::mutex> guard (mutex);
    maps = block.maps;
    // anySplit mirrors whether splitDevices is empty; setSplitEnabledForDevice keeps it in step
    // the same way.
    anySplit.store (! maps.splitDevices.empty());
    lastLedDevice = block.lastDevice;
    lists = block.lists;
    modifiers = block.modifiers;
    publishListsLocked();
    publishModifiersLocked();
    // When the loaded block lacks these entries, the current outputs and overrides stay as they
    // are.
    if (block.outputDevicesPresent)
        ledOutputDevices = block.outputDevices;
    if (block.outputPairOverridesPresent)
        outputPairOverrides = block.outputPairOverrides;
}

void MidiControl::gatherSettings (MidiSettingsBlock& block) const
{
    std::lock_guard<std::mutex> guard (mutex);
    block.lastDevice = lastLedDevice;
    block.lists = lists;
    block.modifiers = modifiers;
    block.outputDevices = ledOutputDevices;
    // The present flags are always set, so a gathered block restores both fields when it is loaded
    // again.
    block.outputDevicesPresent = true;
    block.outputPairOverrides = outputPairOverrides;
    block.outputPairOverridesPresent = true;
    block.maps = maps;
}

// ---- bindings and learn -------------------------------------------------------------------------------

void MidiControl::startMidiLearn (int target)
{
    // Only the target is stored here; a plain learn leaves the strip and slot of an earlier strip
    // or slot learn in place.
    learnTarget.store (target);
    host.requestLedRefresh();
}

void MidiControl::startStripMidiLearn (int target, int strip)
{
    // The strip is stored before the target that starts the learn.
    learnStrip.store (strip);
    startMidiLearn (target);
}

void MidiControl::startSlotMidiLearn (int target, int strip, int slot)
{
    learnStrip.store (strip);
    learnSlot.store (slot);
    startMidiLearn (target);
}

void MidiControl::startModifierLearn() { startMidiLearn (MidiBindingTarget::ModifierLearn); }

void MidiControl::setLearnTargetDeviceId (const juce::String& device)
{
    std::lock_guard<std::mutex> guard (mutex);
    learnTargetDevice = device;
}

MidiBindingList* MidiControl::listForTargetLocked (int target)
{
    // The strip and slot come from the last strip or slot learn, clamped by find.
    return lists.find (target, learnStrip.load(), learnSlot.load());
}

void MidiControl::addMidiBinding (const MidiBinding& given, int target)
{
    auto binding = given;
    // Monitor level controllers are always stored as absolute, whatever mode was learned.
    if (target == MidiBindingTarget::StripMonitorLevel && binding.isController())
        binding.ccMode = MidiCcMode::Absolute;
    // Looked up before the mutex: the device list may be slow to read.
    const bool rgb = binding.ledColor < 0 && binding.deviceId.isNotEmpty() && hasRgbPads (binding.deviceId, deviceSeam->inputs());
    {
        std::lock_guard<std::mutex> guard (mutex);
        if (target == MidiBindingTarget::SplitToggle)
            binding.targetDeviceId = learnTargetDevice;
        auto* list = listForTargetLocked (target);
        if (binding.ledColor < 0)
        {
            // A new binding takes the colours of the list's first binding, so every binding of a
            // list keeps one colour pair; the colour setters also write to every binding.
            if (list != nullptr && ! list->empty())
            {
                binding.ledColor = list->front().ledColor;
                binding.ledColorOff = juce::jlimit (0, 127, (int) list->front().ledColorOff);
            }
            else if (rgb)
            {
                const int r = juce::Random::getSystemRandom().nextInt (64);
                // r 0..63 maps to 8..127: r 0 gives 8, r 32 gives round (68.44) = 68, and r 63
                // gives 127.
                binding.ledColor = juce::jlimit (1, 127, juce::roundToInt ((double) r / 63.0 * 119.0 + 8.0));
            }
        }
        // A binding matching one already listed, or a target with no list, adds nothing and
        // publishes nothing.
        if (list != nullptr && ! midiBindingsContain (*list, binding))
        {
            list->push_back (binding);
            publishListsLocked();
        }
    }
    // Runs even when nothing was added, so the host is told in every case.
    finishBindingEdit ({});
}

MidiBindingList MidiControl::getMidiBindingList (int target) const
{
    std::lock_guard<std::mutex> guard (mutex);
    // The strip and slot for this lookup are those of the last learn start.
    if (const auto* list = lists.find (target, learnStrip.load(), learnSlot.load()))
        return *list;
    return {};
}

MidiBindingLists MidiControl::copyAllBindingLists() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return lists;
}

void MidiControl::clearListLocked (MidiBindingList* list, std::vector<MidiBinding>& removed)
{
    if (list == nullptr || list->empty())
        return;
    // The list's contents move into removed and the list is cleared to a known empty state; an
    // empty or missing list leaves removed untouched.
    removed = std::move (*list);
    list->clear();
    publishListsLocked();
}

void MidiControl::finishBindingEdit (std::vector<MidiBinding> removed)
{
    // The bound-pad cache is rebuilt before the removed bindings' LEDs are switched off; settings
    // are marked dirty and LEDs refreshed in every case.
    host.rebuildBoundPadCache();
    if (! removed.empty())
        host.switchOffBindingLeds (removed);
    host.markSettingsDirty();
    host.requestLedRefresh();
}

void MidiControl::clearMidiBindings (int target)
{
    // Split point has no list, so clearing it resets the note to 60 and the list step below does
    // nothing.
    if (target == MidiBindingTarget::SplitPoint)
        setSplitPoint (60); // saves, so outside the mutex
    std::vector<MidiBinding> removed;
    // Only global lists are cleared here; strip and slot targets go through their own clear
    // methods.
    if (isGlobalListTarget (target))
    {
        std::lock_guard<std::mutex> guard (mutex);
        clearListLocked (lists.find (target, 0, 0), removed);
    }
    finishBindingEdit (std::move (removed));
}

void MidiControl::clearStripMidiBindings (int target, int strip)
{
    // Any other target falls back to the global path, and the strip is ignored.
    if (target != MidiBindingTarget::StripModDepth && target != MidiBindingTarget::StripMonitorLevel)
        return clearMidiBindings (target);
    std::vector<MidiBinding> removed;
    {
        std::lock_guard<std::mutex> guard (mutex);
        clearListLocked (lists.find (target, strip, 0), removed);
    }
    finishBindingEdit (std::move (removed));
}

void MidiControl::clearSlotMidiBindings (int target, int strip, int slot)
{
    if (target != MidiBindingTarget::HostedSlotBypass)
        return clearMidiBindings (target);
    std::vector<MidiBinding> removed;
    {
        std::lock_guard<std::mutex> guard (mutex);
        clearListLocked (lists.find (target, strip, slot), removed);
    }
    finishBindingEdit (std::move (removed));
}

void MidiControl::removeStripBindings (int strip)
{
    // Strips outside 0..numStrips - 1 are ignored here rather than clamped as find would do.
    if (strip < 0 || strip >= MidiBindingLists::numStrips)
        return;
    {
        std::lock_guard<std::mutex> guard (mutex);
        lists.stripModDepth[(size_t) strip].clear();
        lists.stripMonitorLevel[(size_t) strip].clear();
        for (auto& slot : lists.slotBypass[(size_t) strip])
            slot.clear();
        publishListsLocked();
    }
}

juce::String MidiControl::describeBindings (int target) const
{
    if (target == MidiBindingTarget::SplitPoint)
        return describeSplitPoint (getSplitPoint());
    std::lock_guard<std::mutex> guard (mutex);
    // Targets without a global list are described as "None".
    return describeBindingList (isGlobalListTarget (target) ? lists.find (target, 0, 0) : nullptr);
}

juce::String MidiControl::describeStripBindings (int target, int strip) const
{
    if (target != MidiBindingTarget::StripModDepth && target != MidiBindingTarget::StripMonitorLevel)
        return describeBindings (target);
    std::lock_guard<std::mutex> guard (mutex);
    return describeBindingList (lists.find (target, strip, 0));
}

juce::String MidiControl::describeSlotBindings (int target, int strip, int slot) const
{
    if (target != MidiBindingTarget::HostedSlotBypass)
        return describeBindings (target);
    std::lock_guard<std::mutex> guard (mutex);
    return describeBindingList (lists.find (target, strip, slot));
}

juce::String MidiControl::describeSplitToggleBindings (const juce::String& device) const
{
    MidiBindingList matching;
    std::lock_guard<std::mutex> guard (mutex);
    // An empty device matches the split toggle bindings that were learned with no target device.
    for (const auto& b : lists.global[MidiBindingTarget::SplitToggle])
        if (b.targetDeviceId == device)
            matching.push_back (b);
    return describeBindingList (&matching);
}

namespace
{
// Targets whose controls have LEDs: 1, 2, 4..15 and 22..33.
bool hasLedList (int target) noexcept
{
    // Targets 0, 3, 16..21 and 34 and above get no LED list here.
    return target == 1 || target == 2 || (target >= 4 && target <= 15) || (target >= 22 && target <= 33);
}

// The colour setters reach 1, 2, 4..15, 22..30, and 33 with a valid strip and slot.
bool colourSetterReaches (int target, int strip, int slot) noexcept
{
    // find would clamp a bad strip or slot, so without this test an out-of-range pair would
    // recolour another slot's bindings.
    if (target == MidiBindingTarget::HostedSlotBypass)
        return strip >= 0 && strip < MidiBindingLists::numStrips && slot >= 0 && slot < MidiBindingLists::numSlots;
    // The bound of 30 keeps targets 31 and 32 out, although they have LED lists.
    return hasLedList (target) && target <= 30;
}
} // namespace

std::pair<int, int> MidiControl::getBindingLedColors (int target, int strip, int slot) const
{
    std::lock_guard<std::mutex> guard (mutex);
    const auto* list = hasLedList (target) ? lists.find (target, strip, slot) : nullptr;
    if (list == nullptr || list->empty())
        return { -1, 0 };
    // -1 means the list has no colour of its own; the off colour is clamped on the way out.
    return { list->front().ledColor, juce::jlimit (0, 127, (int) list->front().ledColorOff) };
}

int MidiControl::getBindingLedClass (int target, int strip, int slot) const
{
    juce::String device;
    {
        std::lock_guard<std::mutex> guard (mutex);
        // The first binding that names a device decides the class; when none names one, the class
        // is 0.
        if (const auto* list = hasLedList (target) ? lists.find (target, strip, slot) : nullptr)
            for (const auto& b : *list)
                if (b.deviceId.isNotEmpty())
                {
                    device = b.deviceId;
                    break;
                }
    }
    // classifyLedDevice runs after the mutex is released, since the device list may be slow to
    // read.
    return device.isEmpty() ? 0 : classifyLedDevice (device, deviceSeam->inputs());
}

void MidiControl::setBindingLedColor (int target, int strip, int slot, int value)
{
    if (! colourSetterReaches (target, strip, slot))
        return;
    {
        std::lock_guard<std::mutex> guard (mutex);
        if (auto* list = lists.find (target, strip, slot))
            for (auto& b : *list)
                b.ledColor = juce::jlimit (0, 127, value);
        publishListsLocked();
    }
    // Saved at once rather than only marked dirty.
    host.saveSettings();
    host.requestLedRefresh();
}

void MidiControl::setBindingLedColorOff (int target, int strip, int slot, int value)
{
    if (! colourSetterReaches (target, strip, slot))
        return;
    {
        std::lock_guard<std::mutex> guard (mutex);
        if (auto* list = lists.find (target, strip, slot))
            for (auto& b : *list)
                b.ledColorOff = juce::jlimit (0, 127, value);
        publishListsLocked();
    }
    host.saveSettings();
    host.requestLedRefresh();
}

// ---- copies for the LED feedback ----------------------------------------------------------------------------

juce::StringArray MidiControl::getSelectedMidiOutputs() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return ledOutputDevices;
}

juce::String MidiControl::getLastLedDevice() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return lastLedDevice;
}

std::map<juce::String, juce::String> MidiControl::getOutputPairOverrides() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return outputPairOverrides;
}

std::set<juce::String> MidiControl::getSplitDevices() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return maps.splitDevices;
}

// ---- input routing ------------------------------------------------------------------------------------------

bool MidiControl::inputListChanged() const
{
    const auto available = deviceSeam->inputs();
    // The list counts as changed when the count differs, or when any available device lacks a
    // router with its identifier and name.
    if (available.size() != (int) routers.size())
        return true;
    for (const auto& device : available)
        if (std::none_of (routers.begin(), routers.end(), [&] (const RouterEntry& e) {
                return e.identifier == device.identifier && e.name == device.name && e.router != nullptr;
            }))
            return true;
    return false;
}

void MidiControl::syncMidiInputRouters() { syncRouters (false); }

void MidiControl::syncRouters (bool logChanges)
{
    // Without routing support nothing changes, and the look time stays as it was.
    if (! deviceSeam->canRoute())
        return;
    // Restarts the poll interval, so serviceMessageThread does not look again straight after this.
    lastInputListLook = juce::Time::getMillisecondCounter();
    const auto available = deviceSeam->inputs();
    auto isAvailable = [&available] (const juce::String& id) {
        for (const auto& d : available)
            if (d.identifier == id)
                return true;
        return false;
    };
    for (auto& entry : routers)
        if (entry.router != nullptr && ! isAvailable (entry.identifier))
        {
            // Once the callback is removed no message of the device is on its way, so the request to end
            // what it held comes after all of them. Its hand-over stays until that is done.
            deviceSeam->removeInputCallback (entry.identifier, entry.router.get());
            // The shared hand-over outlives the router; it joins leavingHandOvers only when the
            // release request was queued.
            auto handOver = entry.router->getHandOver();
            entry.router.reset();
            if (logChanges)
                logMidi ("input \"" + entry.name + "\" has gone; what it held is ended");
            if (requestRelease (*handOver, entry.name, true))
                leavingHandOvers.push_back (std::move (handOver));
        }
    // Entries whose device left are dropped only after the loop, so the loop above never erases
    // while iterating.
    std::erase_if (routers, [] (const RouterEntry& e) { return e.router == nullptr; });
    for (const auto& device : available)
    {
        auto it = std::find_if (routers.begin(), routers.end(), [&] (const RouterEntry& e) { return e.identifier == device.identifier; });
        if (it == routers.end())
            it = routers.insert (routers.end(), RouterEntry { device.name, device.identifier, nullptr });
        // The name is refreshed so that inputListChanged does not report a renamed device again.
        it->name = device.name;
        if (it->router == nullptr)
        {
            if (logChanges)
                logMidi ("input \"" + device.name + "\" has arrived");
            // Each new hand-over gets the next serial, the number that release requests carry to
            // name it.
            auto handOver = std::make_shared<MidiHandOver> (device.identifier, arrivalClock, ++handOverSerial);
            handOver->reserve();
            it->router = std::make_unique<MidiInputRouter> (*this, std::move (handOver));
            // The callback is added only once the router and its reserved hand-over exist.
            deviceSeam->addInputCallback (device.identifier, it->router.get());
        }
    }
    // Republished after every sync, even when nothing changed.
    publishHandOvers();
}

void MidiControl::removeMidiInputRouters()
{
    for (auto& entry : routers)
        if (entry.router != nullptr)
            deviceSeam->removeInputCallback (entry.identifier, entry.router.get());
    // Routers are destroyed only after all their callbacks are removed; hand-overs still waiting
    // are dropped without their releases.
    routers.clear();
    leavingHandOvers.clear();
    publishHandOvers();
}

void MidiControl::setMidiInputEnabled (const juce::String& device, bool enabled)
{
    if (! deviceSeam->canRoute())
        return;
    deviceSeam->setInputEnabled (device, enabled);
    // Released with inputStops true before the routers are synced.
    if (! enabled)
        endWhatTheInputHolds (device, true); // its releases will not come
    syncMidiInputRouters();
}

bool MidiControl::isMidiInputEnabled (const juce::String& device) const
{
    // Without routing support every input reports as disabled.
    return deviceSeam->canRoute() && deviceSeam->isInputEnabled (device);
}

int MidiControl::getMidiInputChannelOverride (const juce::String& device) const
{
    std::lock_guard<std::mutex> guard (mutex);
    const auto it = maps.channelOverrides.find (device);
    // 0 means no override, and stored values are clamped to 0..16 again on read.
    return it == maps.channelOverrides.end() ? 0 : juce::jlimit (0, 16, it->second);
}

void MidiControl::setMidiInputChannelOverride (const juce::String& device, int channel)
{
    const int c = juce::jlimit (0, 16, channel);
    {
        std::lock_guard<std::mutex> guard (mutex);
        // A channel of 0, or below 0 before clamping, removes the override.
        if (c > 0)
            maps.channelOverrides[device] = c;
        else
            maps.channelOverrides.erase (device);
    }
    // Marked dirty but not saved, unlike the split and curve setters.
    host.markSettingsDirty();
}

bool MidiControl::isSplitEnabledForDevice (const juce::String& device) const
{
    std::lock_guard<std::mutex> guard (mutex);
    return maps.splitDevices.count (device) > 0;
}

void MidiControl::setSplitEnabledForDevice (const juce::String& device, bool on)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard (mutex);
        // changed is false when the device was already in the set, or already absent from it.
        changed = on ? maps.splitDevices.insert (device).second : maps.splitDevices.erase (device) > 0;
        anySplit.store (! maps.splitDevices.empty());
    }
    host.markSettingsDirty();
    if (changed)
    {
        // Only a real change ends what the device holds, refreshes LEDs and saves; the dirty mark
        // comes either way.
        midiPanic (device);
        host.requestLedRefresh();
        host.saveSettings();
    }
}

std::pair<int, int> MidiControl::getSplitOutputChannels (const juce::String& device) const
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        if (const auto it = maps.splitOutputChannels.find (device); it != maps.splitOutputChannels.end())
            return it->second;
    }
    // With no per-device entry, the global channels are returned, piano first.
    return { splitPianoChannel.load(), splitBassChannel.load() };
}

void MidiControl::setSplitOutputChannels (const juce::String& device, int piano, int bass)
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        // Both channels are clamped to 1..16, and the pair is stored piano first, the order
        // getSplitOutputChannels returns.
        maps.splitOutputChannels[device] = { juce::jlimit (1, 16, piano), juce::jlimit (1, 16, bass) };
    }
    host.markSettingsDirty();
    host.saveSettings();
}

namespace
{
template <typename Save>
void exchangeClamped (std::atomic<int>& field, int value, int low, int high, Save&& save)
{
    // Saves only when the clamped value differs from the old one. With splitPoint at 60, a call
    // with 200 stores 127 and saves; a later call with 130 stores 127 again and does not save.
    if (field.exchange (juce::jlimit (low, high, value)) != juce::jlimit (low, high, value))
        save();
}
} // namespace

void MidiControl::setSplitPoint (int note) { exchangeClamped (splitPoint, note, 0, 127, [this] { host.saveSettings(); }); }
void MidiControl::setSplitBassTranspose (int n) { exchangeClamped (bassTranspose, n, -48, 48, [this] { host.saveSettings(); }); }
void MidiControl::setSplitPianoTranspose (int n) { exchangeClamped (pianoTranspose, n, -48, 48, [this] { host.saveSettings(); }); }

VelocityCurve MidiControl::lookupVelocityCurve (const juce::String& device) const
{
    std::lock_guard<std::mutex> guard (mutex);
    const auto it = maps.curves.find (device);
    return it == maps.curves.end() ? VelocityCurve {} : it->second;
}

bool MidiControl::setVelocityCurve (const juce::String& device, const std::array<float, 4>& x, const std::array<float, 4>& y)
{
    // All eight values must be finite; a NaN or an infinity refuses the whole curve and stores
    // nothing.
    for (size_t i = 0; i < 4; ++i)
        if (! std::isfinite (x[i]) || ! std::isfinite (y[i]))
        {
            logMidi ("velocity curve for \"" + device + "\" refused: a value is not a finite number");
            return false;
        }
    {
        std::lock_guard<std::mutex> guard (mutex);
        // A curve is stored for the device even while that device's curve is switched off.
        maps.curves[device] = VelocityCurve { x, y };
    }
    host.markSettingsDirty();
    host.saveSettings();
    return true;
}

bool MidiControl::isVelocityCurveEnabled (const juce::String& device) const
{
    std::lock_guard<std::mutex> guard (mutex);
    const auto it = maps.curveEnabled.find (device);
    return it != maps.curveEnabled.end() && it->second;
}

void MidiControl::setVelocityCurveEnabled (const juce::String& device, bool on)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard (mutex);
        // emplace adds false for a new device, so switching a new device off counts as no change
        // and saves nothing.
        auto [it, inserted] = maps.curveEnabled.emplace (device, false);
        changed = it->second != on;
        it->second = on;
    }
    if (changed)
        host.saveSettings();
}

SplitSettings MidiControl::makeSplitSettings (const juce::String& device) const
{
    SplitSettings s;
    s.enabled = true;
    s.splitPoint = getSplitPoint();
    // enabled true and channelFilter 0 are set for every device; the curve stays at its default
    // unless it is enabled.
    s.channelFilter = 0;
    s.bassTranspose = getSplitBassTranspose();
    s.pianoTranspose = getSplitPianoTranspose();
    std::tie (s.pianoChannel, s.bassChannel) = getSplitOutputChannels (device);
    if (isVelocityCurveEnabled (device))
        s.curve = lookupVelocityCurve (device);
    return s;
}

void MidiControl::midiPanic (const juce::String& releasingDevice)
{
    endWhatTheInputHolds (releasingDevice, false);
}

void MidiControl::endWhatTheInputHolds (const juce::String& device, bool inputStops)
{
    for (auto& entry : routers)
        if (entry.router != nullptr && entry.identifier == device)
        {
            entry.router->heldEnded();
            // A router that read the old state may not have handed its message over yet; the releases
            // must come after that message, or a note it started would be left sounding.
            passage.waitForEarlierRouters();
            requestRelease (*entry.router->getHandOver(), entry.name, inputStops);
        }
}

bool MidiControl::requestRelease (MidiHandOver& handOver, const juce::String& deviceName, bool inputStops)
{
    // Handed over as the hand-over's serial and whether its input stops: the audio thread ends what
    // that input holds where the request arrived among the inputs' messages, in a block with room for
    // all of it.
    const uint32_t serial = handOver.getSerial();
    // Five bytes: the serial's four bytes in the machine's own byte order, then 1 when the input
    // stops, otherwise 0.
    juce::uint8 bytes[sizeof (serial) + 1];
    std::memcpy (bytes, &serial, sizeof (serial));
    bytes[sizeof (serial)] = inputStops ? 1 : 0;
    // When switchRequests has no room, the request is lost, releaseAsked is not called and the
    // caller keeps no waiting hand-over.
    if (! switchRequests->appendRequest (bytes, (int) sizeof (bytes)))
    {
        logMidi ("the notes and pedals that \"" + deviceName + "\" holds are not ended: too many requests waiting for the audio device");
        return false;
    }
    handOver.releaseAsked();
    return true;
}

// ---- LED outputs ----------------------------------------------------------------------------------------------

bool MidiControl::isMidiOutputSelected (const juce::String& device) const
{
    std::lock_guard<std::mutex> guard (mutex);
    return ledOutputDevices.contains (device);
}

void MidiControl::setMidiOutputSelected (const juce::String& device, bool on)
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        // addIfNotAlreadyThere keeps each output listed only once.
        if (on)
            ledOutputDevices.addIfNotAlreadyThere (device);
        else
            ledOutputDevices.removeString (device);
    }
    host.markSettingsDirty();
    host.syncMidiOutputs();
}

juce::String MidiControl::getOutputPairOverride (const juce::String& input) const
{
    std::lock_guard<std::mutex> guard (mutex);
    const auto it = outputPairOverrides.find (input);
    return it == outputPairOverrides.end() ? juce::String() : it->second;
}

void MidiControl::setOutputPairOverride (const juce::String& input, const juce::String& output)
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        // An empty output removes the override; "__none__" is stored like any other name.
        if (output.isNotEmpty())
            outputPairOverrides[input] = output;
        else
            outputPairOverrides.erase (input);
    }
    host.markSettingsDirty();
    host.saveSettings();
    host.requestLedRefresh();
}

// ---- modifiers ------------------------------------------------------------------------------------------------

void MidiControl::addMidiModifier (const MidiModifier& modifier)
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        // Modifiers are appended without any duplicate test.
        modifiers.push_back (modifier);
        publishModifiersLocked();
    }
    host.markSettingsDirty();
}

void MidiControl::removeMidiModifier (int index)
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        // An index out of range returns before the dirty mark is set.
        if (index < 0 || index >= (int) modifiers.size())
            return;
        modifiers.erase (modifiers.begin() + index);
        publishModifiersLocked();
    }
    host.markSettingsDirty();
}

void MidiControl::replaceMidiModifier (int index, const MidiModifier& modifier)
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        if (index < 0 || index >= (int) modifiers.size())
            return;
        modifiers[(size_t) index] = modifier;
        publishModifiersLocked();
    }
    host.markSettingsDirty();
}

MidiModifierList MidiControl::getMidiModifiers() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return modifiers;
}

void MidiControl::serviceLearnedModifier()
{
    // The acquire load means learnedModifier is read only after the flag shows it is set.
    if (! learnedModifierPending.load (std::memory_order_acquire))
        return;
    const auto modifier = learnedModifier;
    // The flag is cleared only after the copy is taken, and then the modifier is added through the
    // usual locked path.
    learnedModifierPending.store (false, std::memory_order_release);
    addMidiModifier (modifier);
}

// ---- the audio block ------------------------------------------------------------------------------------------

void MidiControl::prepare()
{
    // Gives each per-block buffer its room up front: the instrument and control work buffers, the
    // control input and release buffers, and every hand-over, switchRequests included.
    instrumentCollect.ensureSize (instrumentBytesPerBlock);
    instrumentMidi.ensureSize (instrumentBytesPerBlock);
    controlWork.ensureSize (controlBytesPerBlock);
    controlInput.ensureSize (MidiHandOver::heldBytes);
    controlReleases.ensureSize (MidiHandOver::heldBytes);
    switchRequests->reserve();
    for (auto& entry : routers)
        if (entry.router != nullptr)
            entry.router->getHandOver()->reserve();
}
} // namespace korvalune
