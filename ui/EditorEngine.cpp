/*
 * Gives the editor one facade over the processor. Most methods pass a call straight to one of the
 * processor's parts (session transport, drums, MIDI control, identity and session join, roster,
 * cyclic session and engine), so UI code depends only on this class. A few copy processor types
 * into the editor's own structs, join two status sources into one line, or cache data built from
 * the processor's. The only state kept besides the processor reference is the cyclic preset info
 * cache and the list it was built for.
 */
#include "ui/EditorEngine.h"
#include "base/HostServices.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "ui/LedColorPicker.h"
#include "net/session/SessionSyncTypes.h"

// Operations marked "unwired" return a neutral value until the processor offers the accessor; each
// names the accessor it is meant to call.
namespace korvalune
{
// Keeps a reference only, so the processor must outlive this engine.
EditorEngine::EditorEngine (RaduzOruvAdiduzProcessor& p) : processor (p) {}

// Transport and take cycle.
void EditorEngine::sendStart() { processor.sendStart(); }
void EditorEngine::sendStop() { processor.sendStop(); }
bool EditorEngine::isRunning() { return processor.isRunning(); }
juce::String EditorEngine::getModeName() { return processor.getModeName(); }
int64_t EditorEngine::getLoopNumber() { return processor.getLoopNumber(); }
// Copies field by field into the editor's LoopLinePlayback, so editor code never needs the
// processor's own playback info type.
LoopLinePlayback EditorEngine::getRemotePlaybackInfo()
{
    const auto info = processor.getRemotePlaybackInfo();
    LoopLinePlayback p;
    p.senderId = info.senderId;
    p.nickname = info.nickname;
    p.loopId = info.loopId;
    p.partIndex = info.partIndex;
    p.cyclePosition = info.cyclePosition;
    return p;
}
EditorEngine::DisplayPosition EditorEngine::getDisplayPosition()
{
    const auto p = processor.getDisplayPosition();
    // Positional braces follow DisplayPosition's member order: beat, bar, active, fraction widened
    // to double, beatsPerBar. Reordering that struct's members would put values into the wrong
    // fields without any error where types match.
    return { p.beat, p.bar, p.active, (double) p.fraction, p.beatsPerBar };
}
// Returns the overview by value, a fresh copy for each call.
std::vector<float> EditorEngine::getRemoteLoopOverview() { return processor.remoteLoops().getOverview(); }

// Session settings.
int EditorEngine::getBeatsPerBar() { return processor.sessionTransport().getBeatsPerBar(); }
// No range is checked here; each setter in this group passes the value unchanged to the session
// transport.
void EditorEngine::setBeatsPerBar (int v) { processor.sessionTransport().setBeatsPerBar (v); }
int EditorEngine::getRecordBars() { return processor.sessionTransport().getRecordBars(); }
void EditorEngine::setRecordBars (int v) { processor.sessionTransport().setRecordBars (v); }
int EditorEngine::getPlayLoops() { return processor.sessionTransport().getPlayLoops(); }
void EditorEngine::setPlayLoops (int v) { processor.sessionTransport().setPlayLoops (v); }
double EditorEngine::getTempo() { return processor.sessionTransport().getTempo(); }
void EditorEngine::setTempo (double bpm) { processor.sessionTransport().setTempo (bpm); }
// Read only: the engine has no setter for the snapped state.
bool EditorEngine::isTempoSnapped() { return processor.sessionTransport().isTempoSnapped(); }
int EditorEngine::getCountInBeats() { return processor.sessionTransport().getCountInBeats(); }
void EditorEngine::setCountInBeats (int v) { processor.sessionTransport().setCountInBeats (v); }
bool EditorEngine::isRemoteDuringRecord() { return processor.sessionTransport().isRemoteDuringRecord(); }
void EditorEngine::setRemoteDuringRecord (bool on) { processor.sessionTransport().setRemoteDuringRecord (on); }
int EditorEngine::getAppliedSessionStateCount() { return processor.sessionTransport().getAppliedSessionStateCount(); }

// Click, tap, live monitor, LED demo.
bool EditorEngine::isClickEnabled() { return processor.sessionTransport().isClickEnabled(); }
void EditorEngine::setClickEnabled (bool on) { processor.sessionTransport().setClickEnabled (on); }
float EditorEngine::getClickVolume() { return processor.sessionTransport().getClickVolume(); }
// The volume travels as a float gain, passed through as given.
void EditorEngine::setClickVolume (float gain) { processor.sessionTransport().setClickVolume (gain); }
// Each tap goes straight to the processor's tap tempo control; the engine counts nothing itself.
void EditorEngine::handleTapTempo() { processor.tapTempoControl().handleTapTempo(); }
bool EditorEngine::isLiveMonitorEnabled() { return processor.liveAudio().isLiveMonitorEnabled(); }
void EditorEngine::setLiveMonitorEnabled (bool on) { processor.liveAudio().setLiveMonitorEnabled (on); }
int EditorEngine::getLiveMonitorChunkMs() { return processor.liveAudio().getLiveMonitorChunkMs(); }
void EditorEngine::setLiveMonitorChunkMs (int ms) { processor.liveAudio().setLiveMonitorChunkMs (ms); }
void EditorEngine::startLedDemo() { processor.ledFeedback().startLedDemo(); }

// Drums.
bool EditorEngine::isDrumEnabled() { return processor.drums().isDrumEnabled(); }
void EditorEngine::setDrumEnabled (bool on) { processor.drums().setDrumEnabled (on); }
// The name getters below are only as full as the drum library the processor has loaded.
bool EditorEngine::isDrumLibraryLoaded() { return processor.drums().isDrumLibraryLoaded(); }
juce::StringArray EditorEngine::getDrumStyleNames() { return processor.drums().getDrumStyleNames(); }
// Names come for the style (and groove) passed in, not for the current selection, so a caller can
// list any style's grooves.
juce::StringArray EditorEngine::getDrumGrooveNames (int style) { return processor.drums().getDrumGrooveNames (style); }
juce::StringArray EditorEngine::getDrumPatternNames (int style, int groove) { return processor.drums().getDrumPatternNames (style, groove); }
int EditorEngine::getDrumStyleIndex() { return processor.drums().getDrumStyleIndex(); }
int EditorEngine::getDrumGrooveIndex() { return processor.drums().getDrumGrooveIndex(); }
int EditorEngine::getDrumPatternIndex() { return processor.drums().getDrumPatternIndex(); }
// The set calls take an absolute index; the step calls below take a relative delta that the drums
// part applies.
void EditorEngine::setDrumStyleIndex (int index) { processor.drums().setDrumStyleIndex (index); }
void EditorEngine::setDrumGrooveIndex (int index) { processor.drums().setDrumGrooveIndex (index); }
void EditorEngine::setDrumPatternIndex (int index) { processor.drums().setDrumPatternIndex (index); }
void EditorEngine::stepDrumStyle (int delta) { processor.drums().stepDrumStyle (delta); }
void EditorEngine::stepDrumGroove (int delta) { processor.drums().stepDrumGroove (delta); }
void EditorEngine::stepDrumPattern (int delta) { processor.drums().stepDrumPattern (delta); }

// Song sections and fills.
ArrangementSnapshot EditorEngine::getArrangementState() { return processor.drums().getArrangementState(); }
bool EditorEngine::getArrangementFillQuantized() { return processor.drums().getArrangementFillQuantized(); }
void EditorEngine::setArrangementFillQuantized (bool on) { processor.drums().setArrangementFillQuantized (on); }
bool EditorEngine::getArrangementFillTriggerAtBeatFive() { return processor.drums().getArrangementFillTriggerAtBeatFive(); }
void EditorEngine::setArrangementFillTriggerAtBeatFive (bool on) { processor.drums().setArrangementFillTriggerAtBeatFive (on); }
// Unlike the other arrangement calls, queueing goes to the processor itself rather than to
// drums(). The result is the processor's answer.
bool EditorEngine::queueArrangementSection (int type, bool quantized) { return processor.queueArrangementSection (type, quantized); }

// MIDI learn.
juce::String EditorEngine::describeBindings (int target) { return processor.midiControl().describeBindings (target); }
// A target is the int the MIDI control part uses to name a learnable control; the engine passes it
// through unchecked.
void EditorEngine::startMidiLearn (int target) { processor.midiControl().startMidiLearn (target); }
void EditorEngine::clearMidiBindings (int target) { processor.midiControl().clearMidiBindings (target); }
void EditorEngine::setBindingLedColor (int target, int strip, int slot, int value)
{
    processor.midiControl().setBindingLedColor (target, strip, slot, value);
}
// The off colour is set apart from the on colour, with the same target, strip and slot addressing.
void EditorEngine::setBindingLedColorOff (int target, int strip, int slot, int value)
{
    processor.midiControl().setBindingLedColorOff (target, strip, slot, value);
}

// Strip- and slot-level bindings are addressed by target, strip and slot in that order in every
// call below.
juce::String EditorEngine::describeStripBindings (int t, int strip) { return processor.midiControl().describeStripBindings (t, strip); }
juce::String EditorEngine::describeSlotBindings (int t, int strip, int slot)
{
    return processor.midiControl().describeSlotBindings (t, strip, slot);
}
juce::String EditorEngine::describeSplitToggleBindings (const juce::String& device)
{
    return processor.midiControl().describeSplitToggleBindings (device);
}
void EditorEngine::startSlotMidiLearn (int t, int strip, int slot) { processor.midiControl().startSlotMidiLearn (t, strip, slot); }
void EditorEngine::clearStripMidiBindings (int t, int strip) { processor.midiControl().clearStripMidiBindings (t, strip); }
void EditorEngine::clearSlotMidiBindings (int t, int strip, int slot) { processor.midiControl().clearSlotMidiBindings (t, strip, slot); }
void EditorEngine::setLearnTargetDeviceId (const juce::String& device) { processor.midiControl().setLearnTargetDeviceId (device); }
// Returns the pair exactly as the MIDI control part gives it.
std::pair<int, int> EditorEngine::getBindingLedColors (int t, int strip, int slot)
{
    return processor.midiControl().getBindingLedColors (t, strip, slot);
}
int EditorEngine::getBindingLedClass (int t, int strip, int slot) { return processor.midiControl().getBindingLedClass (t, strip, slot); }
void EditorEngine::showLedColorPicker (juce::Component* anchor, int target, bool offColour, int paletteClass,
                                       int currentValue, int strip, int slot)
{
    // The picker gets the processor directly, not this engine, together with the anchor to place
    // it by.
    LedColorPicker::show (processor, anchor, target, offColour, paletteClass, currentValue, strip, slot);
}
// The strip count comes from the mixer strip bank, not from the MIDI control part.
int EditorEngine::getStripCount() { return processor.mixerStripBank().count(); }

// MIDI devices.
juce::Array<juce::MidiDeviceInfo> EditorEngine::listMidiInputs() { return processor.midiControl().listMidiInputs(); }
juce::Array<juce::MidiDeviceInfo> EditorEngine::listMidiOutputs() { return processor.midiControl().listMidiOutputs(); }
bool EditorEngine::isMidiInputEnabled (const juce::String& d) { return processor.midiControl().isMidiInputEnabled (d); }
void EditorEngine::setMidiInputEnabled (const juce::String& d, bool on) { processor.midiControl().setMidiInputEnabled (d, on); }
bool EditorEngine::isMidiOutputSelected (const juce::String& d) { return processor.midiControl().isMidiOutputSelected (d); }
void EditorEngine::setMidiOutputSelected (const juce::String& d, bool on) { processor.midiControl().setMidiOutputSelected (d, on); }
// Overrides are keyed by the input device and name the output it pairs with.
juce::String EditorEngine::getOutputPairOverride (const juce::String& input) { return processor.midiControl().getOutputPairOverride (input); }
void EditorEngine::setOutputPairOverride (const juce::String& input, const juce::String& output)
{
    processor.midiControl().setOutputPairOverride (input, output);
}

// MIDI modifiers.
MidiModifierList EditorEngine::getMidiModifiers() { return processor.midiControl().getMidiModifiers(); }
// Indices are passed unchanged and refer to positions in the processor's modifier list.
void EditorEngine::removeMidiModifier (int index) { processor.midiControl().removeMidiModifier (index); }
void EditorEngine::replaceMidiModifier (int index, const MidiModifier& m) { processor.midiControl().replaceMidiModifier (index, m); }
// Learning a modifier is started here and polled through isLearningModifier().
void EditorEngine::startModifierLearn() { processor.midiControl().startModifierLearn(); }
bool EditorEngine::isLearningModifier() { return processor.midiControl().isLearningModifier(); }

// One input's settings.
int EditorEngine::getMidiInputChannelOverride (const juce::String& d) { return processor.midiControl().getMidiInputChannelOverride (d); }
void EditorEngine::setMidiInputChannelOverride (const juce::String& d, int c) { processor.midiControl().setMidiInputChannelOverride (d, c); }
bool EditorEngine::isSplitEnabledForDevice (const juce::String& d) { return processor.midiControl().isSplitEnabledForDevice (d); }
void EditorEngine::setSplitEnabledForDevice (const juce::String& d, bool on) { processor.midiControl().setSplitEnabledForDevice (d, on); }
std::pair<int, int> EditorEngine::getSplitOutputChannels (const juce::String& d) { return processor.midiControl().getSplitOutputChannels (d); }
// The setter takes the upper channel first, then the lower.
void EditorEngine::setSplitOutputChannels (const juce::String& d, int upper, int lower)
{
    processor.midiControl().setSplitOutputChannels (d, upper, lower);
}
// Split point and transposes take no device key, unlike the per-device split switch above.
int EditorEngine::getSplitPoint() { return processor.midiControl().getSplitPoint(); }
void EditorEngine::setSplitPoint (int note) { processor.midiControl().setSplitPoint (note); }
int EditorEngine::getSplitPianoTranspose() { return processor.midiControl().getSplitPianoTranspose(); }
void EditorEngine::setSplitPianoTranspose (int n) { processor.midiControl().setSplitPianoTranspose (n); }
int EditorEngine::getSplitBassTranspose() { return processor.midiControl().getSplitBassTranspose(); }
void EditorEngine::setSplitBassTranspose (int n) { processor.midiControl().setSplitBassTranspose (n); }
bool EditorEngine::isVelocityCurveEnabled (const juce::String& d) { return processor.midiControl().isVelocityCurveEnabled (d); }
void EditorEngine::setVelocityCurveEnabled (const juce::String& d, bool on) { processor.midiControl().setVelocityCurveEnabled (d, on); }
// The getter reads through lookupVelocityCurve rather than a get call of the same name.
VelocityCurve EditorEngine::getVelocityCurve (const juce::String& d) { return processor.midiControl().lookupVelocityCurve (d); }
// A curve is four x and four y points, passed as fixed arrays.
void EditorEngine::setVelocityCurve (const juce::String& d, const std::array<float, 4>& x, const std::array<float, 4>& y)
{
    processor.midiControl().setVelocityCurve (d, x, y);
}

// Connection, identity and roster.
juce::String EditorEngine::getPreferredServerUrl() { return processor.identity().getPreferredServerUrl(); }
// Preferred values are read from identity() but written through sessionJoin(), so a change shows
// up in the getter only once the session join part has stored it there.
void EditorEngine::setPreferredServerUrl (const juce::String& url) { processor.sessionJoin().setPreferredServerUrl (url); }
juce::String EditorEngine::getPreferredSessionId() { return processor.identity().getPreferredSessionId(); }
void EditorEngine::setPreferredSessionId (const juce::String& session) { processor.sessionJoin().setPreferredSessionId (session); }
void EditorEngine::connectToSession (const juce::String& url, const juce::String& session)
{
    // The session join part takes std::string, so both JUCE strings are converted here.
    processor.sessionJoin().connectToSession (url.toStdString(), session.toStdString());
}
void EditorEngine::reconnectToSession (const juce::String& url, const juce::String& session)
{
    processor.sessionJoin().reconnectToSession (url.toStdString(), session.toStdString());
}
// Connected, connecting and resuming are three separate queries; nothing here combines them.
bool EditorEngine::isConnected() { return processor.sessionJoin().isConnected(); }
bool EditorEngine::isConnecting() { return processor.sessionJoin().isConnecting(); }
bool EditorEngine::isResuming() { return processor.sessionJoin().isResuming(); }
juce::String EditorEngine::getConnectionStatusText() { return processor.sessionJoin().getConnectionStatusText(); }
juce::String EditorEngine::getNickname() { return processor.identity().getNickname(); }
void EditorEngine::setNickname (const juce::String& nickname) { processor.sessionJoin().setNickname (nickname); }
std::vector<PeerChunkRow> EditorEngine::getPeerChunkStats()
{
    std::vector<PeerChunkRow> rows;
    // Each roster entry becomes a PeerChunkRow through positional braces in the order senderId,
    // nickname, hi0, hi1, miss0, miss1, which must match PeerChunkRow's member order.
    for (const auto& s : processor.roster().getPeerChunkStats())
        rows.push_back ({ s.senderId, s.nickname, s.hi0, s.hi1, s.miss0, s.miss1 });
    return rows;
}
// Gains are kept per sender id on the processor itself, not on the roster.
float EditorEngine::getPeerGain (uint32_t senderId) { return processor.getPeerGain (senderId); }
void EditorEngine::setPeerGain (uint32_t senderId, float gain) { processor.setPeerGain (senderId, gain); }

// Status lines and settings file.
void EditorEngine::saveIfDirty() { processor.saveIfDirty(); }
juce::String EditorEngine::getAudioRestartText()
{
    // The audio line also says why a take stopped when a restart of the device stopped it.
    const auto note = processor.getTakeStoppedNote();
    const auto& watchdog = processor.audioWatchdog();
    // If no take stopped note is present, the line is the watchdog's text alone. With no restart
    // it becomes "Audio: " + note. With restarts the note is appended, e.g. a count of 2 gives the
    // watchdog text followed by ", " and the note.
    if (note.isEmpty())
        return watchdog.getAudioRestartText();
    return watchdog.getAudioRestartCount() == 0 ? "Audio: " + note : watchdog.getAudioRestartText() + ", " + note;
}
juce::String EditorEngine::getStuckNotesText() { return processor.diagnostics().stuckNoteTable().getText(); }

// Cyclic mode.
std::shared_ptr<const std::vector<CyclicPresetInfo>> EditorEngine::getCyclicPresetInfos()
{
    // Laying out every preset of a large list costs milliseconds; the list object changes only when it
    // is replaced, so the infos are rebuilt only then.
    auto list = getCyclicPresetList();
    // Lists are compared by pointer, not by content. Holding infosBuiltFor keeps the old list
    // alive, so a newly made list can never reuse its address and wrongly pass as unchanged.
    if (presetInfos == nullptr || list != infosBuiltFor)
    {
        auto infos = std::make_shared<std::vector<CyclicPresetInfo>>();
        // A null list still yields a non-null empty vector, which is cached against the null list,
        // so callers never receive null.
        if (list != nullptr)
        {
            infos->reserve (list->size());
            for (const auto& preset : *list)
                infos->push_back (makeCyclicPresetInfo (preset));
        }
        // The infos and the list they came from are replaced together, keeping the cache key
        // matched to its contents.
        presetInfos = std::move (infos);
        infosBuiltFor = std::move (list);
    }
    return presetInfos;
}
std::shared_ptr<const std::vector<CyclicPreset>> EditorEngine::getCyclicPresetList() { return processor.cyclicSession().getCyclicPresets(); }
// Cyclic reads mostly come from cyclicEngine(), while every write goes through cyclicSession(); a
// write may show in a read only once the session has passed it on.
juce::String EditorEngine::getCyclicPresetId() { return processor.cyclicEngine().getPresetId(); }
// The apply flag is passed through; the session decides what selecting without applying means.
bool EditorEngine::selectCyclicPreset (const juce::String& id, bool apply) { return processor.cyclicSession().selectCyclicPreset (id, apply); }
int EditorEngine::getCyclicCycleBars() { return processor.cyclicEngine().getCycleBars(); }
int EditorEngine::getCyclicSectionBars() { return processor.cyclicEngine().getSectionBars(); }
// This returns the requested chunk size, the value setCyclicChunkBars sets, not one derived from
// the cycle.
int EditorEngine::getCyclicChunkBars() { return processor.cyclicEngine().getRequestedChunkBars(); }
void EditorEngine::setCyclicChunkBars (int bars) { processor.cyclicSession().setCyclicChunkBars (bars); }
std::vector<juce::String> EditorEngine::getCyclicChords() { return processor.cyclicEngine().getChords(); }
// Participants are read from the session, not the engine, unlike the order and offsets.
std::vector<CyclicParticipant> EditorEngine::getCyclicParticipants() { return processor.cyclicSession().getCyclicParticipants(); }
std::vector<uint32_t> EditorEngine::getCyclicOrder() { return processor.cyclicEngine().getOrder(); }
void EditorEngine::setCyclicOrder (const std::vector<uint32_t>& ids) { processor.cyclicSession().setCyclicOrder (ids); }
std::vector<int32_t> EditorEngine::getCyclicOffsets() { return processor.cyclicEngine().getOffsets(); }
// An offset is addressed by position, as an index into the order, not by participant id.
void EditorEngine::setCyclicOffset (int position, int32_t bars) { processor.cyclicSession().setCyclicOffset (position, bars); }
// The slot snapshot is the engine's colour map from participant id to value; setCyclicSlots writes
// the same kind of data as a list of pairs.
std::unordered_map<uint32_t, uint32_t> EditorEngine::getCyclicSlotSnapshot() { return processor.cyclicEngine().getColourMap(); }
void EditorEngine::setCyclicSlots (const std::vector<std::pair<uint32_t, uint32_t>>& colours) { processor.cyclicSession().setCyclicSlots (colours); }
// Part statuses come as a snapshot copy from the cyclic session.
std::vector<PartStatus> EditorEngine::getPartStatusSnapshot() { return processor.cyclicSession().getPartStatusSnapshot(); }

juce::AudioDeviceManager* EditorEngine::getAudioDeviceManager()
{
    auto& provider = HostServices::audioDeviceManager();
    // If no audio device manager provider is installed this returns null, so every caller must
    // handle null.
    return provider ? provider() : nullptr;
}
} // namespace korvalune
