# The VST3 test plug-ins show the host their entry points only (tests/plugins/check-exports.sh).
add_test(NAME test_plugins_export_only_their_entry_points
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/plugins/check-exports.sh ${KORVALUNE_TEST_PLUGIN_DIR})
set_tests_properties(test_plugins_export_only_their_entry_points PROPERTIES TIMEOUT 60 LABELS engine)
