#include "engine/DrumControl.h"
#include "base/ThreadContracts.h"

#include <algorithm>
#include <cmath>

namespace korvalune
{
namespace
{
// Wrap-around step: below 0 gives the last entry, at or past the end gives the first.
int steppedIndex (int index, int delta, int n) noexcept
{
    const int64_t a = (int64_t) index + delta;
    if (a < 0)
        return n > 0 ? n - 1 : 0;
    return a > 0 && a < n ? (int) a : 0;
}
} // namespace

DrumControl::DrumControl (Host h) : host (std::move (h)) {}

// ---- library ------------------------------------------------------------------------------------------------

juce::String DrumControl::initDrumLibrary()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    libraryLoaded = false;
    libraryStatus = drumtext::notLoaded;
    library = std::make_shared<DrumPatternLibrary>();
    const auto folder = findDrumLibraryFolder();
    if (folder == juce::File())
        return libraryStatus = drumtext::folderMissing;
    juce::String error;
    if (loadDrumLibrary (*library, folder, &error))
    {
        libraryLoaded = true;
        libraryStatus = drumtext::loadedText;
        player.setLibrary (library);
        player.setEnabled (drumEnabled.load());
    }
    else
    {
        libraryStatus = error.isNotEmpty() ? error : juce::String (drumtext::failed);
    }
    return libraryStatus;
}

void DrumControl::setLibraryForTesting (std::shared_ptr<DrumPatternLibrary> lib)
{
    library = std::move (lib);
    libraryLoaded = library != nullptr && library->loaded;
    libraryStatus = libraryLoaded ? drumtext::loadedText : drumtext::notLoaded;
    player.setLibrary (libraryLoaded ? library : nullptr);
    player.setEnabled (drumEnabled.load());
}

// ---- selection ----------------------------------------------------------------------------------------------

void DrumControl::setDrumEnabled (bool on)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (drumEnabled.load() == on)
        return;
    drumEnabled.store (on);
    player.setEnabled (on);
    if (host.requestLedRefresh)
        host.requestLedRefresh();
    applyDrumSelection();
}

void DrumControl::setDrumStyleIndex (int index) { drumStyle.store (std::max (index, 0)); applyDrumSelection(); }
void DrumControl::setDrumGrooveIndex (int index) { drumGroove.store (std::max (index, 0)); applyDrumSelection(); }
void DrumControl::setDrumPatternIndex (int index) { drumPattern.store (std::max (index, 0)); applyDrumSelection(); }

void DrumControl::stepDrumStyle (int delta)
{
    if (! libraryLoaded || library->styles.empty())
        return;
    drumStyle.store (steppedIndex (drumStyle.load(), delta, (int) library->styles.size()));
    applyDrumSelection();
}

void DrumControl::stepDrumGroove (int delta)
{
    const auto* style = libraryLoaded ? library->findStyle (drumStyle.load()) : nullptr;
    if (style == nullptr || style->grooves.empty())
        return;
    drumGroove.store (steppedIndex (drumGroove.load(), delta, (int) style->grooves.size()));
    applyDrumSelection();
}

void DrumControl::stepDrumPattern (int delta)
{
    const auto* groove = libraryLoaded ? library->findGroove (drumStyle.load(), drumGroove.load()) : nullptr;
    if (groove == nullptr || groove->patterns.empty())
        return;
    drumPattern.store (steppedIndex (drumPattern.load(), delta, (int) groove->patterns.size()));
    applyDrumSelection();
}

juce::StringArray DrumControl::getDrumStyleNames() const
{
    juce::StringArray names;
    if (libraryLoaded)
        for (const auto& s : library->styles)
            names.add (s.name);
    return names;
}

juce::StringArray DrumControl::getDrumGrooveNames (int style) const
{
    juce::StringArray names;
    if (const auto* s = libraryLoaded ? library->findStyle (style) : nullptr)
        for (const auto& g : s->grooves)
            names.add (g.name);
    return names;
}

juce::StringArray DrumControl::getDrumPatternNames (int style, int groove) const
{
    juce::StringArray names;
    if (const auto* g = libraryLoaded ? library->findGroove (style, groove) : nullptr)
        for (const auto& p : g->patterns)
            names.add (p.name);
    return names;
}

