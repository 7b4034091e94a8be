# Whole-app tests: the real standalone app under Xvfb with JACK's dummy backend.
set(_app_out ${PROJECT_BINARY_DIR}/test-output)
add_test(NAME app.smoke
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/app_smoke.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/smoke)
set_tests_properties(app.smoke PROPERTIES LABELS gui TIMEOUT 180)

add_test(NAME app.two_players
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/two_players.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/two_players)
set_tests_properties(app.two_players PROPERTIES LABELS gui TIMEOUT 600)

add_test(NAME app.options_sync
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/options_sync.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/options_sync)
set_tests_properties(app.options_sync PROPERTIES LABELS gui TIMEOUT 180)

add_test(NAME app.midi_windows
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/midi_windows.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/midi_windows)
set_tests_properties(app.midi_windows PROPERTIES LABELS gui TIMEOUT 180)

add_test(NAME app.bridge
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/bridge.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/bridge)
set_tests_properties(app.bridge PROPERTIES LABELS gui TIMEOUT 300)

add_test(NAME app.live_stream
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/live_stream.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/live_stream)
set_tests_properties(app.live_stream PROPERTIES LABELS gui TIMEOUT 300)

add_test(NAME app.drums
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/drums.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/drums)
set_tests_properties(app.drums PROPERTIES LABELS gui TIMEOUT 180)

add_test(NAME app.master_window
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/master_window.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/master_window)
set_tests_properties(app.master_window PROPERTIES LABELS gui TIMEOUT 240)

add_test(NAME app.cyclic_windows
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/cyclic_windows.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/cyclic_windows)
set_tests_properties(app.cyclic_windows PROPERTIES LABELS gui TIMEOUT 600)

add_test(NAME app.controller_leds
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/controller_leds.sh $<TARGET_FILE:KorvaluneStudio_Standalone> ${_app_out}/controller_leds)
set_tests_properties(app.controller_leds PROPERTIES LABELS gui TIMEOUT 180)

add_test(NAME app.plugin_racks
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/plugin_racks.sh $<TARGET_FILE:KorvaluneStudio_Standalone>
            $<TARGET_FILE:korvalune_plugin_scanner> ${KORVALUNE_TEST_PLUGIN_DIR} ${_app_out}/plugin_racks)
set_tests_properties(app.plugin_racks PROPERTIES LABELS gui TIMEOUT 300)
