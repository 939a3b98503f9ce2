# Checks that every program in BIN_DIR is a 64-bit ARM program that runs with
# nothing installed: no program interpreter, no shared library.
#   cmake -D READELF=... -D BIN_DIR=... -P static.cmake
file(GLOB programs "${BIN_DIR}/login_gate_*")
if(NOT programs)
    message(FATAL_ERROR "${BIN_DIR} holds no programs")
endif()
foreach(program IN LISTS programs)
    execute_process(COMMAND "${READELF}" --file-header --program-headers --dynamic "${program}"
        OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
    if(NOT headers MATCHES "Machine: +AArch64")
        message(FATAL_ERROR "${program} is not a 64-bit ARM program")
    endif()
    if(headers MATCHES "INTERP|NEEDED")
        message(FATAL_ERROR "${program} needs a program interpreter or a shared library")
    endif()
endforeach()
