/*
 * Keeps the song form as a list of sections and a position (current section, queued section, bar,
 * beat) behind one spin lock, so edits and clock steps each see a consistent state. Every list
 * change goes through normaliseLocked, which clamps lengths, fills empty names and repairs the
 * indices; later methods then only need an emptiness check before indexing. advanceBar and
 * advanceBeat move the position, and a queued section takes effect only at the next advanceBar.
 * The SectionInfo queries copy out scalars, not the vector.
 */
#include "engine/ArrangementState.h"

#include <algorithm>

namespace korvalune
{
juce::String arrangementSectionTypeName (int type)
{
    // The array order matches the enum values 0..8, so a type indexes its own name; any other
    // value, sectionCustom included, gives "custom".
    static const char* const names[] = { "intro", "main", "fill", "ending", "verse", "pre_chorus", "chorus", "bridge", "outro" };
    return type >= 0 && type < 9 ? juce::String (names[type]) : juce::String ("custom");
}

int parseArrangementSectionType (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    // The hyphenated spelling is accepted besides the stored "pre_chorus"; e.g. " Pre-Chorus "
    // trims and lowers to "pre-chorus".
    if (t == "pre-chorus")
        return sectionPreChorus;
    for (int i = 0; i < 9; ++i)
        if (t == arrangementSectionTypeName (i))
            return i;
    return sectionCustom;
}

std::vector<ArrangementSection> makeDefaultArrangementSections()
{
    // Nine enabled sections with lengthBeats 0 (no beat limit); the list order differs from the
    // enum order, so an index here is not a type.
    return { { "Intro", sectionIntro, 4, 0, true },   { "Verse", sectionVerse, 8, 0, true },
             { "Pre-Chorus", sectionPreChorus, 4, 0, true }, { "Chorus", sectionChorus, 8, 0, true },
             { "Bridge", sectionBridge, 8, 0, true }, { "Fill", sectionFill, 1, 0, true },
             { "Main", sectionMain, 8, 0, true },     { "Outro", sectionOutro, 4, 0, true },
             { "Ending", sectionEnding, 2, 0, true } };
}

ArrangementState::ArrangementState()
{
    sections = makeDefaultArrangementSections();
    normaliseLocked();
}

std::vector<ArrangementSection> ArrangementState::getSections() const
{
    const juce::SpinLock::ScopedLockType held (lock);
    return sections;
}

void ArrangementState::setSections (const std::vector<ArrangementSection>& list)
{
    const juce::SpinLock::ScopedLockType held (lock);
    // Skips the copy when handed the member itself; normalisation runs either way.
    if (&list != &sections)
        sections = list;
    normaliseLocked();
}

void ArrangementState::normaliseLocked()
{
    // Replacing an empty list with the defaults keeps the list non-empty after every
    // normalisation.
    if (sections.empty())
        sections = makeDefaultArrangementSections();
    for (auto& s : sections)
    {
        if (s.name.isEmpty())
            s.name = arrangementSectionTypeName (s.type);
        s.lengthBars = std::clamp (s.lengthBars, 1, 64);
        s.lengthBeats = std::clamp (s.lengthBeats, 0, 512);
    }
    const int n = (int) sections.size();
    currentIndex = std::clamp (currentIndex, 0, n - 1);
    // A disabled current section moves to the first enabled one, or to index 0 when every section
    // is disabled.
    if (! sections[(size_t) currentIndex].enabled)
    {
        currentIndex = 0;
        for (int i = 0; i < n; ++i)
            if (sections[(size_t) i].enabled)
            {
                currentIndex = i;
                break;
            }
    }
    // A queued index that no longer exists or names a disabled section is dropped.
    if (queuedIndex >= n || (queuedIndex >= 0 && ! sections[(size_t) queuedIndex].enabled))
        queuedIndex = -1;
    bar = std::max (bar, 1);
    beat = std::max (beat, 1);
    // Cached so the query does no search; -1 when no enabled section is a non-fill.
    firstEnabledNonFill = -1;
    for (int i = 0; i < n; ++i)
        if (sections[(size_t) i].enabled && sections[(size_t) i].type != sectionFill)
        {
            firstEnabledNonFill = i;
            break;
        }
}

void ArrangementState::resetPosition (bool clearQueue)
{
    const juce::SpinLock::ScopedLockType held (lock);
    bar = beat = 1;
    if (clearQueue)
        queuedIndex = -1;
}

int ArrangementState::clampedCurrentLocked() const noexcept
{
    // The max keeps the upper bound at 0 for an empty list, so the clamp always gets lo <= hi.
    return std::clamp (currentIndex, 0, std::max (0, (int) sections.size() - 1));
}

ArrangementSnapshot ArrangementState::getSnapshot() const
{
    const juce::SpinLock::ScopedLockType held (lock);
    ArrangementSnapshot s;
    if (sections.empty())
        return s;
    s.currentIndex = clampedCurrentLocked();
    s.queuedIndex = queuedIndex;
    s.bar = std::max (bar, 1);
    s.beat = std::max (beat, 1);
    s.currentName = sections[(size_t) s.currentIndex].name;
    if (queuedIndex >= 0 && queuedIndex < (int) sections.size())
        s.queuedName = sections[(size_t) queuedIndex].name;
    return s;
}

void ArrangementState::selectSectionIndex (int index, bool queued)
{
    const juce::SpinLock::ScopedLockType held (lock);
    if (sections.empty())
        return;
    // Out-of-range indices are clamped, not rejected: 20 in a list of nine selects index 8, and
    // nothing happens if that section is disabled.
    index = std::clamp (index, 0, (int) sections.size() - 1);
    if (! sections[(size_t) index].enabled)
        return;
    if (queued)
    {
        queuedIndex = index;
        return;
    }
    currentIndex = index;
    queuedIndex = -1;
    bar = beat = 1;
}

bool ArrangementState::selectSectionType (int type, bool queued)
{
    const juce::SpinLock::ScopedLockType held (lock);
    // Takes the first enabled section of that type in list order; with no match it changes nothing
    // and returns false.
    for (int i = 0; i < (int) sections.size(); ++i)
    {
        const auto& s = sections[(size_t) i];
        if (! s.enabled || s.type != type)
            continue;
        if (queued)
        {
            queuedIndex = i;
        }
        else
        {
            currentIndex = i;
            queuedIndex = -1;
            bar = beat = 1;
        }
        return true;
    }
    return false;
}

void ArrangementState::advanceBar()
{
    const juce::SpinLock::ScopedLockType held (lock);
    if (sections.empty())
        return;
    // The queue is consumed at this bar boundary; an entry whose section is disabled is only
    // cleared.
    if (queuedIndex >= 0 && queuedIndex < (int) sections.size())
    {
        const int q = queuedIndex;
        queuedIndex = -1;
        if (sections[(size_t) q].enabled)
        {
            currentIndex = q;
            bar = beat = 1;
        }
    }
    const auto& current = sections[(size_t) clampedCurrentLocked()];
    // The bar wraps to 1 past the section's length; with lengthBars 4, bar 4 becomes 5 and then 1.
    ++bar;
    beat = 1;
    if (bar > std::clamp (current.lengthBars, 1, 64))
        bar = 1;
}

void ArrangementState::advanceBeat (int a, int b)
{
    const juce::SpinLock::ScopedLockType held (lock);
    if (sections.empty())
        return;
    b = std::max (b, 1);
    // Clamps the beat into 1..beatsPerBar; a non-positive beat reads as 1.
    beat = a <= 0 ? 1 : std::min (a, b);
    const int h = std::min (sections[(size_t) clampedCurrentLocked()].lengthBeats, 512);
    // The beat's place in the section, beat + beatsPerBar * (bar - 1), is compared in 64 bits
    // against the limit; past it the beat becomes the limit modulo beatsPerBar, raised to 1 below
    // 2. E.g. limit 6, 4 beats a bar, bar 2, beat 3: place 7 > 6, so beat 2; limit 8 in bar 3
    // leaves remainder 0, so beat 1.
    if (h > 0 && (int64_t) h < (int64_t) beat + (int64_t) b * (bar - 1))
    {
        beat = h % b;
        if (beat < 2)
            beat = 1;
    }
}

ArrangementState::SectionInfo ArrangementState::infoLocked (int index) const noexcept
{
    SectionInfo info;
    if (index < 0 || index >= (int) sections.size())
        return info;
    const auto& s = sections[(size_t) index];
    info.valid = true;
    info.index = index;
    info.type = s.type;
    info.lengthBars = std::clamp (s.lengthBars, 1, 64);
    info.enabled = s.enabled;
    return info;
}

ArrangementState::SectionInfo ArrangementState::getCurrentSection() const noexcept
{
    const juce::SpinLock::ScopedLockType held (lock);
    return sections.empty() ? SectionInfo {} : infoLocked (clampedCurrentLocked());
}

ArrangementState::SectionInfo ArrangementState::getSection (int index) const noexcept
{
    const juce::SpinLock::ScopedLockType held (lock);
    return infoLocked (index);
}

int ArrangementState::getFirstEnabledNonFillSection() const noexcept
{
    const juce::SpinLock::ScopedLockType held (lock);
    return firstEnabledNonFill;
}

int ArrangementState::getSectionCount() const noexcept
{
    const juce::SpinLock::ScopedLockType held (lock);
    return (int) sections.size();
}
} // namespace korvalune
