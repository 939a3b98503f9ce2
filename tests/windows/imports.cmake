cmake_minimum_required(VERSION 3.25)
# Checks that every Windows program needs no DLL beside it: it may import
# only DLLs that every Windows has.
#   cmake -D OBJDUMP=... -D BIN_DIR=... -P imports.cmake
set(system_dlls kernel32.dll msvcrt.dll)
file(GLOB programs "${BIN_DIR}/*.exe")
if(NOT programs)
    message(FATAL_ERROR "${BIN_DIR} holds no programs")
endif()
foreach(program IN LISTS programs)
    execute_process(COMMAND "${OBJDUMP}" -p "${program}"
        OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    foreach(import IN LISTS imports)
        string(REPLACE "DLL Name: " "" dll "${import}")
        string(TOLOWER "${dll}" dll)
        if(NOT dll IN_LIST system_dlls)
            message(FATAL_ERROR "${program} needs ${dll}, which a bare Windows lacks")
        endif()
    endforeach()
endforeach()
