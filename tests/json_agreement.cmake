# Python's json module as an independent judge of what is valid JSON: the
# configuration reader must agree with it on generated texts (a fixed seed,
# a few thousand texts, a few seconds). Left out when there is no python3.
find_program(QUILLOP_PYTHON3 python3)
if(QUILLOP_PYTHON3)
    add_executable(config_verdicts json_agreement/config_verdicts.cc)
    target_link_libraries(config_verdicts PRIVATE quillop_core)
    # python3 by name: CTest looks it up when the test runs, in the PATH of
    # whoever runs it (scripts/test runs the unit set as nobody, who may not
    # reach the interpreter that CMake found).
    add_test(NAME json_agreement
        COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/json_agreement/compare.py
            $<TARGET_FILE:config_verdicts>)
    set_tests_properties(json_agreement PROPERTIES TIMEOUT 300 LABELS unit)
else()
    message(STATUS "python3 not found: the reader's agreement with Python's json is not checked")
endif()
