# Cross-compiles the batch for 64-bit Windows with Debian's mingw-w64
# (the posix-threads variant). Windows programs run here under Wine, which
# the tests use as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package keeps its launcher out of PATH. It has no
# preloader either, which would keep the address Wine needs for its shared
# user data (0x7ffe0000) free: with the address space laid out at random, a
# program now and then fails to start (exit 1, not a byte written), so Wine
# runs with the randomisation off (setarch -R, from util-linux).
find_program(LOGIN_GATE_WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(LOGIN_GATE_SETARCH setarch)
if(LOGIN_GATE_WINE AND LOGIN_GATE_SETARCH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LOGIN_GATE_SETARCH} -R ${LOGIN_GATE_WINE})
elseif(LOGIN_GATE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LOGIN_GATE_WINE})
endif()
