/*
 * MidiHost implements MidiControlHost by forwarding each request to the processor. It posts looper
 * actions, wakes the asynchronous update, reads and sets strip values, and reads the transport
 * value for a binding target. LED and settings work is passed on to the LED unit and the settings
 * file. makeMidiControl stores the host in midiHost, then builds MidiControl on it with the
 * current MIDI devices.
 */
#include "app/RaduzOruvAdiduzProcessor.h"

// The processor's side of MIDI control: what the MIDI unit may ask of the engine, and the steps of
// construction, preparation and the audio callback that hand over to it.

using namespace korvalune;

struct RaduzOruvAdiduzProcessor::MidiHost final : MidiControlHost
{
    explicit MidiHost (RaduzOruvAdiduzProcessor& p) : owner (p) {}

    // Returns false when the action FIFO is full, as the processor's postAction does.
    bool postAction (const LooperAction& action) noexcept override { return owner.postAction (action); }
    void triggerUpdate() noexcept override { owner.triggerAsyncUpdate(); }
    int stripCount() const noexcept override { return owner.mixerStrips.count(); }
    float stripModDepth (int strip) const noexcept override { return owner.mixerStrips.getStripModDepth ((unsigned int) strip); }
    float stripMonitorLevel (int strip) const noexcept override { return owner.mixerStrips.getStripMonitorLevel ((unsigned int) strip); }
    void setStripMonitorLevelFromMidi (int strip, float level) noexcept override
    {
        // Only this call clamps the strip, to 0..7, before the cast: -1 goes to strip 0 and 12 to
        // strip 7.
        owner.mixerStrips.setStripMonitorLevelFromMidi ((unsigned int) juce::jlimit (0, 7, strip), level);
    }
    double currentValue (int target) const noexcept override
    {
        // Any target other than these five transport values reads 0.0.
        switch (target)
        {
            case MidiBindingTarget::BeatsPerBar:  return owner.transportUnit.getBeatsPerBar();
            case MidiBindingTarget::RecordBars:   return owner.transportUnit.getRecordBars();
            case MidiBindingTarget::PlayLoops:    return owner.transportUnit.getPlayLoops();
            case MidiBindingTarget::Bpm:          return owner.transportUnit.getTempo();
            case MidiBindingTarget::CountInBeats: return owner.transportUnit.getCountInBeats();
            default:                              return 0.0;
        }
    }
    float clickGainCopy() const noexcept override { return owner.transportUnit.getClickVolumeForFeedback(); }
    void setClickGainCopy (float gain) noexcept override { owner.transportUnit.setClickVolumeForFeedback (gain); }
    void requestLedRefresh() noexcept override { owner.ledUnit->requestLedRefresh(); }
    // saveSettings writes the file at once, while markSettingsDirty only flags it for a later
    // saveIfDirty.
    void saveSettings() override { owner.saveIdentity(); }
    void markSettingsDirty() override { owner.markSettingsDirty(); }
    void rebuildBoundPadCache() override { owner.ledUnit->rebuildBoundPadCache(); }
    void syncMidiOutputs() override { owner.ledUnit->syncMidiOutputs(); }
    void switchOffBindingLeds (const std::vector<MidiBinding>& removed) override { owner.ledUnit->switchOffBindingLeds (removed); }

    RaduzOruvAdiduzProcessor& owner;
};

std::unique_ptr<MidiControl> RaduzOruvAdiduzProcessor::makeMidiControl()
{
    midiHost = std::make_unique<MidiHost> (*this);
    return std::make_unique<MidiControl> (*midiHost, MidiDevices::current());
}
