# The local session server's own tests (node's test runner).
find_program(KORVALUNE_NODE node)
if(KORVALUNE_NODE)
    add_test(NAME session_server_node
        COMMAND ${KORVALUNE_NODE} --test test/
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tools/session-server)
    set_tests_properties(session_server_node PROPERTIES TIMEOUT 120 LABELS "sio;session-server")
endif()
