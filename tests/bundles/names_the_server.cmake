# Each note says where the password is handed in: at the address the course
# server was given, when the batch keeps one (public_url.txt), else as the
# instructor tells; the same batch gives the same zips, and an address that
# is not one stops bundling, naming the file.
#   cmake -D BUNDLE_DIR=... -D TOOL=... -D PARAMS_DIR=... -D WORK_DIR=... -P names_the_server.cmake
include(${CMAKE_CURRENT_LIST_DIR}/stand_in_batch.cmake)
find_program(UNZIP unzip REQUIRED)
# A batch of its own, which the address is written into.
file(COPY "${PARAMS_DIR}/" DESTINATION "${WORK_DIR}/params")
set(PARAMS_DIR "${WORK_DIR}/params")
set(zip login_gate_01_20240001.zip)
set(kept "${PARAMS_DIR}/public_url.txt")

# The note of `zip`, byte for byte, in hexadecimal: CMake reads a file's
# text, and what a process prints, with its CRLFs made LFs.
function(read_note zip out)
    file(REMOVE_RECURSE "${WORK_DIR}/unpacked")
    execute_process(COMMAND "${UNZIP}" -q "${zip}" -d "${WORK_DIR}/unpacked"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${WORK_DIR}/unpacked/login_gate_01_20240001/README.txt" note HEX)
    set(${out} "${note}" PARENT_SCOPE)
endfunction()

set(told "Once you have the password your program accepts, hand it in as your\r\n"
         "instructor tells you.\r\n")
string(CONCAT told ${told})
set(at_course "Once you have the password your program accepts, hand it in on the\r\n"
              "course server, at\r\n\r\n    https://course.example.edu/login-gate/\r\n\r\n"
              "Sign in there with your student ID and the access code your instructor\r\n"
              "sent you.\r\n")
string(CONCAT at_course ${at_course})

# name | what public_url.txt holds (NONE: no file) | how the note ends
set(cases
    "no address kept|NONE|told"
    "an address kept|https://course.example.edu/login-gate/\n|at_course"
    "an address kept with spaces and a second line|  https://course.example.edu/login-gate/ \r\nhttps://elsewhere.example/\n|at_course")
set(number 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 text)
    list(GET case 2 ending)
    math(EXPR number "${number} + 1")
    file(REMOVE "${kept}")
    if(NOT text STREQUAL "NONE")
        file(WRITE "${kept}" "${text}")
    endif()
    bundle_into("${WORK_DIR}/${number}/bundles" bundled)
    if(NOT bundled EQUAL 0)
        message(FATAL_ERROR "${name}: bundling failed:\n${bundled_output}")
    endif()
    read_note("${WORK_DIR}/${number}/bundles/${zip}" note)
    # After a blank line, the note's last paragraph.
    string(HEX "\r\n\r\n${${ending}}" last)
    string(LENGTH "${last}" length)
    string(LENGTH "${note}" note_length)
    math(EXPR from "${note_length} - ${length}")
    string(SUBSTRING "${note}" ${from} -1 end)
    if(NOT end STREQUAL last)
        message(FATAL_ERROR "${name}: the note ends otherwise than with\n${${ending}}")
    endif()
endforeach()

# A ; in the address, which CMake's lists would cut at, is kept whole.
file(WRITE "${kept}" "https://course.example.edu/a;b/\n")
bundle_into("${WORK_DIR}/semicolon/bundles" bundled)
read_note("${WORK_DIR}/semicolon/bundles/${zip}" note)
string(HEX "\r\n    https://course.example.edu/a;b/\r\n" line)
string(FIND "${note}" "${line}" found)
if(NOT bundled EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "an address with a ;, not in the note whole: ${bundled_output}")
endif()

# The same address, bundled again into another folder: the same zip.
file(WRITE "${kept}" "https://course.example.edu/login-gate/\n")
bundle_into("${WORK_DIR}/again/bundles" bundled)
file(SHA256 "${WORK_DIR}/2/bundles/${zip}" before)
file(SHA256 "${WORK_DIR}/again/bundles/${zip}" after)
if(NOT bundled EQUAL 0 OR NOT before STREQUAL after)
    message(FATAL_ERROR "bundled again with the same address, the zip is not the same")
endif()

# What is not an http(s) address sends no student anywhere: bundling stops,
# naming the file, and the bundles already made stay.
foreach(text IN ITEMS "javascript:alert(1)\n" "https://course.example.edu/a b\n" "course.example.edu\n")
    file(WRITE "${kept}" "${text}")
    bundle_into("${WORK_DIR}/2/bundles" bundled)
    file(SHA256 "${WORK_DIR}/2/bundles/${zip}" still)
    string(FIND "${bundled_output}" "public_url.txt: is not the http:// or https:// address"
           named)
    if(bundled EQUAL 0 OR named EQUAL -1 OR NOT still STREQUAL before)
        message(FATAL_ERROR "${text}: bundled, or not told so:\n${bundled_output}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
