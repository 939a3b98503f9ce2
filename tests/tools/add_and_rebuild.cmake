# A batch that grows by `add` and is built again: only the new student's
# program is compiled and linked, the earlier programs stay byte for byte
# as they were, and every program logs in with its own password.
#   cmake -D TOOL=... -D SOURCE_DIR=... -D WORK_DIR=... -D LOG_IN_SCRIPT=... -P add_and_rebuild.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(batch "${WORK_DIR}/batch")
set(build "${WORK_DIR}/build")
file(WRITE "${WORK_DIR}/first_week.csv" "student_id\n40000001\n40000002\n")
file(WRITE "${WORK_DIR}/third_week.csv" "student_id\n40000002\n40000003\n")

function(build_and_log_in)
    execute_process(COMMAND "${CMAKE_COMMAND}" -D "SOURCE_DIR=${SOURCE_DIR}" -D "BUILD_DIR=${build}"
                            -D "PARAMS_DIR=${batch}" -P "${LOG_IN_SCRIPT}"
                    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

execute_process(COMMAND "${TOOL}" new "${WORK_DIR}/first_week.csv" "${batch}"
                COMMAND_ERROR_IS_FATAL ANY)
build_and_log_in()
file(SHA256 "${build}/bin/login_gate_01" first_before)
file(SHA256 "${build}/bin/login_gate_02" second_before)

execute_process(COMMAND "${TOOL}" add "${WORK_DIR}/third_week.csv" "${batch}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}"
                OUTPUT_VARIABLE built COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "(Building|Linking) [^\n]*" steps "${built}")
if(NOT steps MATCHES "login_gate_03" OR steps MATCHES "login_gate_0[12]|login_gate_core")
    message(FATAL_ERROR "building the grown batch built more than the new program:\n${built}")
endif()
build_and_log_in()
file(SHA256 "${build}/bin/login_gate_01" first_after)
file(SHA256 "${build}/bin/login_gate_02" second_after)
if(NOT first_after STREQUAL first_before OR NOT second_after STREQUAL second_before)
    message(FATAL_ERROR "an earlier program changed when the batch grew")
endif()
