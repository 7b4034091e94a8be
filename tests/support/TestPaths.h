#pragma once

// Where tests and benchmarks find the source tree (scripts, the session server, corpora), their build
// folder, the test plug-ins and the plug-in scanner. One source file holds the paths, so the absolute
// folder of a checkout is compiled into that file alone and every other test file is the same in any
// checkout (ccache then shares them between clones).
namespace korvalune::test
{
const char* sourceDirectory() noexcept;
const char* binaryDirectory() noexcept;
const char* testPluginDirectory() noexcept; // empty when the build has no test plug-ins
const char* pluginScannerPath() noexcept;   // empty when the build has no scanner
} // namespace korvalune::test
