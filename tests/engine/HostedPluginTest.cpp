// Racks hosting the project's real VST3 test plug-ins, and scanning them out of process.
#include "engine/PluginRacks.h"
#include "engine/PluginScanner.h"
#include "support/ProcessorHarness.h"
#include "support/TestVst3.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <thread>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
// Reads the host log again on every call and trims each line, so prefix checks with startsWith are
// not thrown off by leading or trailing whitespace.
juce::StringArray hostLog()
{
    auto lines = readLogEvents ("korvalune_host.log");
    for (auto& l : lines)
        l = l.trim();
    return lines;
}

// The four callbacks return 48000, 128, 2 and 2, the same values every prepare call in this file
// passes, and the last member is left empty.
PluginRacks::Host fixedHost()
{
    return { [] { return 48000.0; }, [] { return 128; }, [] { return 2; }, [] { return 2; }, {} };
}

// Creates the plug-in at 48 kHz with a 128-sample block through the racks' own format manager; the
// error text is dropped, so a failure shows only as a null pointer.
std::unique_ptr<juce::AudioPluginInstance> create (PluginRacks& racks, const juce::PluginDescription& d)
{
    juce::String error;
    return racks.getFormatManager().createPluginInstance (d, 48000.0, 128, error);
}

// Fills both channels with one value, runs a single 128-sample block through the rack and reads
// channel 0 at sample 64. With the gain plug-in at 1.5, an input of 0.2 comes back as 0.3.
float processConstant (PluginRack& rack, float value)
{
    juce::AudioBuffer<float> b (2, 128);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, 128);
    juce::MidiBuffer midi;
    rack.process (b, midi);
    return b.getSample (0, 64);
}

// Returns the first parameter whose name, cut to 64 characters, equals the given one, or nullptr
// when none does.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

// Members are built in declaration order, so the temporary home exists before the racks are built
// and both test bundles are installed.
struct HostedFixture : ::testing::Test
{
    ScopedTempHome home;
    PluginRacks racks { fixedHost() };
    juce::File gainBundle = installTestPlugin ("KvTestGain");
    juce::File editorBundle = installTestPlugin ("KvTestEditor");

    HostedFixture()
    {
        // Formats are registered before prepare, so the racks can already create VST3 instances
        // when each test starts.
        racks.registerFormats();
        racks.prepare (48000.0, 128, 2, 2);
    }
};
} // namespace

TEST_F (HostedFixture, GainSurvivesSaveAndRestore)
{
    const auto description = describeVst3 (racks.getFormatManager(), gainBundle);
    ASSERT_EQ (description.name, "KvTestGain");
    auto instance = create (racks, description);
    ASSERT_NE (instance, nullptr);
    auto* gain = findParameter (*instance, "Gain");
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (0.75f); // 1.5 on the 0..2 range

    // The rack's saved state is loaded before the slot is filled, the same step the restored racks
    // take below.
    racks.ensureRackStateLoaded (0);
    ASSERT_TRUE (racks.loadPluginIntoRackSlot (0, 0, std::move (instance)));
    racks.setRackEnabled (0, true);
    EXPECT_NEAR (processConstant (racks.rack (0), 0.2f), 0.3f, 1.0e-5f);
    racks.saveRackState (0);

    // A second, separately prepared PluginRacks reads what saveRackState wrote under the shared
    // temporary home. Getting 0.3 from 0.2 again shows that the gain value was restored, not only
    // the plug-in.
    PluginRacks restored { fixedHost() };
    restored.registerFormats();
    restored.prepare (48000.0, 128, 2, 2);
    restored.ensureRackStateLoaded (0);
    ASSERT_TRUE (restored.isRackSlotLoaded (0, 0));
    EXPECT_EQ (restored.getRackSlotName (0, 0), "KvTestGain");
    EXPECT_NEAR (processConstant (restored.rack (0), 0.2f), 0.3f, 1.0e-5f) << "the state came back";
}

