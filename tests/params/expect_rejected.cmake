# Configures the project with a case of the format's table that must be
# refused, laid out as a batch folder (make_case.cmake), and checks that the
# configure step fails with exactly the message in the case's expected.txt
# (the path from the batch folder's parent, the field and the rule), before
# it writes any source into the build tree.
#   cmake -D SOURCE_DIR=... -D BUILD_DIR=... -D CASE_DIR=... -P expect_rejected.cmake
file(READ "${CASE_DIR}/expected.txt" expected)
string(STRIP "${expected}" expected)
set(WORK_DIR "${BUILD_DIR}-case")
include(${CMAKE_CURRENT_LIST_DIR}/make_case.cmake)
file(READ "${WORK_DIR}/batch_path.txt" batch)
file(RELATIVE_PATH shown_root "${SOURCE_DIR}" "${WORK_DIR}")
file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja
            -D BUILD_TESTING=OFF "-DLOGIN_GATE_PARAMS_DIR:PATH=${batch}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    TIMEOUT 120)
if(result EQUAL 0)
    message(FATAL_ERROR "the configure step accepted ${CASE_DIR}:\n${output}")
endif()
# The message is the line after CMake's "CMake Error at ... (message):".
string(REGEX MATCH "\\(message\\):\n *([^\n]*)" found "${output}")
if(NOT CMAKE_MATCH_1 STREQUAL "${shown_root}/${expected}")
    message(FATAL_ERROR "expected the message\n  ${shown_root}/${expected}\n"
                        "but the configure step said:\n${output}")
endif()
if(EXISTS "${BUILD_DIR}/sets")
    message(FATAL_ERROR "the build tree was written into for a batch that was refused")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
