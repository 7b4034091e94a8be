# Whole-app tests: the real standalone app under Xvfb with JACK's dummy backend. Each script is called
# with the app, any extra arguments, then its own output folder (screenshots and logs).
set(_app_out ${PROJECT_BINARY_DIR}/test-output)
function(korvalune_app_test name script timeout)
    add_test(NAME app.${name}
        COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script} $<TARGET_FILE:KorvaluneStudio_Standalone> ${ARGN} ${_app_out}/${name})
    set_tests_properties(app.${name} PROPERTIES LABELS gui TIMEOUT ${timeout})
endfunction()

korvalune_app_test(smoke app_smoke.sh 180)
korvalune_app_test(room_quit room_quit.sh 600)
korvalune_app_test(two_players two_players.sh 600)
korvalune_app_test(options_sync options_sync.sh 180)
korvalune_app_test(midi_windows midi_windows.sh 180)
korvalune_app_test(bridge bridge.sh 300)
korvalune_app_test(live_stream live_stream.sh 300)
korvalune_app_test(jack_patch jack_patch.sh 240)
korvalune_app_test(remote_flood remote_flood.sh 300)
korvalune_app_test(drums drums.sh 180)
korvalune_app_test(master_window master_window.sh 240)
korvalune_app_test(cyclic_windows cyclic_windows.sh 600)
korvalune_app_test(controller_leds controller_leds.sh 180)
korvalune_app_test(window_manager window_manager.sh 300
    $<TARGET_FILE:korvalune_plugin_scanner> ${KORVALUNE_TEST_PLUGIN_DIR})
korvalune_app_test(plugin_racks plugin_racks.sh 300
    $<TARGET_FILE:korvalune_plugin_scanner> ${KORVALUNE_TEST_PLUGIN_DIR})
foreach(_kv_screen 1366x768 1024x600)
    korvalune_app_test(small_screen_${_kv_screen} small_screen.sh 180
        $<TARGET_FILE:korvalune_plugin_scanner> ${KORVALUNE_TEST_PLUGIN_DIR} ${_kv_screen})
endforeach()

# Each whole-app test gives itself namespaces of its own (a /dev/shm for its JACK server, and for the
# tests with a session server or companion on fixed loopback ports a network), so they run side by
# side; where the system allows none, they take turns.
execute_process(COMMAND unshare --net --mount --map-root-user true
    RESULT_VARIABLE _kv_private_namespaces OUTPUT_QUIET ERROR_QUIET)
if(NOT _kv_private_namespaces EQUAL 0)
    get_property(_kv_app_tests DIRECTORY PROPERTY TESTS)
    list(FILTER _kv_app_tests INCLUDE REGEX "^app\\.")
    set_tests_properties(${_kv_app_tests} PROPERTIES RESOURCE_LOCK whole-app)
endif()
