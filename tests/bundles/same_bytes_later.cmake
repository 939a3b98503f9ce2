# A zip depends on nothing but the programs and the batch: bundled again a
# second or more later, after the programs' access and change times have
# changed, into another folder, every zip is the same, byte for byte.
#   cmake -D BUNDLE_DIR=... -D TOOL=... -D PARAMS_DIR=... -D WORK_DIR=... -P same_bytes_later.cmake
include(${CMAKE_CURRENT_LIST_DIR}/stand_in_batch.cmake)
set(zips login_gate_01_20240001.zip login_gate_02_20240002.zip)

bundle_into("${WORK_DIR}/first/bundles" first)
if(NOT first EQUAL 0)
    message(FATAL_ERROR "the first bundling failed:\n${first_output}")
endif()

# Times are kept in whole seconds: the next bundling starts in a later one.
string(TIMESTAMP bundled "%s" UTC)
file(GLOB programs "${WORK_DIR}/linux/*" "${WORK_DIR}/windows/*" "${WORK_DIR}/arm64/*")
execute_process(COMMAND touch -a -d "2001-02-03 04:05:06" ${programs} COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${programs} PERMISSIONS OWNER_READ)
file(CHMOD ${programs} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
string(TIMESTAMP now "%s" UTC)
while(now LESS_EQUAL bundled)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.25)
    string(TIMESTAMP now "%s" UTC)
endwhile()

bundle_into("${WORK_DIR}/second/bundles" second)
if(NOT second EQUAL 0)
    message(FATAL_ERROR "the second bundling failed:\n${second_output}")
endif()
foreach(zip IN LISTS zips)
    file(SHA256 "${WORK_DIR}/first/bundles/${zip}" before)
    file(SHA256 "${WORK_DIR}/second/bundles/${zip}" after)
    if(NOT before STREQUAL after)
        message(FATAL_ERROR "${zip}: bundled again, it is not the same: "
                            "something of the disk or the clock is in it")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
