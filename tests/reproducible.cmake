# Builds the batch twice from copies of the source in two different folders
# and checks that every program comes out byte for byte the same: build paths
# and times must leave no trace in a program.
#   cmake -D SOURCE_DIR=... -D WORK_DIR=... -D PARAMS_DIR=... [-D TOOLCHAIN=...] -P reproducible.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(builds "${WORK_DIR}/one" "${WORK_DIR}/two/in/a/deeper/folder")
set(toolchain "")
if(TOOLCHAIN)
    set(toolchain -D "CMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
foreach(build IN LISTS builds)
    file(COPY "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/cmake" "${SOURCE_DIR}/src"
              "${SOURCE_DIR}/tools" DESTINATION "${build}/source")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${build}/source" -B "${build}/build" -G Ninja
                -D CMAKE_BUILD_TYPE=Release -D BUILD_TESTING=OFF -D LOGIN_GATE_TOOL=OFF ${toolchain}
                -D "LOGIN_GATE_PARAMS_DIR=${PARAMS_DIR}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}/build"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()

list(GET builds 0 first)
list(GET builds 1 second)
file(GLOB programs RELATIVE "${first}/build/bin" "${first}/build/bin/login_gate_*")
if(NOT programs)
    message(FATAL_ERROR "the build made no programs")
endif()
foreach(program IN LISTS programs)
    file(SHA256 "${first}/build/bin/${program}" one)
    file(SHA256 "${second}/build/bin/${program}" two)
    if(NOT one STREQUAL two)
        message(FATAL_ERROR "${program} differs between two builds of the same source")
    endif()
endforeach()
list(LENGTH programs count)
message(STATUS "${count} programs are byte for byte the same in both builds")
