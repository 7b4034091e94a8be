# JUCE's modules compiled once into one static library. A JUCE module adds its sources to every
# target that links it, so the app, each test binary and each benchmark would otherwise compile
# JUCE again. Consumers get the include directories and definitions, never the module sources.
set(KORVALUNE_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_audio_basics juce_audio_devices
    juce_audio_formats juce_audio_processors juce_audio_utils juce_graphics juce_gui_basics
    juce_gui_extra)

set(KORVALUNE_JUCE_DEFINITIONS
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_ARA=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

add_library(korvalune_juce STATIC)
foreach(module IN LISTS KORVALUNE_JUCE_MODULES)
    target_link_libraries(korvalune_juce PRIVATE juce::${module})
    target_compile_definitions(korvalune_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_compile_definitions(korvalune_juce PUBLIC ${KORVALUNE_JUCE_DEFINITIONS}
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
get_target_property(_juce_core_path juce::juce_core INTERFACE_JUCE_MODULE_PATH)
target_include_directories(korvalune_juce PUBLIC ${_juce_core_path})
target_compile_features(korvalune_juce PUBLIC cxx_std_20)
if(NOT (KORVALUNE_SANITIZE OR KORVALUNE_TSAN))
    # Only "-g -O0" for a debug build: after the sanitizer flavours' line tables only, it would bring
    # JUCE's full debug information back.
    target_link_libraries(korvalune_juce PRIVATE juce::juce_recommended_config_flags)
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVALUNE_GTK_DEPS REQUIRED IMPORTED_TARGET freetype2 fontconfig alsa jack libcurl libpng libjpeg zlib)
target_link_libraries(korvalune_juce PUBLIC PkgConfig::KORVALUNE_GTK_DEPS CURL::libcurl ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_options(korvalune_juce PRIVATE -w)
if(KORVALUNE_SANITIZE)
    # JUCE keeps AddressSanitizer (this code's misuse of it shows) but not the undefined-behaviour checks,
    # which test JUCE itself: their per-check records are most of the globals every test process
    # registers at its start (about 460,000 of 850,000).
    target_compile_options(korvalune_juce PRIVATE -fno-sanitize=undefined)
endif()
# Players see the app in their JACK patchbay under its own name (JUCE's default would be "JUCEJack").
set_source_files_properties("${_juce_core_path}/juce_audio_devices/juce_audio_devices.cpp"
    TARGET_DIRECTORY korvalune_juce PROPERTIES COMPILE_DEFINITIONS "JUCE_JACK_CLIENT_NAME=\"Korvalune Studio\"")
