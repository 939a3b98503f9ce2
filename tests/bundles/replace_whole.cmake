# Bundling again replaces the bundles whole or not at all: a run that fails
# part-way, or finds a file it did not make, leaves the previous bundles byte
# for byte as they were. Stand-in programs are enough: bundling only copies.
#   cmake -D BUNDLE_DIR=... -D TOOL=... -D PARAMS_DIR=... -D WORK_DIR=... -P replace_whole.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(bundles "${WORK_DIR}/batch/bundles")
file(WRITE "${WORK_DIR}/batch.txt" "01 20240001\n02 20240002\n")
foreach(number 01 02)
    file(WRITE "${WORK_DIR}/linux/login_gate_${number}" "linux program ${number}\n")
    file(WRITE "${WORK_DIR}/windows/login_gate_${number}.exe" "windows program ${number}\n")
    file(WRITE "${WORK_DIR}/arm64/login_gate_${number}" "arm64 program ${number}\n")
endforeach()

function(bundle out)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -D "BATCH=${WORK_DIR}/batch.txt"
                -D "LINUX_BIN_DIR=${WORK_DIR}/linux" -D "WINDOWS_BIN_DIR=${WORK_DIR}/windows"
                -D "ARM64_BIN_DIR=${WORK_DIR}/arm64"
                -D "BUNDLES_DIR=${bundles}" -D "NOTE_TEMPLATE=${BUNDLE_DIR}/note.txt.in"
                -D "TOOL=${TOOL}" -D "PARAMS_DIR=${PARAMS_DIR}" -P "${BUNDLE_DIR}/make_bundles.cmake"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${out} "${result}" PARENT_SCOPE)
    set(${out}_output "${output}" PARENT_SCOPE)
endfunction()

# Every file below the batch folder, hidden ones too, with its checksum.
function(snapshot out)
    file(GLOB_RECURSE files RELATIVE "${WORK_DIR}/batch" "${WORK_DIR}/batch/*")
    set(entries "")
    foreach(file IN LISTS files)
        file(SHA256 "${WORK_DIR}/batch/${file}" checksum)
        list(APPEND entries "${file}=${checksum}")
    endforeach()
    set(${out} "${entries}" PARENT_SCOPE)
endfunction()

bundle(first)
if(NOT first EQUAL 0 OR NOT EXISTS "${bundles}/login_gate_02_20240002.zip")
    message(FATAL_ERROR "the first bundling failed:\n${first_output}")
endif()
snapshot(before)

file(REMOVE "${WORK_DIR}/windows/login_gate_02.exe")
bundle(failed)
snapshot(after_failure)
if(failed EQUAL 0)
    message(FATAL_ERROR "bundling without a program succeeded")
endif()
if(NOT after_failure STREQUAL before)
    message(FATAL_ERROR "a failed bundling changed the bundles:\n${before}\n->\n${after_failure}")
endif()

file(WRITE "${WORK_DIR}/windows/login_gate_02.exe" "windows program 02, rebuilt\n")
file(WRITE "${bundles}/grades.xlsx" "the instructor's own file\n")
snapshot(with_own_file)
bundle(refused)
snapshot(after_refusal)
string(FIND "${refused_output}" "bundles/grades.xlsx: was not made by bundling" named)
if(refused EQUAL 0 OR named EQUAL -1 OR NOT after_refusal STREQUAL with_own_file)
    message(FATAL_ERROR "bundling over a file it did not make: ${refused}\n${refused_output}")
endif()

file(REMOVE "${bundles}/grades.xlsx")
bundle(second)
snapshot(after_second)
if(NOT second EQUAL 0 OR after_second STREQUAL before)
    message(FATAL_ERROR "bundling again did not replace the bundles:\n${second_output}")
endif()

# A run stopped between its two renames leaves the previous bundles aside
# and none in place: the next run puts them back before anything else, so
# that even when it then fails they are there as they were.
snapshot(before_stop)
file(RENAME "${bundles}" "${WORK_DIR}/batch/.bundles.previous")
file(REMOVE "${WORK_DIR}/windows/login_gate_02.exe")
bundle(after_stop)
snapshot(after_restart)
if(after_stop EQUAL 0 OR NOT after_restart STREQUAL before_stop)
    message(FATAL_ERROR "a stop between the renames lost the bundles:\n"
                        "${before_stop}\n->\n${after_restart}\n${after_stop_output}")
endif()

# While one run bundles the batch, another is kept out and changes nothing.
file(WRITE "${WORK_DIR}/windows/login_gate_02.exe" "windows program 02, rebuilt again\n")
file(LOCK "${WORK_DIR}/batch/.bundles.lock" GUARD PROCESS)
bundle(concurrent)
snapshot(after_concurrent)
string(FIND "${concurrent_output}" "another bundling of this batch is running" named)
if(concurrent EQUAL 0 OR named EQUAL -1 OR NOT after_concurrent STREQUAL before_stop)
    message(FATAL_ERROR "a second bundling ran beside the first:\n${concurrent_output}")
endif()
