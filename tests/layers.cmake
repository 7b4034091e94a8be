# The layer check (scripts/check-layers.sh) refuses each way of including upward in scratch trees, by
# their text and by what their builds (CMake and Ninja, a few seconds each) read.
add_test(NAME check_layers_refuses_upward_includes
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/layers/check-layers-test.sh ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh)
set_tests_properties(check_layers_refuses_upward_includes PROPERTIES TIMEOUT 600 LABELS layers)
