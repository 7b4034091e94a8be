// Two hosted plug-ins with editors in one process, as the app hosts them: opened, closed and the
// process ended the way the app ends.
#include "engine/PluginRacks.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/TestVst3.h"

#include <gtest/gtest.h>
#include <cstdlib>

using namespace korvalune;

namespace
{
// Opens each plug-in's editor on the desktop (its cursor set) and closes it, drops the plug-ins, shuts
// JUCE down as the app does (which unloads the plug-in libraries) and exits. A plug-in library that
// showed its copy of JUCE shared its GNU-unique statics (the cursor cache among them) with the other
// one whatever the loader was asked: the first library's cache then held the second one's entries,
// and destroying it at exit reached into the second library, already unloaded.
[[noreturn]] void hostTwoEditorsAndExit()
{
    test::ScopedTempHome home;
    {
        PluginRacks racks ({ [] { return 48000.0; }, [] { return 128; }, [] { return 2; }, [] { return 2; }, {} });
        racks.registerFormats();
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
        for (const auto* name : { "KvTestGain", "KvTestEditor" })
        {
            const auto bundle = test::installTestPlugin (name);
            juce::String error;
            auto instance = racks.getFormatManager().createPluginInstance (test::describeVst3 (racks.getFormatManager(), bundle),
                                                                           48000.0, 128, error);
            if (instance == nullptr)
                std::_Exit (3);
            plugins.push_back (std::move (instance));
        }
        // One window after the other, as a player looks into one plug-in, then the next.
        for (auto& plugin : plugins)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            if (editor == nullptr)
                std::_Exit (4);
            editor->setTopLeftPosition (40, 40);
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
            test::pumpMessages (200);
            editor.reset();
            test::pumpMessages (50);
        }
        plugins.clear();
    }
    juce::shutdownJuce_GUI();
    std::exit (0);
}
} // namespace

TEST (PluginEditors, TwoPlugInsWithEditorsLetTheProcessExitCleanly)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (hostTwoEditorsAndExit(), ::testing::ExitedWithCode (0), "");
}
