#pragma once
#include "base/JuceIncludes.h"

#include <vector>

namespace korvalune
{
// Section types of the song form.
enum ArrangementSectionType : int
{
    sectionIntro = 0, sectionMain = 1, sectionFill = 2, sectionEnding = 3, sectionVerse = 4,
    sectionPreChorus = 5, sectionChorus = 6, sectionBridge = 7, sectionOutro = 8, sectionCustom = 9
};

struct ArrangementSection
{
    juce::String name;           // empty: the type's name
    int type = sectionCustom;
    int lengthBars = 4;          // 1..64
    int lengthBeats = 0;         // 0..512, 0 = no limit
    bool enabled = true;

    bool operator== (const ArrangementSection&) const = default;
};

// "intro" ... "outro" for 0..8, "custom" otherwise.
juce::String arrangementSectionTypeName (int type);
// Trimmed and case-insensitive; "pre-chorus" is accepted too; anything else (and empty) is custom.
int parseArrangementSectionType (const juce::String& text);
std::vector<ArrangementSection> makeDefaultArrangementSections();

struct ArrangementSnapshot
{
    int currentIndex = 0, queuedIndex = -1, bar = 1, beat = 1;
    juce::String currentName, queuedName;
};

// The song form: the section list, the current and queued section and the bar and beat counters of the
// current section. Shared by the message thread and the audio thread; every operation holds the spin
// lock briefly. The queries the audio thread uses copy no list.
class ArrangementState
{
public:
    ArrangementState();

    std::vector<ArrangementSection> getSections() const;
    void setSections (const std::vector<ArrangementSection>& list);
    void resetPosition (bool clearQueue);
    ArrangementSnapshot getSnapshot() const;
    void selectSectionIndex (int index, bool queued);
    bool selectSectionType (int type, bool queued);

    // Clock steps (audio thread).
    void advanceBar();
    void advanceBeat (int beatInBar, int beatsPerBar);

    // Audio-thread queries (no copies).
    struct SectionInfo
    {
        bool valid = false;
        int index = -1, type = sectionCustom, lengthBars = 1;
        bool enabled = false;
    };
    SectionInfo getCurrentSection() const noexcept;        // current index clamped into the list
    SectionInfo getSection (int index) const noexcept;     // invalid outside the list
    int getFirstEnabledNonFillSection() const noexcept;   // -1 when none
    int getSectionCount() const noexcept;

private:
    void normaliseLocked();
    SectionInfo infoLocked (int index) const noexcept;
    int clampedCurrentLocked() const noexcept;

    mutable juce::SpinLock lock;
    std::vector<ArrangementSection> sections;
    int currentIndex = 0, queuedIndex = -1, bar = 1, beat = 1;
    int firstEnabledNonFill = -1;
};
// What the settings file keeps of the song sections.
struct ArrangementSettings
{
    bool fillQuantized = true;      // "arrangementFillQuantized"
    bool fillAtBeatFive = false;    // "arrangementFillTriggerAtBeatFive"
    std::vector<ArrangementSection> sections = makeDefaultArrangementSections();
};
} // namespace korvalune
