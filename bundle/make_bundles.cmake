# Makes one zip per student in DIST_DIR, login_gate_NN_<student id>.zip, each
# holding a folder with the student's Linux and Windows programs and a note,
# and DIST_DIR/manifest.csv with the SHA-256 of every file in every bundle.
# Bundles and manifests of an earlier batch are replaced.
#   cmake -D BATCH=... -D LINUX_BIN_DIR=... -D WINDOWS_BIN_DIR=... -D DIST_DIR=...
#         -D NOTE_TEMPLATE=... -P make_bundles.cmake
file(GLOB old_bundles "${DIST_DIR}/login_gate_*.zip")
file(REMOVE ${old_bundles} "${DIST_DIR}/manifest.csv")
set(staging "${DIST_DIR}/.staging")
file(REMOVE_RECURSE "${staging}")

set(manifest "set,student_id,file,sha256\n")
include(${CMAKE_CURRENT_LIST_DIR}/bundle_names.cmake)
file(STRINGS "${BATCH}" sets)
foreach(set IN LISTS sets)
    login_gate_bundle_names("${set}")
    set(folder "${staging}/${bundle}")

    file(COPY "${LINUX_BIN_DIR}/${program}" "${WINDOWS_BIN_DIR}/${program}.exe"
         DESTINATION "${folder}")
    configure_file("${NOTE_TEMPLATE}" "${folder}/README.txt" @ONLY NEWLINE_STYLE CRLF)

    set(files ${program} ${program}.exe README.txt)
    foreach(file IN LISTS files)
        file(SHA256 "${folder}/${file}" checksum)
        string(APPEND manifest "${number},${student_id},${bundle}/${file},${checksum}\n")
    endforeach()
    list(TRANSFORM files PREPEND "${bundle}/")
    # A fixed time in the zip: the same batch gives the same bundles.
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E tar cf "${DIST_DIR}/${bundle}.zip" --format=zip
                "--mtime=2000-01-01 00:00:00 UTC" ${files}
        WORKING_DIRECTORY "${staging}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE_RECURSE "${staging}")
file(WRITE "${DIST_DIR}/manifest.csv" "${manifest}")
list(LENGTH sets count)
message(STATUS "${count} bundles and manifest.csv are in ${DIST_DIR}")
