# The project's VST3 test plug-ins (tests/plugins), built as a project of their own without the
# sanitizer flags of this tree: a plain plug-in loads into a sanitizer build, and both trees build the
# same thing (ccache shares it). Bundles land in <build>/test-plugins/<Name>_artefacts/Release/VST3/.
include(ExternalProject)
# Both flavours build the same bundles, so scripts/build.sh gives both one folder (build/test-plugins):
# built once, not once per flavour. A lock keeps two trees building it at once apart.
set(KORVALUNE_TEST_PLUGIN_DIR ${PROJECT_BINARY_DIR}/test-plugins CACHE PATH "Where the VST3 test plug-ins are built")
set(_kv_jobs $ENV{KORVALUNE_JOBS})
if(NOT _kv_jobs)
    set(_kv_jobs 2)
endif()
set(_kv_launcher)
if(CCACHE_PROGRAM)
    # The same launcher as this tree: JUCE's core names the compile's date and time, which ccache
    # would otherwise never reuse.
    set(_kv_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
        -DCMAKE_CXX_COMPILER_LAUNCHER=${PROJECT_SOURCE_DIR}/scripts/ccache-compile.sh|${CCACHE_PROGRAM})
endif()
find_program(KORVALUNE_FLOCK flock)
set(_kv_lock)
if(KORVALUNE_FLOCK)
    set(_kv_lock ${KORVALUNE_FLOCK} ${KORVALUNE_TEST_PLUGIN_DIR}.lock)
endif()
ExternalProject_Add(kv_test_plugins
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/plugins
    BINARY_DIR ${KORVALUNE_TEST_PLUGIN_DIR}
    LIST_SEPARATOR |
    CONFIGURE_COMMAND ${_kv_lock} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G Ninja
        -DCMAKE_BUILD_TYPE=Release ${_kv_launcher}
    BUILD_COMMAND ${_kv_lock} ${CMAKE_COMMAND} --build ${KORVALUNE_TEST_PLUGIN_DIR} -j ${_kv_jobs}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD OFF)
