# The project's VST3 test plug-ins (tests/plugins), built as a project of their own without the
# sanitizer flags of this tree: a plain plug-in loads into a sanitizer build, and both trees build the
# same thing (ccache shares it). Bundles land in <build>/test-plugins/<Name>_artefacts/Release/VST3/.
include(ExternalProject)
set(KORVALUNE_TEST_PLUGIN_DIR ${PROJECT_BINARY_DIR}/test-plugins)
set(_kv_jobs $ENV{KORVALUNE_JOBS})
if(NOT _kv_jobs)
    set(_kv_jobs 2)
endif()
set(_kv_launcher)
if(CCACHE_PROGRAM)
    set(_kv_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()
ExternalProject_Add(kv_test_plugins
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/plugins
    BINARY_DIR ${KORVALUNE_TEST_PLUGIN_DIR}
    CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release ${_kv_launcher}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${KORVALUNE_TEST_PLUGIN_DIR} -j ${_kv_jobs}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD OFF)