TEST_F (HostedFixture, ARemovedBundleFailsToCreateAndTheOthersLoad)
{
    // Rack -1 is used like any other rack. Slots 0 and 2 are filled and saved, then all four slots
    // are emptied before the editor bundle is deleted from disk.
    racks.ensureRackStateLoaded (-1);
    ASSERT_TRUE (racks.loadPluginIntoRackSlot (-1, 0, create (racks, describeVst3 (racks.getFormatManager(), editorBundle))));
    ASSERT_TRUE (racks.loadPluginIntoRackSlot (-1, 2, create (racks, describeVst3 (racks.getFormatManager(), gainBundle))));
    racks.saveRackState (-1);
    for (int slot = 0; slot < 4; ++slot)
        racks.clearRackSlot (-1, slot);
    ASSERT_TRUE (editorBundle.deleteRecursively());

    // Marking the state unloaded makes the next ensureRackStateLoaded read the saved file again,
    // so slot 0 has to be recreated from a bundle that no longer exists.
    racks.markRackStateUnloaded (-1);
    racks.ensureRackStateLoaded (-1);
    EXPECT_FALSE (racks.isRackSlotLoaded (-1, 0));
    EXPECT_TRUE (racks.isRackSlotLoaded (-1, 2));
    bool failed = false;
    // Every log line is checked for slot 0's create failure; if none is found, the whole log is
    // printed with the failure.
    for (const auto& line : hostLog())
        failed = failed || line.startsWith ("RackLoad slot=0 create failed: ");
    EXPECT_TRUE (failed) << hostLog().joinIntoString ("\n");
}

TEST_F (HostedFixture, ReportedLatencyDelaysNothing)
{
    // The editor test plug-in reports a latency of 1 << 30 samples once it is prepared in the
    // slot.
    auto instance = create (racks, describeVst3 (racks.getFormatManager(), editorBundle));
    ASSERT_NE (instance, nullptr);
    auto* plugin = instance.get();
    ASSERT_TRUE (racks.loadPluginIntoRackSlot (3, 0, std::move (instance)));
    EXPECT_EQ (plugin->getLatencySamples(), 1 << 30) << "reported once prepared";
    // A single impulse at sample 5 must still be at sample 5 after the rack runs, so the rack adds
    // no delay for the reported latency.
    racks.setRackEnabled (3, true);
    juce::AudioBuffer<float> b (2, 128);
    b.clear();
    b.setSample (0, 5, 1.0f);
    juce::MidiBuffer midi;
    racks.rack (3).process (b, midi);
    EXPECT_FLOAT_EQ (b.getSample (0, 5), 1.0f);
}

TEST (HostedPlugins, ReAddingAStripWithAnOpenEditorDeletesTheEditorFirst)
{
    // The harness processor is prepared and ticked before a plug-in goes into rack 2, slot 1; the
    // rack is then saved so that re-adding the strip reloads it from that file.
    ProcessorHarness h;
    auto& p = h.processor();
    h.prepare();
    h.tick (5);
    const auto bundle = installTestPlugin ("KvTestEditor");
    juce::String error;
    auto instance = p.racks().getFormatManager().createPluginInstance (describeVst3 (p.racks().getFormatManager(), bundle),
                                                                       48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (2, 1, std::move (instance)));
    p.racks().saveRackState (2);

    // What the rack window does: it owns the editor and deletes it when told the slot changes.
    struct EditorKeeper : PluginRacks::SlotListener
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        int closed = 0;
        void rackSlotChanging (int strip, int slot) override
        {
            if (strip == 2 && slot == 1 && editor != nullptr)
            {
                editor.reset();
                ++closed;
            }
        }
    } keeper;
    // The keeper takes ownership of the editor. Since it is the keeper's only owner, the slot
    // callback is the only place it is deleted.
    keeper.editor.reset (p.racks().getRackSlotPlugin (2, 1)->createEditorIfNeeded());
    ASSERT_NE (keeper.editor, nullptr);
    // The listener is removed at the end because the keeper is a local that the racks would
    // otherwise still point to.
    p.racks().addSlotListener (&keeper);

    p.removeMixerStrip();
    p.addMixerStrip(); // reloads the rack from its file: the open editor's instance is replaced
    // One close shows that rackSlotChanging ran for the replaced slot while the old editor still
    // existed, and that it ran only once.
    EXPECT_EQ (keeper.closed, 1);
    EXPECT_TRUE (p.racks().isRackSlotLoaded (2, 1));
    p.racks().removeSlotListener (&keeper);
}