DrumControl::Clamped DrumControl::clampSelection() const
{
    Clamped c;
    if (! libraryLoaded || library->styles.empty())
        return c;
    const int s = std::clamp (drumStyle.load(), 0, (int) library->styles.size() - 1);
    const auto& style = library->styles[(size_t) s];
    if (style.grooves.empty())
        return c;
    const int g = std::clamp (drumGroove.load(), 0, (int) style.grooves.size() - 1);
    const auto& groove = style.grooves[(size_t) g];
    if (groove.patterns.empty())
        return c;
    c.ok = true;
    c.selection = { s, g, std::clamp (drumPattern.load(), 0, (int) groove.patterns.size() - 1) };
    return c;
}

void DrumControl::storeIndices (DrumSelection s) noexcept
{
    drumStyle.store (s.style);
    drumGroove.store (s.groove);
    drumPattern.store (s.pattern);
}

void DrumControl::applyDrumSelection()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (! libraryLoaded)
    {
        if (host.saveSettings)
            host.saveSettings();
        return;
    }
    const auto clamped = clampSelection();
    if (! clamped.ok)
        return;
    storeIndices (clamped.selection);
    player.selectPattern (clamped.selection.style, clamped.selection.groove, clamped.selection.pattern);
    player.clearPendingAnchor();
    if (host.setBeatsPerBar)
        host.setBeatsPerBar (DrumPlayer::patternBeats);
    if (host.saveSettings)
        host.saveSettings();
}

// ---- settings -----------------------------------------------------------------------------------------------

void DrumControl::applySettings (const DrumSettings& drums)
{
    drumEnabled.store (drums.enabled);
    player.setEnabled (drums.enabled && libraryLoaded);
    drumStyle.store (std::max (drums.style, 0));
    drumGroove.store (std::max (drums.groove, 0));
    drumPattern.store (std::max (drums.pattern, 0));
}

DrumSelection DrumControl::getChosenSelection() const noexcept
{
    for (;;)
    {
        const auto changes = fillChanges.load();
        const DrumSelection s = (changes & 1u) != 0 ? DrumSelection { returnStyle.load(), returnGroove.load(), returnPattern.load() }
                                                    : DrumSelection { drumStyle.load(), drumGroove.load(), drumPattern.load() };
        if (fillChanges.load() == changes)
            return s;
    }
}

void DrumControl::gatherSettings (DrumSettings& drums) const
{
    drums.enabled = drumEnabled.load();
    const auto chosen = getChosenSelection();
    drums.style = chosen.style;
    drums.groove = chosen.groove;
    drums.pattern = chosen.pattern;
}

void DrumControl::applyArrangementSettings (const ArrangementSettings& a)
{
    fillQuantized.store (a.fillQuantized);
    fillAtBeatFive.store (a.fillAtBeatFive);
}

void DrumControl::applyArrangementSections (const std::vector<ArrangementSection>& sections)
{
    arrangement.setSections (sections);
    arrangement.resetPosition (true);
}

void DrumControl::gatherArrangementSettings (ArrangementSettings& a) const
{
    a.fillQuantized = fillQuantized.load();
    a.fillAtBeatFive = fillAtBeatFive.load();
    a.sections = arrangement.getSections();
}

void DrumControl::setArrangementFillQuantized (bool on)
{
    if (fillQuantized.exchange (on) != on && host.saveSettings)
        host.saveSettings();
}

void DrumControl::setArrangementFillTriggerAtBeatFive (bool on)
{
    if (fillAtBeatFive.exchange (on) != on && host.saveSettings)
        host.saveSettings();
}

// ---- sections and fills -------------------------------------------------------------------------------------

bool DrumControl::queueArrangementSection (int type, bool quantized, bool running, int beatsPerBar)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (type != sectionFill || ! running)
        return arrangement.selectSectionType (type, quantized && running);

    // A fill while the looper runs. Quantised without the beat-five trigger (or with it below 8 beats):
    // the fill section is queued and the fill starts at the next bar line.
    const bool q = fillQuantized.load(), f5 = fillAtBeatFive.load();
    if (q && (! f5 || beatsPerBar < 8))
        return arrangement.selectSectionType (sectionFill, quantized);

    // Otherwise the fill section becomes current now and the audio thread starts the fill at its next
    // block, so only the audio thread ever touches the fill state.
    const int previous = arrangement.getSnapshot().currentIndex;
    if (! arrangement.selectSectionType (sectionFill, false))
        return false;
    // A request the audio thread has not taken yet keeps its return section: by now the fill section
    // itself is current (two bindings firing from one pad press ask twice).
    int none = -1;
    fillRequest.compare_exchange_strong (none, previous, std::memory_order_acq_rel);
    return true; // whether or not the fill can start
}

