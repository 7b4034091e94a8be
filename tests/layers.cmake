# The layer check (scripts/check-layers.sh) refuses each way of including upward in scratch trees.
add_test(NAME check_layers_refuses_upward_includes
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/layers/check-layers-test.sh ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh)
set_tests_properties(check_layers_refuses_upward_includes PROPERTIES TIMEOUT 60 LABELS layers)
