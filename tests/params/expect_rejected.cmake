# Configures the project with a folder of parameter sets that must be refused,
# and checks that the configure step fails with the message EXPECTED_FILE
# holds before it generates any source.
#   cmake -D SOURCE_DIR=... -D BUILD_DIR=... -D PARAMS_DIR=... -D EXPECTED_FILE=... -P expect_rejected.cmake
file(READ "${EXPECTED_FILE}" EXPECTED)
string(STRIP "${EXPECTED}" EXPECTED)
file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja
            -D BUILD_TESTING=OFF -D "LOGIN_GATE_PARAMS_DIR=${PARAMS_DIR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(result EQUAL 0)
    message(FATAL_ERROR "the configure step accepted ${PARAMS_DIR}:\n${output}")
endif()
string(FIND "${output}" "${EXPECTED}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "expected the message\n  ${EXPECTED}\nbut the configure step said:\n${output}")
endif()
if(EXISTS "${BUILD_DIR}/sets")
    message(FATAL_ERROR "sources were generated from a batch that was refused")
endif()
