# A throwaway OpenSSH server on 127.0.0.1 for the server tests of this build:
# each build directory starts its own, on its own port, so build/ and
# build-asan/ can run at once. Every case of quillop_server_tests requires it.
set(QUILLOP_TEST_SERVER_STATE ${CMAKE_CURRENT_BINARY_DIR}/test-server)

add_test(NAME server.start
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/server/start ${QUILLOP_TEST_SERVER_STATE})
set_tests_properties(server.start PROPERTIES
    FIXTURES_SETUP test_server TIMEOUT 60 LABELS server)
add_test(NAME server.stop
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/server/stop ${QUILLOP_TEST_SERVER_STATE})
set_tests_properties(server.stop PROPERTIES
    FIXTURES_CLEANUP test_server TIMEOUT 30 LABELS server)

quillop_test_binary(quillop_server_tests ${QUILLOP_SERVER_TESTS} ${QUILLOP_SERVER_SUPPORT})
target_compile_definitions(quillop_server_tests PRIVATE
    QUILLOP_TEST_SERVER_ENV="${QUILLOP_TEST_SERVER_STATE}/env")
gtest_discover_tests(quillop_server_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS server FIXTURES_REQUIRED test_server)
