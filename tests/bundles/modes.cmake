# The bundles folder holds every password of the batch: its owner's alone
# (0700), and each file in it (0600), whatever the umask. In each zip, the programs keep the mode that
# lets a student run them (0755) and the note is only read (0644).
#   cmake -D BUNDLE_DIR=... -D TOOL=... -D PARAMS_DIR=... -D WORK_DIR=... -P modes.cmake
include(${CMAKE_CURRENT_LIST_DIR}/stand_in_batch.cmake)
set(bundles "${WORK_DIR}/batch/bundles")
find_program(STAT stat REQUIRED)
find_program(UNZIP unzip REQUIRED)

set(UMASK 022) # the usual one, which lets everyone read what a process makes
bundle_into("${bundles}" bundled)
if(NOT bundled EQUAL 0)
    message(FATAL_ERROR "bundling failed:\n${bundled_output}")
endif()
# Each file bundling makes is its owner's alone: the zips, the manifest,
# students.csv and the lock beside the bundles.
file(GLOB made "${bundles}/*")
foreach(file IN LISTS made ITEMS "${WORK_DIR}/batch/.bundles.lock")
    execute_process(COMMAND "${STAT}" -c %a "${file}" OUTPUT_VARIABLE mode
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT mode STREQUAL "600")
        message(FATAL_ERROR "${file} is ${mode}, not 600, under umask 022")
    endif()
endforeach()
execute_process(COMMAND "${STAT}" -c %a "${bundles}" OUTPUT_VARIABLE mode
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT mode STREQUAL "700")
    message(FATAL_ERROR "the bundles folder is ${mode}, not 700")
endif()

foreach(number 01 02)
    set(bundle login_gate_${number}_202400${number})
    # zipinfo's columns: permissions, then the name last.
    execute_process(COMMAND "${UNZIP}" -Z "${bundles}/${bundle}.zip" OUTPUT_VARIABLE listing
                    COMMAND_ERROR_IS_FATAL ANY)
    foreach(expected IN ITEMS "-rwxr-xr-x|${bundle}/login_gate_${number}"
                              "-rwxr-xr-x|${bundle}/login_gate_${number}-arm64"
                              "-rwxr-xr-x|${bundle}/login_gate_${number}.exe"
                              "-rw-r--r--|${bundle}/README.txt")
        string(REPLACE "|" ";" expected "${expected}")
        list(GET expected 0 permissions)
        list(GET expected 1 name)
        string(REGEX MATCH "(^|\n)([-a-z]+) [^\n]* ${name}(\n|$)" line "${listing}")
        if(NOT CMAKE_MATCH_2 STREQUAL permissions)
            message(FATAL_ERROR "${bundle}.zip: ${name} is '${CMAKE_MATCH_2}', not ${permissions}:\n"
                                "${listing}")
        endif()
    endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
