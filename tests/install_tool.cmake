# `cmake --install` puts the instructor's tool, and nothing else but the
# systemd files that run its server, under a prefix, where every user of the
# machine may run it: no program, no set, nothing of the batch.
#   cmake -D BUILD_DIR=... -D WORK_DIR=... -P install_tool.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
list(SORT installed)
set(expected bin/login_gate_batch lib/systemd/system/login_gate_backup@.service
    lib/systemd/system/login_gate_backup@.timer lib/systemd/system/login_gate_serve@.service
    lib/systemd/system/login_gate_site.service
    lib/systemd/system/login_gate_site_backup.service
    lib/systemd/system/login_gate_site_backup.timer
    lib/sysusers.d/login_gate.conf lib/tmpfiles.d/login_gate.conf)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed ${installed}, not ${expected}")
endif()
execute_process(COMMAND stat -c %a "${WORK_DIR}/bin/login_gate_batch"
                OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT mode STREQUAL "755")
    message(FATAL_ERROR "the installed tool has mode ${mode}, not 755")
endif()
execute_process(COMMAND "${WORK_DIR}/bin/login_gate_batch" --version
                OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
if(NOT version MATCHES "^login_gate_batch [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "the installed tool says '${version}' to --version")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
