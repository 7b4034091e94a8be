// The plug-in scanner program: started by the app once per plug-in file, so a plug-in that crashes or
// hangs while it is scanned never takes the app with it.
//   korvalune_plugin_scanner <format name> <file or identifier> <result file>
#include "engine/PluginScanner.h"

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return korvalune::OutOfProcessScanner::runScannerMain (args);
}
