# The socket.io client's tests and the session server's own tests.
if(TARGET korvalune_sio)
    file(GLOB _sio_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sio/*.cpp)
    if(NOT _sio_tests)
        return()
    endif()
    add_executable(sio_tests ${_sio_tests})
    set_target_properties(sio_tests PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
    target_compile_definitions(sio_tests PRIVATE
        ASIO_STANDALONE _WEBSOCKETPP_CPP11_STL_)
    target_link_libraries(sio_tests PRIVATE korvalune_sio korvalune_test_paths GTest::gtest_main)
    gtest_discover_tests(sio_tests
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 LABELS sio)
endif()
