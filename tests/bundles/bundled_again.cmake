# Bundling again replaces the bundles whole or not at all: a run that fails
# part-way, finds a file it did not make, follows a run stopped mid-swap or
# meets another run leaves the previous bundles byte for byte as they were;
# a batch that grew keeps every earlier bundle. Stand-in programs are
# enough: bundling only copies.
#   cmake -D BUNDLE_DIR=... -D TOOL=... -D PARAMS_DIR=... -D WORK_DIR=... -P bundled_again.cmake
include(${CMAKE_CURRENT_LIST_DIR}/stand_in_batch.cmake)
set(bundles "${WORK_DIR}/batch/bundles")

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

bundle_into("${bundles}" first)
if(NOT first EQUAL 0 OR NOT EXISTS "${bundles}/login_gate_02_20240002.zip")
    message(FATAL_ERROR "the first bundling failed:\n${first_output}")
endif()
snapshot(before)

file(REMOVE "${WORK_DIR}/windows/login_gate_02.exe")
bundle_into("${bundles}" failed)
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
bundle_into("${bundles}" refused)
snapshot(after_refusal)
string(FIND "${refused_output}" "bundles/grades.xlsx: was not made by bundling" named)
if(refused EQUAL 0 OR named EQUAL -1 OR NOT after_refusal STREQUAL with_own_file)
    message(FATAL_ERROR "bundling over a file it did not make: ${refused}\n${refused_output}")
endif()

file(REMOVE "${bundles}/grades.xlsx")
bundle_into("${bundles}" second)
snapshot(after_second)
if(NOT second EQUAL 0 OR after_second STREQUAL before)
    message(FATAL_ERROR "bundling again did not replace the bundles:\n${second_output}")
endif()
# Nothing of the swap stays beside the bundles: not the half-made ones, not the previous ones.
if(after_second MATCHES "(^|;)\\.bundles\\.(previous|incomplete)")
    message(FATAL_ERROR "bundling again left this beside the bundles:\n${after_second}")
endif()

# A run stopped between its two renames leaves the previous bundles aside
# and none in place: the next run puts them back before anything else, so
# that even when it then fails they are there as they were.
snapshot(before_stop)
file(RENAME "${bundles}" "${WORK_DIR}/batch/.bundles.previous")
file(REMOVE "${WORK_DIR}/windows/login_gate_02.exe")
bundle_into("${bundles}" after_stop)
snapshot(after_restart)
if(after_stop EQUAL 0 OR NOT after_restart STREQUAL before_stop)
    message(FATAL_ERROR "a stop between the renames lost the bundles:\n"
                        "${before_stop}\n->\n${after_restart}\n${after_stop_output}")
endif()

# While one run bundles the batch, another is kept out and changes nothing.
file(WRITE "${WORK_DIR}/windows/login_gate_02.exe" "windows program 02, rebuilt again\n")
file(LOCK "${WORK_DIR}/batch/.bundles.lock" GUARD PROCESS)
bundle_into("${bundles}" concurrent)
snapshot(after_concurrent)
string(FIND "${concurrent_output}" "another bundling of this batch is running" named)
if(concurrent EQUAL 0 OR named EQUAL -1 OR NOT after_concurrent STREQUAL before_stop)
    message(FATAL_ERROR "a second bundling ran beside the first:\n${concurrent_output}")
endif()

# A batch that grew (login_gate_batch add) is bundled again: the new set's
# zip and rows are added, and every earlier zip and row stays byte for byte,
# so that `verify` still knows the programs already handed out.
file(LOCK "${WORK_DIR}/batch/.bundles.lock" RELEASE)
bundle_into("${bundles}" before_growth)
file(READ "${bundles}/manifest.csv" manifest_before)
file(SHA256 "${bundles}/login_gate_01_20240001.zip" zip_01_before)
file(SHA256 "${bundles}/login_gate_02_20240002.zip" zip_02_before)
file(APPEND "${WORK_DIR}/batch.txt" "03 20240003\n")
file(WRITE "${WORK_DIR}/linux/login_gate_03" "linux program 03\n")
file(WRITE "${WORK_DIR}/windows/login_gate_03.exe" "windows program 03\n")
file(WRITE "${WORK_DIR}/arm64/login_gate_03" "arm64 program 03\n")
bundle_into("${bundles}" grown)
file(READ "${bundles}/manifest.csv" manifest_after)
file(SHA256 "${bundles}/login_gate_01_20240001.zip" zip_01_after)
file(SHA256 "${bundles}/login_gate_02_20240002.zip" zip_02_after)
string(LENGTH "${manifest_before}" earlier_length)
string(SUBSTRING "${manifest_after}" 0 ${earlier_length} earlier_rows)
string(SUBSTRING "${manifest_after}" ${earlier_length} -1 new_rows)
string(REGEX MATCHALL "(^|\n)03,20240003," added_rows "${new_rows}")
list(LENGTH added_rows added_count)
if(NOT before_growth EQUAL 0 OR NOT grown EQUAL 0 OR NOT EXISTS "${bundles}/login_gate_03_20240003.zip"
   OR NOT earlier_rows STREQUAL manifest_before OR NOT added_count EQUAL 4
   OR NOT zip_01_after STREQUAL zip_01_before OR NOT zip_02_after STREQUAL zip_02_before)
    message(FATAL_ERROR "bundling a batch that grew changed what was handed out:\n"
                        "${manifest_before}\n->\n${manifest_after}\n${grown_output}")
endif()
