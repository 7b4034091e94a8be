/*
 * Builds the default strip records and values, copies strip settings between the plain
 * MixerStripValues form and the per-field atomics, and runs the strip bank's count, id, save and
 * settings-file logic. The message thread adds and removes strips, ordering each entry's writes
 * against the release-stored count so the audio thread, which reads the count with acquire, never
 * works on a half-changed entry. Setters save only when an atomic exchange reports a changed
 * value. Applying the settings file writes ids, names and clamped values directly, then renumbers
 * the next id, and requests no save.
 */
#include "engine/MixerStrips.h"
#include "base/TimestampedLog.h"

namespace korvalune
{
// Only slot 0 is monitored and sent to the loop; index 2, for example, gives id 3, name "Strip 3",
// and both flags false.
MixerStripRecord makeDefaultStripRecord (int index)
{
    MixerStripRecord s;
    s.id = index + 1;
    s.name = "Strip " + juce::String (index + 1);
    s.inputEnabled = index == 0;
    s.sendLoop = index == 0;
    return s;
}

std::array<MixerStripRecord, MixerSettings::maxStrips> MixerSettings::makeDefaultStrips()
{
    std::array<MixerStripRecord, maxStrips> strips;
    for (int i = 0; i < maxStrips; ++i)
        strips[(size_t) i] = makeDefaultStripRecord (i);
    return strips;
}

MixerStripValues MixerStripValues::forAddedStrip (int32_t id) noexcept
{
    MixerStripValues v;
    v.id = id;
    return v;
}

MixerStripValues MixerStripValues::atConstruction (int index) noexcept
{
    auto v = forAddedStrip (index + 1);
    v.inputEnabled = (index == 0);
    v.sendLoop = (index == 0);
    return v;
}

// For example, id 0 with fallbackId 5 becomes 5, a NaN monitor level becomes 0, and a strip with
// both liveWhilePlaying and sendLoop on keeps only liveWhilePlaying.
MixerStripValues MixerStripValues::clamped (int32_t fallbackId) const noexcept
{
    auto v = *this;
    if (v.id < 1)
        v.id = fallbackId;
    v.inputSelect = stripclamp::inputSelect (v.inputSelect);
    v.monitorLevel = stripclamp::monitorLevel (v.monitorLevel);
    v.modDepth = stripclamp::modDepth (v.modDepth);
    v.modReleaseMs = stripclamp::modReleaseMs (v.modReleaseMs);
    v.modFilterHz = stripclamp::modFilterHz (v.modFilterHz);
    v.modPhaseMs = stripclamp::modPhaseMs (v.modPhaseMs);
    if (v.liveWhilePlaying)
        v.sendLoop = false;
    return v;
}

// Each field is loaded on its own with relaxed order, so the copy is not a single snapshot: a
// store running at the same time can leave some fields old and others new.
MixerStripValues MixerStripSettings::load() const noexcept
{
    MixerStripValues v;
    v.id = id.load (std::memory_order_relaxed);
    v.inputEnabled = inputEnabled.load (std::memory_order_relaxed);
    v.inputMono = inputMono.load (std::memory_order_relaxed);
    v.inputSelect = inputSelect.load (std::memory_order_relaxed);
    v.sendLive = sendLive.load (std::memory_order_relaxed);
    v.sendLoop = sendLoop.load (std::memory_order_relaxed);
    v.liveWhilePlaying = liveWhilePlaying.load (std::memory_order_relaxed);
    v.monitorLevel = monitorLevel.load (std::memory_order_relaxed);
    v.modEnabled = modEnabled.load (std::memory_order_relaxed);
    v.modDepth = modDepth.load (std::memory_order_relaxed);
    v.modReleaseMs = modReleaseMs.load (std::memory_order_relaxed);
    v.modFilterHz = modFilterHz.load (std::memory_order_relaxed);
    v.modPhaseMs = modPhaseMs.load (std::memory_order_relaxed);
    v.midiChannelMask = midiChannelMask.load (std::memory_order_relaxed);
    return v;
}

void MixerStripSettings::store (const MixerStripValues& v) noexcept
{
    id.store (v.id);
    inputEnabled.store (v.inputEnabled);
    inputMono.store (v.inputMono);
    inputSelect.store (v.inputSelect);
    sendLive.store (v.sendLive);
    sendLoop.store (v.sendLoop);
    liveWhilePlaying.store (v.liveWhilePlaying);
    monitorLevel.store (v.monitorLevel);
    modEnabled.store (v.modEnabled);
    modDepth.store (v.modDepth);
    modReleaseMs.store (v.modReleaseMs);
    modFilterHz.store (v.modFilterHz);
    modPhaseMs.store (v.modPhaseMs);
    midiChannelMask.store (v.midiChannelMask);
}

MixerStripBank::MixerStripBank()
{
    resetToConstructionDefaults();
}

// All 8 entries are reset, not just the 3 counted ones, so the hidden entries carry ids 4..8. The
// first addStrip writes slot 3 with id 4, the value nextId holds here.
void MixerStripBank::resetToConstructionDefaults()
{
    for (int i = 0; i < maxMixerStrips; ++i)
    {
        strips[(size_t) i].store (MixerStripValues::atConstruction (i));
        names[(size_t) i] = "Strip " + juce::String (i + 1);
    }
    stripCount.store (3, std::memory_order_release);
    nextId.store (4);
}

int MixerStripBank::addStrip()
{
    // Example: with count 3 and nextId 4, this returns index 3 with id 4 and name "Strip 4".
    // nextId becomes 5 and the published count becomes 4.
    const int oldCount = count();
    if (oldCount >= maxMixerStrips)
        return -1;
    const int index = oldCount;
    const int32_t newId = nextId.fetch_add (1);
    strips[(size_t) index].store (MixerStripValues::forAddedStrip (newId));
    names[(size_t) index] = "Strip " + juce::String (oldCount + 1);
    // Publish last: the audio thread must never see the new count with the entry's old settings.
    stripCount.store (oldCount + 1, std::memory_order_release);
    return index;
}

int MixerStripBank::removeLastStrip()
{
    // The entry is reset after the lower count is stored. It keeps its id, but a later addStrip
    // gives the slot a fresh id from nextId. The name is left as it was.
    const int oldCount = count();
    if (oldCount <= 1)
        return -1;
    const int index = oldCount - 1;
    stripCount.store (index, std::memory_order_release);
    const int32_t keptId = strips[(size_t) index].id.load();
    strips[(size_t) index].store (MixerStripValues::forAddedStrip (keptId));
    return index;
}

void MixerStripBank::renumberNextIdFromEntries() noexcept
{
    // Scans all 8 entries, including those beyond the count, so an id held by a hidden entry is
    // never handed out again. Ids 1, 2, 3 and 9, for example, give next id 10.
    int32_t largest = 0;
    for (const auto& s : strips)
        largest = juce::jmax (largest, s.id.load());
    nextId.store (largest + 1);
}

// ---- changes made by the user ----

void MixerStripBank::saveAfterChange()
{
    // The count is raised before the hook runs, so tests can see the request even if the hook does
    // nothing.
    saveRequests.fetch_add (1);
    saveHooks.now();
}

void MixerStripBank::setStripSendLoop (unsigned int s, bool v)
{
    auto& entry = strip (s);
    // Switch the other mode off first; a block may still read both on once, which the input stage copes with.
    const bool liveChanged = v && entry.liveWhilePlaying.exchange (false);
    const bool loopChanged = entry.sendLoop.exchange (v) != v;
    if (liveChanged || loopChanged)
        saveAfterChange();
}

void MixerStripBank::setStripLiveWhilePlaying (unsigned int s, bool v)
{
    auto& entry = strip (s);
    const bool loopChanged = v && entry.sendLoop.exchange (false);
    const bool liveChanged = entry.liveWhilePlaying.exchange (v) != v;
    if (liveChanged || loopChanged)
        saveAfterChange();
}

void MixerStripBank::setStripMonitorLevelFromMidi (unsigned int s, float v) noexcept
{
    // The exchange compares against the clamped level, so a MIDI value that clamps to the stored
    // level asks for no save. This path calls saveHooks.later() directly and does not raise
    // saveRequests.
    const float level = stripclamp::monitorLevel (v);
    if (strip (s).monitorLevel.exchange (level) != level)
        saveHooks.later();
}

// ---- the settings file ----

void MixerStripBank::applyInputSettings (const InputSettings& input) noexcept
{
    inputGain.store (stripclamp::inputGain (input.gain));
    rawInputMonitor.store (input.rawMonitor);
}

void MixerStripBank::gatherInputSettings (InputSettings& input) const noexcept
{
    input.gain = stripclamp::inputGain (inputGain.load());
    input.rawMonitor = rawInputMonitor.load();
}

void MixerStripBank::applyMixerSettings (const MixerSettings& mixer)
{
    // Each step of the load appends a line to the identity log, in the order ids and names, then
    // values.
    const auto logStep = [] (const char* text) { appendTimestampedLog ("korvalune_identity.log", text); };
    setCount (mixer.stripCount);

    logStep (" identity mixer names");
    for (int i = 0; i < MixerSettings::maxStrips; ++i)
    {
        const auto& stored = mixer.strips[(size_t) i];
        // Ids are stored before renumberNextIdFromEntries runs, so the next id follows the loaded
        // ids rather than the previous ones.
        strips[(size_t) i].id.store (stored.id < 1 ? i + 1 : stored.id);
        setName (i, stored.name.isEmpty() ? "Strip " + juce::String (i + 1) : stored.name);
    }
    renumberNextIdFromEntries();

    logStep (" identity mixer ids done");
    // Works on a copy, so the caller's settings stay unchanged while the live mode wins over the
    // loop send.
    auto records = mixer.strips;
    for (auto& r : records)
        if (r.liveWhilePlaying)
            r.sendLoop = false;

    logStep (" identity mixer values");
    for (int i = 0; i < MixerSettings::maxStrips; ++i)
    {
        const auto& r = records[(size_t) i];
        MixerStripValues v;
        v.id = strips[(size_t) i].id.load();
        v.inputEnabled = r.inputEnabled;
        v.inputMono = r.inputMono;
        v.inputSelect = r.inputSelect;
        v.sendLive = r.sendLive;
        v.sendLoop = r.sendLoop;
        v.liveWhilePlaying = r.liveWhilePlaying;
        v.monitorLevel = r.monitorLevel;
        v.modEnabled = r.modEnabled;
        v.modDepth = r.modDepth;
        v.modReleaseMs = r.modReleaseMs;
        v.modFilterHz = r.modFilterHz;
        v.modPhaseMs = r.modPhaseMs;
        v.midiChannelMask = r.midiChannelMask;
        strips[(size_t) i].store (v.clamped (i + 1));
    }
}

void MixerStripBank::gatherMixerSettings (MixerSettings& mixer) const
{
    // Writes all 8 entries, including those beyond the count, so hidden strips' settings survive a
    // save and load.
    mixer.stripCount = count();
    for (int i = 0; i < MixerSettings::maxStrips; ++i)
    {
        const auto v = strips[(size_t) i].load();
        auto& r = mixer.strips[(size_t) i];
        r.id = v.id;
        r.name = name (i);
        r.inputEnabled = v.inputEnabled;
        r.inputMono = v.inputMono;
        r.inputSelect = v.inputSelect;
        r.sendLive = v.sendLive;
        r.sendLoop = v.sendLoop;
        r.monitorLevel = v.monitorLevel;
        r.liveWhilePlaying = v.liveWhilePlaying;
        r.modEnabled = v.modEnabled;
        r.modDepth = v.modDepth;
        r.modReleaseMs = v.modReleaseMs;
        r.modFilterHz = v.modFilterHz;
        r.modPhaseMs = v.modPhaseMs;
        r.midiChannelMask = v.midiChannelMask;
    }
}
} // namespace korvalune
