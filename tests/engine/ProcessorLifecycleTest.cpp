/*
 * Tests command-line switch parsing, the processor constructor's logged step sequence, log line
 * formatting, the empty state block, mixer strip index clamping, the timer-driven rack restore
 * sequence, the audio watchdog's restart requests and embedded resource lookup. Processor tests
 * build their own ProcessorHarness, which owns the processor and lets the test prepare it, run
 * silent audio blocks, fire timer ticks and move the clock in nowMs. Where a result arrives
 * through a posted message, the test pumps the message loop until a condition holds or a time
 * limit runs out.
 */
#include "support/ProcessorHarness.h"
#include "engine/EmbeddedResources.h"
#include "base/TimestampedLog.h"
#include <gtest/gtest.h>

using namespace korvalune;
using korvalune::test::ProcessorHarness;

TEST (CommandLineSwitches, TokensAreExactAndCaseSensitive)
{
    struct Case { juce::StringArray tokens; bool safe, noLeds, noSettings; };
    // "--safe", "--no-plugins" and "--safe-start" all turn on safe mode, but a change of case or
    // an "=value" suffix does not. One token holding two switches separated by a space still sets
    // both, while the same text wrapped in quotes sets nothing.
    const Case cases[] = {
        { {}, false, false, false },
        { { "--safe" }, true, false, false },
        { { "--no-plugins" }, true, false, false },
        { { "--safe-start" }, true, false, false },
        { { "--SAFE" }, false, false, false },
        { { "--safe=1" }, false, false, false },
        { { "--no-leds" }, false, true, false },
        { { "--skip-leds" }, false, true, false },
        { { "--no-identity" }, false, false, true },
        { { "--skip-identity", "--no-leds" }, false, true, true },
        { { "--skip-identity --no-leds" }, false, true, true },
        { { "\"--safe --no-leds\"" }, false, false, false },
    };
    for (const auto& c : cases)
    {
        const auto s = CommandLineSwitches::parse (c.tokens);
        // The tokens are joined with "|" so that a failing case shows where one token ends and the
        // next begins.
        SCOPED_TRACE (c.tokens.joinIntoString ("|"));
        EXPECT_EQ (s.safeMode, c.safe);
        EXPECT_EQ (s.noLedCache, c.noLeds);
        EXPECT_EQ (s.noSettingsFile, c.noSettings);
    }
}

TEST (ProcessorLifecycle, ConstructorLogsEveryStepInOrder)
{
    // Both skip switches are passed so the log shows the "skipped" steps and no identity file is
    // written under the harness home.
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    const auto events = test::readLogEvents ("korvalune_processor.log");
    // Each entry is only a prefix, because some log lines carry values after their text, such as
    // the preset count.
    const juce::StringArray expectedPrefixes {
        " processor ctor begin", " ctor step: netEngine transport", " ctor step: opus", " ctor step: formats",
        " ctor step: demo grids", " ctor step: split curve", " ctor step: demo text",
        " ctor step: cyclic presets loaded=", " ctor step: nav flash", " ctor step: mixer init",
        " ctor step: mixer ids", " ctor step: midi cc", " ctor step: identity", " ctor step: identity skipped",
        " ctor step: led cache", " ctor step: led cache skipped", " ctor step: drum lib",
        " drum library: Drum library folder missing", " ctor step: drum selection", " processor ctor end"
    };
    // The sizes are compared first so that a missing or extra step fails with the whole log
    // printed instead of indexing past the end of either array.
    ASSERT_EQ (events.size(), expectedPrefixes.size()) << events.joinIntoString ("\n");
    for (int i = 0; i < events.size(); ++i)
        EXPECT_TRUE (events[i].startsWith (expectedPrefixes[i])) << i << ": " << events[i];
    // Entry 7 is the cyclic presets line, which must also report a count.
    EXPECT_TRUE (events[7].contains (" count=")) << events[7];

    // The no-settings switch reads and writes no settings file anywhere under HOME.
    auto found = h.home().findChildFiles (juce::File::findFiles, true, "client_identity*");
    EXPECT_TRUE (found.isEmpty());
}

TEST (ProcessorLifecycle, LogLineFormat)
{
    // A fixed evening time checks the 12-hour format: 21:05:09 must appear as 9:05:09 with pm, and
    // the line must end in CRLF.
    const auto t = juce::Time (2026, 11, 14, 21, 5, 9);
    const auto line = formatTimestampedLine (t, " processor ctor begin");
    EXPECT_TRUE (line.endsWith (" processor ctor begin\r\n")) << line;
    EXPECT_TRUE (line.containsIgnoreCase ("9:05:09")) << line;
    EXPECT_TRUE (line.containsIgnoreCase ("pm")) << line;
}

TEST (ProcessorLifecycle, StateBlockIsEmptyAndIgnored)
{
    ProcessorHarness h;
    // The block starts out holding three bytes, so an empty result proves that getStateInformation
    // clears it rather than leaving it untouched.
    juce::MemoryBlock block ("xyz", 3);
    h.processor().getStateInformation (block);
    EXPECT_EQ (block.getSize(), 0u);
    const char junk[] = { 1, 2, 3, 4 };
    // Junk bytes are accepted, and the state read back afterwards is still empty.
    h.processor().setStateInformation (junk, sizeof (junk));
    h.processor().getStateInformation (block);
    EXPECT_EQ (block.getSize(), 0u);
    EXPECT_EQ (h.processor().getName(), "RaduzOruvAdiduz");
}