// ---- scanning ----

TEST (PluginScan, ABadPluginFailsAloneInEveryModeWithinTheDeadline)
{
    // Two sound plug-ins and the bad one are installed into the temporary home's .vst3 folder,
    // which is the only path scanned below.
    ScopedTempHome home;
    installTestPlugin ("KvTestGain");
    installTestPlugin ("KvTestEditor");
    const auto bad = installTestPlugin ("KvTestBadLoad");
    // Long enough for a sound plug-in's scan in a sanitizer build on a busy machine; the hanging one uses it all.
    const int deadlineMs = 6000;

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    auto* vst3 = formats.getFormat (0);
    ASSERT_EQ (vst3->getName(), "VST3");

    for (const char* mode : { "abort", "throw", "sleep" })
    {
        SCOPED_TRACE (mode);
        // The variable is set before each scan, so every scanner process started during that scan
        // inherits this mode.
        setenv ("KV_BADLOAD_MODE", mode, 1);
        juce::KnownPluginList list;
        // Each file is scanned by the external scanner program, which is given the 6000 ms
        // deadline; the dead-man's-pedal file lives in the temporary home as well.
        list.setCustomScanner (std::make_unique<OutOfProcessScanner> (juce::File (korvalune::test::pluginScannerPath()), deadlineMs));
        juce::PluginDirectoryScanner scanner (list, *vst3, juce::FileSearchPath (home.folder().getChildFile (".vst3").getFullPathName()), true,
                                              home.folder().getChildFile ("dead_mans_pedal.txt"));

        // The message thread keeps running while the scan thread works.
        struct Ticker : juce::Timer
        {
            std::atomic<int> ticks { 0 };
            void timerCallback() override { ++ticks; }
        } ticker;
        // The timer fires on the message thread every 20 ms, so its tick count shows whether that
        // thread kept running during the scan.
        ticker.startTimer (20);
        std::atomic<bool> finished { false };
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // scanNextFile returns false once no files are left, so the thread finishes after all
        // three bundles have been tried.
        std::thread scan ([&] {
            juce::String name;
            while (scanner.scanNextFile (true, name)) {}
            finished = true;
        });
        // The message loop is pumped until the scan thread is done, with 20000 ms of slack beyond
        // the deadline.
        ASSERT_TRUE (pumpUntil ([&] { return finished.load(); }, deadlineMs + 20000));
        scan.join();
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - started;
        ticker.stopTimer();

        // Only the two sound plug-ins are listed, and the bad bundle's path is blacklisted.
        EXPECT_EQ (list.getNumTypes(), 2);
        EXPECT_TRUE (list.getBlacklistedFiles().contains (bad.getFullPathName()));
        EXPECT_LT (elapsed, deadlineMs + 15000.0);
        // A quarter of the expected tick rate is required: after 6000 ms, more than 75 of the
        // roughly 300 ticks must have fired.
        EXPECT_GT (ticker.ticks.load(), (int) (elapsed / 20.0 / 4.0)) << "the message thread was never blocked";
    }
    // The mode is cleared so that later tests do not inherit it; the log is checked once, after
    // all three modes.
    unsetenv ("KV_BADLOAD_MODE");
    bool logged = false;
    for (const auto& line : hostLog())
        logged = logged || (line.startsWith ("PluginScan failed file=") && line.contains ("KvTestBadLoad"));
    EXPECT_TRUE (logged);
}
