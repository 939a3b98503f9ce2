# Configures the project with a folder of parameter sets that must be
# refused, and checks that the configure step fails with exactly the message
# in EXPECTED_FILE (the case's path from FIXTURES_DIR, the field and the
# rule), before it generates any source.
#   cmake -D SOURCE_DIR=... -D BUILD_DIR=... -D FIXTURES_DIR=... -D CASE=... -P expect_rejected.cmake
file(READ "${FIXTURES_DIR}/${CASE}/expected.txt" expected)
string(STRIP "${expected}" expected)
file(RELATIVE_PATH shown_root "${SOURCE_DIR}" "${FIXTURES_DIR}")
file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja
            -D BUILD_TESTING=OFF -D "LOGIN_GATE_PARAMS_DIR=${FIXTURES_DIR}/${CASE}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the configure step accepted ${CASE}:\n${output}")
endif()
# The message is the line after CMake's "CMake Error at ... (message):".
string(REGEX MATCH "\\(message\\):\n *([^\n]*)" found "${output}")
if(NOT CMAKE_MATCH_1 STREQUAL "${shown_root}/${expected}")
    message(FATAL_ERROR "expected the message\n  ${shown_root}/${expected}\n"
                        "but the configure step said:\n${output}")
endif()
if(EXISTS "${BUILD_DIR}/sets")
    message(FATAL_ERROR "sources were generated from a batch that was refused")
endif()
