# Makes a batch for a class of COUNT students with the tool and configures
# the project with it: the sets are named in the batch's width, and each
# becomes the program of its number.
#   cmake -D TOOL=... -D SOURCE_DIR=... -D WORK_DIR=... -D COUNT=... -P configure_large_batch.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(roster "student_id\n")
foreach(i RANGE 1 ${COUNT})
    math(EXPR id "40000000 + ${i}")
    string(APPEND roster "${id}\n")
endforeach()
file(WRITE "${WORK_DIR}/roster.csv" "${roster}")
execute_process(COMMAND "${TOOL}" new "${WORK_DIR}/roster.csv" "${WORK_DIR}/batch"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
            -D BUILD_TESTING=OFF -D "LOGIN_GATE_PARAMS_DIR=${WORK_DIR}/batch"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

string(LENGTH "${COUNT}" width)
file(GLOB units RELATIVE "${WORK_DIR}/build/sets" "${WORK_DIR}/build/sets/*.cpp")
set(expected "")
foreach(i RANGE 1 ${COUNT})
    string(LENGTH "${i}" length)
    math(EXPR padding "${width} - ${length}")
    string(REPEAT "0" ${padding} zeros)
    list(APPEND expected "login_gate_${zeros}${i}.cpp")
endforeach()
list(SORT units)
if(NOT units STREQUAL expected)
    message(FATAL_ERROR "a batch of ${COUNT} became the programs ${units}")
endif()
