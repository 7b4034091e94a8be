#pragma once
#include "midi/ActionQueue.h"
#include "midi/MidiBinding.h"

#include <vector>

namespace korvalune
{
// What the MIDI control unit asks of the engine that owns it.
class MidiControlHost
{
public:
    virtual ~MidiControlHost() = default;

    // Audio thread.
    virtual bool postAction (const LooperAction& action) noexcept = 0;
    virtual void triggerUpdate() noexcept = 0; // the asynchronous update (a learned modifier waits)
    virtual int stripCount() const noexcept = 0;
    virtual float stripModDepth (int strip) const noexcept = 0;
    virtual float stripMonitorLevel (int strip) const noexcept = 0;
    virtual void setStripMonitorLevelFromMidi (int strip, float level) noexcept = 0;
    // The current value of target 17..21 (beats per bar, record bars, play loops, tempo, count-in).
    virtual double currentValue (int target) const noexcept = 0;
    // The click gain as last set (0..2), read and written by both threads.
    virtual float clickGainCopy() const noexcept = 0;
    virtual void setClickGainCopy (float gain) noexcept = 0;

    // Any thread.
    virtual void requestLedRefresh() noexcept = 0;

    // Message thread, never with the MIDI settings mutex held.
    virtual void saveSettings() = 0;
    virtual void markSettingsDirty() = 0;
    virtual void rebuildBoundPadCache() = 0;
    // The LED output selection changed: the open outputs follow it.
    virtual void syncMidiOutputs() = 0;
    // Bindings a clear removed: their LEDs go dark with the next LED frame.
    virtual void switchOffBindingLeds (const std::vector<MidiBinding>& removed) = 0;
};
} // namespace korvalune
