# The names that one line of the batch file ("NN student_id") gives its
# bundle: sets number, student_id, program (login_gate_NN) and bundle
# (login_gate_NN_<student_id>) in the caller's scope.
macro(login_gate_bundle_names line)
    string(REPLACE " " ";" _login_gate_fields "${line}")
    list(GET _login_gate_fields 0 number)
    list(GET _login_gate_fields 1 student_id)
    set(program login_gate_${number})
    set(bundle ${program}_${student_id})
endmacro()