void DrumControl::serviceFillRequest (const Clock& clock) noexcept
{
    const int previous = fillRequest.exchange (-1, std::memory_order_acq_rel);
    if (clock.stopped)
    {
        // No bar line comes before the next start: a fill left playing would keep its groove as the
        // selection in force (and the one saved) while the player picks another, and one left waiting
        // for beat five would start from the selection it was prepared with and put that back at its
        // end. Both go, and the section before them returns. A fill asked for just before the stop
        // starts none; its section stays current and plays its fill from the next start's first bar
        // line, as one asked for while stopped.
        if (fillActive.load())
            endFill (arrangement.getCurrentSection().index);
        else if (fillPending.load())
            leaveFill (arrangement.getCurrentSection().index);
        return;
    }
    if (previous < 0)
        return;
    const int64_t beats = std::max (clock.beatsPerBar, 1), spb = std::max (clock.samplesPerBeat, 1);
    int64_t pos = (clock.globalSamplePos - clock.takeAnchorSample) % (beats * spb);
    if (pos < 0)
        pos += beats * spb;
    const int64_t four = 4 * spb;
    const bool q = fillQuantized.load(), f5 = fillAtBeatFive.load();

    bool startNow = true;
    int64_t offset = 0;
    if (f5 && beats >= 8)
    {
        startNow = pos >= four;
        offset = startNow ? std::min (pos - four, four - 1) : 0;
    }
    else if (! q && f5 && beats == 4)
    {
        offset = std::min (pos, four - 1);
    }
    startArrangementFill (previous, startNow, offset, clock.globalSamplePos, clock.samplesPerBeat);
}

void DrumControl::playFillSelection (int64_t anchor) noexcept
{
    returnStyle.store (fillSource->selection.style);
    returnGroove.store (fillSource->selection.groove);
    returnPattern.store (fillSource->selection.pattern);
    fillChanges.fetch_add (1); // odd: the indices show the fill from here on
    fillActive.store (true);
    fillPending.store (false);
    storeIndices (fillSource->fillSelection);
    player.playPrepared (fillSource->fillPattern);
    player.setPendingAnchor (anchor);
}

// The fill ends: the saved selection plays again and the section that was playing returns. It is the
// prepared selection again too, or the next fill would start from whatever was chosen while this one
// played (the window shows the fill's groove then).
void DrumControl::endFill (int currentSection) noexcept
{
    if (fillSource != nullptr)
    {
        storeIndices (fillSource->selection);
        player.playPrepared (fillSource->pattern);
        player.restorePrepared (fillSource);
    }
    fillChanges.fetch_add (1); // even: the indices are the player's choice again
    player.clearPendingAnchor();
    leaveFill (currentSection);
}

// The fill state goes idle and the section before the fill returns. A fill that waited for beat five
// comes here alone: it never switched the selection.
void DrumControl::leaveFill (int currentSection) noexcept
{
    if (arrangement.getSection (fillReturnSection).valid && fillReturnSection != currentSection)
        arrangement.selectSectionIndex (fillReturnSection, false);
    if (arrangement.getCurrentSection().type == sectionFill)
    {
        const auto last = arrangement.getSection (lastNonFillSection);
        if (last.valid && last.enabled && last.type != sectionFill)
            arrangement.selectSectionIndex (lastNonFillSection, false);
        else if (const int first = arrangement.getFirstEnabledNonFillSection(); first >= 0)
            arrangement.selectSectionIndex (first, false);
    }
    fillBarsLeft = 0;
    fillReturnSection = -1;
    fillPending.store (false);
    fillTried = false;
    fillActive.store (false);
}

bool DrumControl::startArrangementFill (int r, bool startNow, int64_t offset, int64_t globalSamplePos, int samplesPerBeat) noexcept
{
    if (! libraryLoaded || fillActive.load() || fillPending.load())
        return false;
    const auto current = arrangement.getCurrentSection();
    if (! current.valid || current.type != sectionFill)
        return false;
    // The selection and its partner were looked up when they were chosen (message thread).
    auto prepared = player.loadPrepared();
    if (prepared == nullptr || ! prepared->hasFill)
        return false;
    fillTried = true;
    fillSource = std::move (prepared);
    fillReturnSection = r;
    lastNonFillSection = r;
    fillBarsLeft = std::max (current.lengthBars, 1);
    if (startNow)
    {
        const int64_t limit = std::max<int64_t> (4 * (int64_t) samplesPerBeat - 1, 0);
        playFillSelection (globalSamplePos - std::clamp<int64_t> (offset, 0, limit));
    }
    else
    {
        fillActive.store (false);
        fillPending.store (true);
    }
    return true;
}

