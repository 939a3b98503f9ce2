# Builds the batch of a folder of parameter sets, or brings an earlier build
# up to date with it, and logs in to every program with the password its
# set defines. The build's bin/ must hold that batch's programs and no other.
#   cmake -D SOURCE_DIR=... -D BUILD_DIR=... -D PARAMS_DIR=... -P build_and_log_in.cmake
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" -G Ninja
            -D CMAKE_BUILD_TYPE=Release -D CMAKE_COMPILE_WARNING_AS_ERROR=ON
            -D BUILD_TESTING=OFF -D LOGIN_GATE_TOOL=OFF -D "LOGIN_GATE_PARAMS_DIR=${PARAMS_DIR}"
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" COMMAND_ERROR_IS_FATAL ANY)

file(GLOB sets "${PARAMS_DIR}/*.json")
if(NOT sets)
    message(FATAL_ERROR "${PARAMS_DIR} holds no parameter sets")
endif()
string(REGEX REPLACE "[^;]*/([0-9]+)\\.json" "login_gate_\\1" expected_programs "${sets}")
file(GLOB programs RELATIVE "${BUILD_DIR}/bin" "${BUILD_DIR}/bin/*")
list(SORT programs)
list(SORT expected_programs)
if(NOT programs STREQUAL expected_programs)
    message(FATAL_ERROR "bin/ holds ${programs}; the batch is ${expected_programs}")
endif()
foreach(set IN LISTS sets)
    get_filename_component(number "${set}" NAME_WE)
    file(READ "${set}" json)
    string(JSON student_id GET "${json}" student_id)
    string(JSON key_table GET "${json}" key_table)
    string(JSON offset GET "${json}" key_offset)
    string(JSON length GET "${json}" password_length)
    string(SUBSTRING "${key_table}" ${offset} ${length} password)

    file(WRITE "${BUILD_DIR}/typed_${number}" "${password}\n\n")
    execute_process(
        COMMAND "${BUILD_DIR}/bin/login_gate_${number}"
        INPUT_FILE "${BUILD_DIR}/typed_${number}"
        OUTPUT_VARIABLE output
        RESULT_VARIABLE result)
    set(expected "Please enter password:Hi Student ID ${student_id}!\nYou successfully logged in!!!\n")
    if(NOT result EQUAL 0 OR NOT output STREQUAL expected)
        message(FATAL_ERROR "login_gate_${number} did not accept its password: status ${result}, output:\n${output}")
    endif()
endforeach()
