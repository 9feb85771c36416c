# A throwaway OpenSSH server on 127.0.0.1 for every test of this build: each
# build directory starts its own, on its own port, so build/ and build-asan/
# can run at once. The discovered GoogleTest cases all require it.
set(QUILLOP_TEST_SERVER_STATE ${CMAKE_CURRENT_BINARY_DIR}/test-server)

add_test(NAME server.start
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/server/start ${QUILLOP_TEST_SERVER_STATE})
set_tests_properties(server.start PROPERTIES FIXTURES_SETUP test_server TIMEOUT 60)
add_test(NAME server.stop
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/server/stop ${QUILLOP_TEST_SERVER_STATE})
set_tests_properties(server.stop PROPERTIES FIXTURES_CLEANUP test_server TIMEOUT 30)

target_compile_definitions(quillop_tests PRIVATE
    QUILLOP_TEST_SERVER_ENV="${QUILLOP_TEST_SERVER_STATE}/env")

# gtest_discover_tests lists its cases in quillop_tests_TESTS when CTest reads
# its include file; this one is read after it.
set(require_server_script ${CMAKE_CURRENT_BINARY_DIR}/require_test_server.cmake)
file(WRITE ${require_server_script} [=[
if(quillop_tests_TESTS)
    set_tests_properties(${quillop_tests_TESTS} PROPERTIES FIXTURES_REQUIRED test_server)
endif()
]=])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${require_server_script})