TEST (ProcessorLifecycle, StripAccessorsClamp)
{
    ProcessorHarness h;
    EXPECT_GE (h.processor().mixerStripBank().count(), 1);
    EXPECT_LE (h.processor().mixerStripBank().count(), 8);
    // An index above the range names the same strip as index 7, and a negative index the same
    // strip as index 0.
    EXPECT_EQ (h.processor().mixerStripBank().name (12), h.processor().mixerStripBank().name (7));
    EXPECT_EQ (h.processor().mixerStripBank().name (-3), h.processor().mixerStripBank().name (0));
}

TEST (ProcessorLifecycle, TwoPreparesLeaveOneTimerAndOneRestoreSequence)
{
    ProcessorHarness h;
    // A second prepare must not start another timer or a second restore sequence. Only one timer
    // runs at 33 ms, and the sequence still starts at strip 0.
    h.prepare();
    h.prepare();
    EXPECT_TRUE (h.processor().isTimerRunning());
    EXPECT_EQ (h.processor().getTimerInterval(), 33);
    auto r = h.processor().getRackRestoreState();
    EXPECT_TRUE (r.active);
    EXPECT_EQ (r.nextStripIndex, 0);
    // One tick per strip, then the master, then the sequence ends.
    const int strips = h.processor().mixerStripBank().count();
    // The sequence advances one strip per tick. With 4 strips, for example, four ticks leave
    // nextStripIndex at 4 with the master pending, the fifth tick clears the master and the sixth
    // ends the sequence.
    h.tick (strips);
    EXPECT_EQ (h.processor().getRackRestoreState().nextStripIndex, strips);
    EXPECT_TRUE (h.processor().getRackRestoreState().masterPending);
    h.tick();
    EXPECT_FALSE (h.processor().getRackRestoreState().masterPending);
    h.tick();
    EXPECT_FALSE (h.processor().getRackRestoreState().active);
    h.processor().releaseResources();
    // releaseResources stops the timer.
    EXPECT_FALSE (h.processor().isTimerRunning());
}

TEST (ProcessorLifecycle, SafeModeRestoresNoRack)
{
    ProcessorHarness h ({ "--safe" });
    h.prepare();
    // In safe mode the sequence never becomes active, so later ticks leave nextStripIndex at 0.
    EXPECT_FALSE (h.processor().getRackRestoreState().active);
    h.tick (5);
    EXPECT_EQ (h.processor().getRackRestoreState().nextStripIndex, 0);
}

TEST (ProcessorLifecycle, WatchdogRequestsOneRestartAtATime)
{
    ProcessorHarness h;
    h.prepare();
    h.runSilence (512, 512); // a callback at t=1000
    EXPECT_EQ (h.processor().audioWatchdog().getAudioRestartText(), "Audio: no restart");

    // At 1999 ms after the last callback nothing is requested. One more millisecond reaches the
    // 2000 ms limit.
    h.nowMs += 1999.0;
    h.tick();
    EXPECT_FALSE (h.processor().audioWatchdog().isWatchdogRestartPending());

    h.nowMs += 1.0;
    h.tick();
    EXPECT_TRUE (h.processor().audioWatchdog().isWatchdogRestartPending());
    h.tick(); // still pending: no second request
    // The message loop is pumped for up to 2000 ms until the posted restart runs and clears the
    // pending flag. The count and text then reflect one restart.
    test::pumpUntil ([&] { return ! h.processor().audioWatchdog().isWatchdogRestartPending(); }, 2000);
    EXPECT_EQ (h.processor().audioWatchdog().getAudioRestartCount(), 1);
    EXPECT_EQ (h.processor().audioWatchdog().getAudioRestartText(), "Audio: restarted 1");

    // Still no callback: the next tick asks again.
    h.tick();
    test::pumpUntil ([&] { return ! h.processor().audioWatchdog().isWatchdogRestartPending(); }, 2000);
    EXPECT_EQ (h.processor().audioWatchdog().getAudioRestartCount(), 2);

    // A callback renews the time; a released processor asks nothing.
    h.runSilence (64, 64);
    h.tick();
    EXPECT_FALSE (h.processor().audioWatchdog().isWatchdogRestartPending());
    // After release, even 10 s with no callback requests nothing.
    h.processor().releaseResources();
    h.nowMs += 10000.0;
    h.tick();
    EXPECT_FALSE (h.processor().audioWatchdog().isWatchdogRestartPending());
}

TEST (ProcessorLifecycle, RestartPostedAtShutdownDoesNothing)
{
    // The harness is held on the heap so it can be destroyed while a restart request is still
    // posted.
    auto h = std::make_unique<ProcessorHarness>();
    h->prepare();
    h->runSilence (64, 64);
    h->nowMs += 5000.0;
    h->tick();
    EXPECT_TRUE (h->processor().audioWatchdog().isWatchdogRestartPending());
    h.reset(); // the posted call now finds no processor
    // Pumping delivers the posted restart after the processor is gone. The test passes if that
    // delivery does not crash.
    test::pumpMessages (50);
    SUCCEED();
}

TEST (EmbeddedResources, LookupByName)
{
    int size = -1;
    // An empty or unknown name returns null and sets size to 0, which overwrites the starting
    // value of -1.
    EXPECT_EQ (lookupEmbeddedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (lookupEmbeddedResource ("no_such_resource", size), nullptr);
    EXPECT_EQ (size, 0);
    for (const char* name : { "cyclic_presets_barlines_json", "play_on_png", "play_off_png", "stop_on_png", "stop_off_png" })
    {
        const char* data = lookupEmbeddedResource (name, size);
        ASSERT_NE (data, nullptr) << name;
        EXPECT_GT (size, 0) << name;
    }
    const char* png = lookupEmbeddedResource ("play_on_png", size);
    // Decoding the bytes as an image checks that they form a real PNG, not just that some data is
    // present.
    auto image = juce::ImageFileFormat::loadFrom (png, (size_t) size);
    EXPECT_TRUE (image.isValid());
}