void DrumControl::advanceFillAtBar (int64_t globalSamplePos, int beatsPerBar) noexcept
{
    if (! libraryLoaded)
        return;
    const auto current = arrangement.getCurrentSection();
    if (! current.valid)
        return;
    const bool isFill = current.type == sectionFill;
    if (! isFill)
    {
        lastNonFillSection = current.index;
        fillPending.store (false);
        fillTried = false;
    }

    if (fillActive.load())
    {
        if (isFill && fillBarsLeft > 0)
        {
            if (--fillBarsLeft > 0)
                return;
        }
        else if (! isFill)
        {
            fillBarsLeft = 0;
        }
        endFill (current.index);
        return;
    }

    if (isFill && ! fillTried)
    {
        // A fill section became current at this bar line (through the queue): prepare its fill.
        auto prepared = player.loadPrepared();
        if (prepared == nullptr)
            return;
        fillTried = true;
        if (! prepared->hasFill)
            return;
        fillSource = std::move (prepared);
        fillReturnSection = lastNonFillSection;
        fillBarsLeft = std::max (current.lengthBars, 1);
        if (fillAtBeatFive.load() && beatsPerBar >= 8)
        {
            fillPending.store (true);
            fillActive.store (false);
        }
        else
        {
            playFillSelection (globalSamplePos);
        }
    }
}

void DrumControl::advanceFillAtBeat (int a, int b, int64_t globalSamplePos) noexcept
{
    if (! fillPending.load() || ! libraryLoaded)
        return;
    const auto current = arrangement.getCurrentSection();
    if (! current.valid || current.type != sectionFill || fillActive.load() || b < 8 || fillSource == nullptr)
    {
        fillPending.store (false);
        return;
    }
    if (a != 5)
        return;
    // The fill plays from the selection in force at beat five: one picked while it waited is the one
    // it switches from and puts back (the one it was prepared with would bring the previous pick back).
    auto prepared = player.loadPrepared();
    if (prepared == nullptr || ! prepared->hasFill)
    {
        fillPending.store (false); // the new pick has no fill: its pattern plays through the section
        return;
    }
    fillSource = std::move (prepared);
    playFillSelection (globalSamplePos);
}

void DrumControl::noteBarStarted (int64_t globalSamplePos, int beatsPerBar) noexcept
{
    arrangement.advanceBar();
    advanceFillAtBar (globalSamplePos, beatsPerBar);
}

void DrumControl::noteBeatStarted (int beatInBar, int beatsPerBar, int64_t globalSamplePos) noexcept
{
    arrangement.advanceBeat (beatInBar, beatsPerBar);
    advanceFillAtBeat (beatInBar, beatsPerBar, globalSamplePos);
}

void DrumControl::renderDrums (juce::MidiBuffer& midi, int numSamples, const Clock& clock) const noexcept
{
    player.renderDrums (midi, numSamples, clock.globalSamplePos, clock.anchor, clock.samplesPerBeat, clock.beatsPerBar,
                        clock.running);
}
DrumControl::Clock DrumControl::clockAt (const TakeCycle::ClockPosition& c) noexcept
{
    Clock clock;
    clock.globalSamplePos = c.globalSamplePos;
    clock.takeAnchorSample = c.takeAnchorSample;
    clock.samplesPerBeat = c.samplesPerBeat;
    clock.beatsPerBar = c.activeBeatsPerBar;
    // The pattern counts from bar 0 of the loop.
    const double elapsedBeats = (double) c.activeBeatsPerBar * (double) c.barIndex + (double) c.beatIndex + c.beatPhase;
    clock.anchor = c.globalSamplePos - std::llround (elapsedBeats * c.samplesPerBeat);
    clock.running = c.mode == LooperMode::Record || c.mode == LooperMode::Playback;
    clock.stopped = c.mode == LooperMode::Idle;
    return clock;
}

} // namespace korvalune
