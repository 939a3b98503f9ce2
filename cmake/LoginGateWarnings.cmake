# The warnings every target of the project is built with; presets turn them
# into errors.
include_guard(GLOBAL)

add_library(login_gate_warnings INTERFACE)
target_compile_options(login_gate_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:
        -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
        -Wold-style-cast -Wcast-qual -Wformat=2 -Wnon-virtual-dtor
        -Wdouble-promotion -Wimplicit-fallthrough>)
