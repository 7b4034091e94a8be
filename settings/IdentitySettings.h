#pragma once
#include "base/JuceIncludes.h"
#include "engine/ArrangementState.h"
#include "base/OutsideJson.h"
#include "settings/MidiSettings.h"

#include <array>
#include <cstdint>

namespace korvalune
{
// The content of "client_identity.json" as one value record. Reading fills it with the defaults, then
// overwrites what the file gives, applying every load limit, so a record is always within range.
// The processor applies it to its parts after a load and gathers it from them before a save.

struct IdentityTexts
{
    juce::String clientId;           // "clientId"
    juce::String nickname;           // "nickname"
    juce::String preferredSessionId; // "preferredSessionId"
    juce::String preferredServerUrl; // "preferredServerUrl"
};

struct ClickSettings
{
    bool enabled = true; // "clickEnabled"
    float volume = 1.0f; // "clickVolume", 0..2
};

struct ArrangementSettings
{
    bool fillQuantized = true;      // "arrangementFillQuantized"
    bool fillAtBeatFive = false;    // "arrangementFillTriggerAtBeatFive"
    std::vector<ArrangementSection> sections = makeDefaultArrangementSections();
};

struct DrumSettings
{
    bool enabled = false; // "drumEnabled"
    int style = 0;        // "drumStyle", 0 or more
    int groove = 0;       // "drumGroove"
    int pattern = 0;      // "drumPattern"
};

struct SplitSettingsRecord
{
    int splitPoint = 60;       // "midiSplitPoint", 0..127
    int pianoTranspose = -12;  // "midiSplitPianoTranspose", -48..48
    int bassTranspose = 12;    // "midiSplitBassTranspose", -48..48
    int inputChannel = 2;      // "midiSplitInputChannel", 1..16
    int pianoChannel = 2;      // "midiSplitPianoChannel", 1..16
    int bassChannel = 3;       // "midiSplitBassChannel", 1..16
};

struct LiveSettings
{
    bool monitorEnabled = false; // "liveMonitorEnabled"
    bool bridgeEnabled = false;  // "studioBridgeEnabled"
    int chunkMs = 160;           // "liveMonitorChunkMs", one of 40, 80, ..., 320
};

struct SyncOffsetSettings
{
    int loopSyncOffsetMs = 0;   // "loopSyncOffsetMs", 0..1000
    int displayDelayMs = 0;     // "displaySyncDelayMs", -2000..2000
    int outputDelayMs = 0;      // "outputSyncDelayMs", 0..2000
};

struct InputSettings
{
    float gain = 1.0f;          // "inputGain", 0..4
    bool rawMonitor = false;    // "rawInputMonitorEnabled"
};

struct MonitorEqBandSettings
{
    float freq = 100.0f;
    float gain = 0.0f;
    float q = 4.0f;
    bool enabled = false;

    bool operator== (const MonitorEqBandSettings&) const = default;
};

struct MonitorEqSettings
{
    bool enabled = false;       // "monitorEqEnabled"
    int inputChannel = 0;       // 0..1
    int rangeLowHz = 40;        // 10..20000
    int rangeHighHz = 18000;    // 10..20000
    int maxBoostDb = 12;        // 0..24
    int maxCutDb = 12;          // 0..24
    float strength = 1.0f;      // 0..1
    std::array<MonitorEqBandSettings, 4> bands {};
    // True when the file held a band array (even an empty one); otherwise the EQ applies its own
    // defaults when the audio device starts.
    bool bandsLoaded = false;
};

struct MixerStripRecord
{
    int id = 1;
    juce::String name;
    bool inputEnabled = false;
    bool inputMono = false;
    int inputSelect = 2;        // 0..3
    bool sendLive = false;
    bool sendLoop = false;
    float monitorLevel = 1.0f;  // 0..2
    bool liveWhilePlaying = false;
    bool modEnabled = false;
    float modDepth = 0.6f;      // 0..1
    int modReleaseMs = 300;     // 10..2000
    int modFilterHz = 20;       // 1..100
    int modPhaseMs = 0;         // -250..250
    uint16_t midiChannelMask = 0xFFFF;

    bool operator== (const MixerStripRecord&) const = default;
};

// The defaults of strip slot `index` (0..7): id index+1, "Strip n", slot 1 monitored and sent to the loop.
MixerStripRecord makeDefaultStripRecord (int index);

struct MixerSettings
{
    static constexpr int maxStrips = 8;
    int stripCount = 3; // 1..8
    std::array<MixerStripRecord, maxStrips> strips = makeDefaultStrips();

    static std::array<MixerStripRecord, maxStrips> makeDefaultStrips();
};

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
