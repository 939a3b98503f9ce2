# Stand-in programs for a batch of two, and bundling of them into a batch
# folder: bundling only copies, so any bytes will do.
#   include() with BUNDLE_DIR, TOOL, PARAMS_DIR and WORK_DIR set.
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/batch.txt" "01 20240001\n02 20240002\n")
foreach(number 01 02)
    file(WRITE "${WORK_DIR}/linux/login_gate_${number}" "linux program ${number}\n")
    file(WRITE "${WORK_DIR}/windows/login_gate_${number}.exe" "windows program ${number}\n")
    file(WRITE "${WORK_DIR}/arm64/login_gate_${number}" "arm64 program ${number}\n")
endforeach()

# Bundles the stand-ins into `bundles`; `out` is the exit status, and
# `out`_output what was printed.
# With UMASK set, bundling runs under that umask.
function(bundle_into bundles out)
    set(under "")
    if(DEFINED UMASK)
        set(under sh -c "umask ${UMASK} && exec \"$@\"" sh)
    endif()
    execute_process(
        COMMAND ${under} "${CMAKE_COMMAND}" -D "BATCH=${WORK_DIR}/batch.txt"
                -D "LINUX_BIN_DIR=${WORK_DIR}/linux" -D "WINDOWS_BIN_DIR=${WORK_DIR}/windows"
                -D "ARM64_BIN_DIR=${WORK_DIR}/arm64"
                -D "BUNDLES_DIR=${bundles}" -D "NOTE_TEMPLATE=${BUNDLE_DIR}/note.txt.in"
                -D "TOOL=${TOOL}" -D "PARAMS_DIR=${PARAMS_DIR}" -P "${BUNDLE_DIR}/make_bundles.cmake"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${out} "${result}" PARENT_SCOPE)
    set(${out}_output "${output}" PARENT_SCOPE)
endfunction()
