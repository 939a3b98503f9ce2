# The names that one line of the batch file ("NN student_id") gives its
# bundle: sets number, student_id, program (login_gate_NN) and bundle
# (login_gate_NN_<student_id>) in the caller's scope.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/LoginGateFormat.cmake)
macro(login_gate_bundle_names line)
    string(REPLACE " " ";" _login_gate_fields "${line}")
    list(GET _login_gate_fields 0 number)
    list(GET _login_gate_fields 1 student_id)
    set(program ${LOGIN_GATE_PROGRAM_PREFIX}${number})
    set(bundle ${program}_${student_id})
endmacro()
