# The local session server's own tests (node's test runner). Registered whether or not node is found:
# ./test.sh installs it, and a missing one fails the test with the reason.
add_test(NAME session_server_node
    COMMAND node --test test/
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tools/session-server)
set_tests_properties(session_server_node PROPERTIES TIMEOUT 120 LABELS "sio;session-server")
