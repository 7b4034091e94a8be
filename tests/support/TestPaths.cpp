/*
 * Turns the build's preprocessor definitions into the path functions the header declares; a
 * missing source-directory definition stops the build, while missing plug-in or scanner
 * definitions give empty strings.
 */
#include "support/TestPaths.h"

#ifndef KORVALUNE_SOURCE_DIR
#error "KORVALUNE_SOURCE_DIR must name the source tree (CMakeLists.txt defines it)"
#endif
#ifndef KORVALUNE_TEST_PLUGIN_DIR
#define KORVALUNE_TEST_PLUGIN_DIR ""
#endif
#ifndef KORVALUNE_PLUGIN_SCANNER
#define KORVALUNE_PLUGIN_SCANNER ""
#endif

namespace korvalune::test
{
const char* sourceDirectory() noexcept { return KORVALUNE_SOURCE_DIR; }
const char* binaryDirectory() noexcept { return KORVALUNE_BINARY_DIR; }
const char* testPluginDirectory() noexcept { return KORVALUNE_TEST_PLUGIN_DIR; }
const char* pluginScannerPath() noexcept { return KORVALUNE_PLUGIN_SCANNER; }
} // namespace korvalune::test
