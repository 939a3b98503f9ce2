# The Linux ARM batch's own check: each program is a static AArch64 file,
# needing no interpreter and no shared library on the student's machine.
add_test(NAME Arm64.static_programs
    COMMAND ${CMAKE_COMMAND} -D READELF=${CMAKE_READELF} -D BIN_DIR=${PROJECT_BINARY_DIR}/bin
            -P ${CMAKE_CURRENT_LIST_DIR}/static.cmake)
