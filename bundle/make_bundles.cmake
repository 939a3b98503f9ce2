# Makes one zip per student, login_gate_NN_<student id>.zip, each holding a
# folder with the student's programs for Windows, Linux on a PC and Linux on
# ARM (login_gate_NN.exe, login_gate_NN, login_gate_NN-arm64) and a note; beside
# them manifest.csv, the SHA-256 of every file in every bundle, and, when the
# batch's roster has further columns, students.csv for a mail merge. All is
# made in a hidden folder beside BUNDLES_DIR and put in place only when whole: a
# failure leaves the previous bundles as they were, and a run stopped at any
# point leaves the previous bundles or the new ones (put back, if need be, by
# the next run before it does anything else).
#   cmake -D BATCH=... -D LINUX_BIN_DIR=... -D WINDOWS_BIN_DIR=... -D ARM64_BIN_DIR=... -D BUNDLES_DIR=...
#         -D NOTE_TEMPLATE=... -D TOOL=... -D PARAMS_DIR=... -P make_bundles.cmake
# The bundles are made by this same script run again with STAGING set, so
# that whatever stops it part-way leaves a half-made folder to remove.
if(DEFINED STAGING)
    # The bundles hold every program of the batch, and so every password:
    # private to the instructor before the first one is written.
    file(MAKE_DIRECTORY "${STAGING}")
    file(CHMOD "${STAGING}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    include(${CMAKE_CURRENT_LIST_DIR}/bundle_names.cmake)
    set(program_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
    set(note_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    set(fixed_time 200001010000.00)
    # zip takes options from ZIP and ZIPOPT, and writes times as local times.
    set(fixed_clock "${CMAKE_COMMAND}" -E env --unset=ZIP --unset=ZIPOPT TZ=UTC)
    set(manifest "${LOGIN_GATE_MANIFEST_HEADER}\n")
    # Where the note sends students with their password: the address the
    # course server was given (serve --public-url keeps it with the batch),
    # or their instructor's word. Read from the batch alone, so that the
    # same batch gives the same notes.
    string(CONCAT hand_in "Once you have the password your program accepts, hand it in as your\r\n"
           "instructor tells you.")
    set(public_url "")
    if(EXISTS "${PARAMS_DIR}/${LOGIN_GATE_PUBLIC_URL_FILE}")
        file(READ "${PARAMS_DIR}/${LOGIN_GATE_PUBLIC_URL_FILE}" public_url)
        string(REGEX MATCH "^[^\r\n]*" public_url "${public_url}")
        string(STRIP "${public_url}" public_url)
    endif()
    if(NOT public_url STREQUAL "")
        if(NOT public_url MATCHES "^https?://[!-~]+$")
            message(FATAL_ERROR " ${PARAMS_DIR}/${LOGIN_GATE_PUBLIC_URL_FILE}: is not the http:// "
                                "or https:// address students open; give it anew with "
                                "login_gate_batch serve --public-url, and bundle again")
        endif()
        # One string: a ; in the address cuts no list. Its line ends are
        # CRLF already: configure_file makes those of the template so, not
        # those of a value.
        string(CONCAT hand_in
               "Once you have the password your program accepts, hand it in on the\r\n"
               "course server, at\r\n\r\n    " "${public_url}" "\r\n\r\n"
               "Sign in there with your student ID and the access code your instructor\r\n"
               "sent you.")
    endif()
    file(STRINGS "${BATCH}" sets)
    foreach(set IN LISTS sets)
        login_gate_bundle_names("${set}")
        set(folder "${STAGING}/unpacked/${bundle}")

        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${LINUX_BIN_DIR}/${program}" "${folder}/${program}")
        file(COPY_FILE "${WINDOWS_BIN_DIR}/${program}.exe" "${folder}/${program}.exe")
        file(COPY_FILE "${ARM64_BIN_DIR}/${program}" "${folder}/${program}-arm64")
        configure_file("${NOTE_TEMPLATE}" "${folder}/README.txt" @ONLY NEWLINE_STYLE CRLF)
        set(programs ${program} ${program}.exe ${program}-arm64)
        list(TRANSFORM programs PREPEND "${folder}/" OUTPUT_VARIABLE program_paths)
        file(CHMOD ${program_paths} FILE_PERMISSIONS ${program_mode})
        file(CHMOD "${folder}/README.txt" FILE_PERMISSIONS ${note_mode})

        set(files ${programs} README.txt)
        foreach(file IN LISTS files)
            file(SHA256 "${folder}/${file}" checksum)
            string(APPEND manifest "${number},${student_id},${bundle}/${file},${checksum}\n")
        endforeach()
        list(TRANSFORM files PREPEND "${bundle}/")
        # An entry holds what bundling chooses and nothing that the disk or
        # the clock fills in: the fixed time, the modes set above, the names
        # and the bytes; -X leaves out the owner and the access and change
        # times. So a batch bundled again, weeks later, gives the same zips.
        execute_process(COMMAND ${fixed_clock} "${TOUCH}" -t ${fixed_time} ${files}
                        WORKING_DIRECTORY "${STAGING}/unpacked" COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND ${fixed_clock} "${ZIP}" -X -D -q -9 "${STAGING}/${bundle}.zip" ${files}
                        WORKING_DIRECTORY "${STAGING}/unpacked" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    file(REMOVE_RECURSE "${STAGING}/unpacked")
    file(WRITE "${STAGING}/manifest.csv" "${manifest}")
    # Each file the instructor's alone, whatever the umask: zip and CMake
    # make theirs by it.
    file(GLOB made_here "${STAGING}/*.zip")
    file(CHMOD ${made_here} "${STAGING}/manifest.csv" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    # What the tool says names the folder the bundles end up in, not this one.
    execute_process(COMMAND "${TOOL}" mapping "${PARAMS_DIR}" "${STAGING}/students.csv"
                    OUTPUT_QUIET ERROR_VARIABLE said RESULT_VARIABLE mapped)
    string(REPLACE "${STAGING}" "${BUNDLES_DIR}" said "${said}")
    string(STRIP "${said}" said)
    if(NOT mapped EQUAL 0)
        message(FATAL_ERROR " ${said}")
    endif()
    message(STATUS "${said}")
    return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/bundle_names.cmake)
find_program(ZIP zip)
find_program(TOUCH touch)
if(NOT ZIP OR NOT TOUCH)
    message(FATAL_ERROR " bundling needs Info-ZIP's zip and touch; install them "
                        "(on Debian: sudo apt-get install zip coreutils), and bundle again")
endif()
get_filename_component(bundles_name "${BUNDLES_DIR}" NAME)
get_filename_component(bundles_parent "${BUNDLES_DIR}" DIRECTORY)
set(staging "${bundles_parent}/.${bundles_name}.incomplete")
set(previous "${bundles_parent}/.${bundles_name}.previous")

# One bundling of a batch at a time: two would swap the same folders. The
# lock file is made private before it is taken (file(LOCK) would make it by
# the umask).
if(NOT EXISTS "${bundles_parent}/.${bundles_name}.lock")
    file(MAKE_DIRECTORY "${bundles_parent}")
    file(TOUCH "${bundles_parent}/.${bundles_name}.lock")
endif()
file(CHMOD "${bundles_parent}/.${bundles_name}.lock" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
file(LOCK "${bundles_parent}/.${bundles_name}.lock" GUARD PROCESS TIMEOUT 0 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
    message(FATAL_ERROR " ${BUNDLES_DIR}: another bundling of this batch is running; "
                        "bundle again once it has ended")
endif()

# A run stopped between its two renames left the previous bundles aside,
# and no bundles in place: they go back before anything else.
if(EXISTS "${previous}" AND NOT EXISTS "${BUNDLES_DIR}")
    file(RENAME "${previous}" "${BUNDLES_DIR}")
endif()

# Bundles replace bundles, and nothing else.
file(GLOB held RELATIVE "${BUNDLES_DIR}" "${BUNDLES_DIR}/*")
foreach(file IN LISTS held)
    if(NOT file MATCHES "^(${LOGIN_GATE_PROGRAM_PREFIX}[0-9]+_[0-9]+\\.zip|manifest\\.csv|students\\.csv)$")
        message(FATAL_ERROR " ${BUNDLES_DIR}/${file}: was not made by bundling; "
                            "move it away, and bundle again")
    endif()
endforeach()
# Left by a run that was stopped part-way: half-made bundles, or the
# previous ones after the new ones were in place.
foreach(left_over IN ITEMS "${staging}" "${previous}")
    if(EXISTS "${left_over}")
        file(REMOVE_RECURSE "${left_over}")
        message(STATUS "removed ${left_over}, left by a bundling that was stopped")
    endif()
endforeach()

set(arguments "")
foreach(name BATCH LINUX_BIN_DIR WINDOWS_BIN_DIR ARM64_BIN_DIR BUNDLES_DIR NOTE_TEMPLATE TOOL
             PARAMS_DIR ZIP TOUCH)
    list(APPEND arguments -D "${name}=${${name}}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" ${arguments} -D "STAGING=${staging}"
                        -P "${CMAKE_CURRENT_LIST_FILE}"
                RESULT_VARIABLE made)
if(NOT made EQUAL 0)
    file(REMOVE_RECURSE "${staging}")
    message(FATAL_ERROR " bundling failed; ${BUNDLES_DIR} is as it was")
endif()

# The new bundles are on the disk before they are swapped in, and the swap
# before the previous ones go: a power cut leaves one whole set of bundles.
find_program(SYNC sync)
function(flush_to_disk)
    if(SYNC)
        execute_process(COMMAND "${SYNC}" -- ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
    endif()
endfunction()
file(GLOB made_files "${staging}/*")
flush_to_disk(${made_files} "${staging}")

if(EXISTS "${BUNDLES_DIR}")
    file(RENAME "${BUNDLES_DIR}" "${previous}")
endif()
file(RENAME "${staging}" "${BUNDLES_DIR}")
flush_to_disk("${bundles_parent}")
file(REMOVE_RECURSE "${previous}")
file(STRINGS "${BATCH}" sets)
list(LENGTH sets count)
if(EXISTS "${BUNDLES_DIR}/students.csv")
    set(mapping ", and students.csv, each student's row beside their bundle's name, for a mail merge")
endif()
message(STATUS "${count} bundles and manifest.csv are in ${BUNDLES_DIR}${mapping}")
