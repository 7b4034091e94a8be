#pragma once
#include "base/JuceIncludes.h"
#include "engine/ArrangementState.h"
#include "engine/DrumControl.h"
#include "engine/LatencyCalibration.h"
#include "engine/MixerStrips.h"
#include "engine/MonitorEqDesign.h"
#include "engine/SessionTransport.h"
#include "midi/KeyboardSplit.h"
#include "net/session/LiveSettings.h"
#include "net/session/PlayerIdentity.h"
#include "base/OutsideJson.h"
#include "settings/MidiSettings.h"

#include <array>
#include <cstdint>

namespace korvalune
{
// The content of "client_identity.json" as one value record, composed of the records that the units
// keep themselves (each declared beside its unit). Reading fills it with the defaults, then overwrites
// what the file gives, applying every load limit, so a record is always within range. The processor
// applies it to its units after a load and gathers it from them before a save.

struct IdentitySettings
{
    IdentityTexts identity;
    ClickSettings click;
    juce::String cyclicPresetId; // "cyclicPresetId"
    ArrangementSettings arrangement;
    MidiSettingsBlock midi;
    DrumSettings drums;
    SplitSettingsRecord split;
    LiveSettings live;
    SyncOffsetSettings sync;
    InputSettings input;
    MonitorEqSettings monitorEq;
    MixerSettings mixer;
};

// The top-level keys in the order in which they are written (78 keys).
const juce::StringArray& identitySettingsKeysInWriteOrder();

// Nesting deeper than this is refused.
constexpr int maxSettingsJsonNesting = 64;

// Parses settings text. True only for a JSON object within the nesting limit; `root` holds it.
// `refusedNumbers`, when given, counts the numbers left out as out of range.
bool parseSettingsJson (const juce::String& text, juce::var& root, int* refusedNumbers = nullptr);

// Overwrites the record's fields from a parsed settings object, applying every load limit. A value of
// the wrong kind (a text where a number belongs) is converted as any other; `wrongKinds`, when given,
// gets one entry per such key, naming it (nested keys with their place, "mixerStrips[1].modDepth") and
// the kinds found and expected.
void readIdentitySettings (const juce::var& root, IdentitySettings& record, juce::StringArray* wrongKinds = nullptr);

// The settings object with all keys in write order.
juce::var identitySettingsToVar (const IdentitySettings& record);

// The file text: JUCE's multi-line JSON (two blanks per level, CR LF line ends).
juce::String identitySettingsToJsonText (const IdentitySettings& record);

} // namespace korvalune
