# Cross-compiles the batch for Linux on 64-bit ARM (a Raspberry Pi, an ARM
# Chromebook, a Linux machine or container on an Apple Silicon Mac) with
# Debian's g++-aarch64-linux-gnu. The programs run here under
# qemu-aarch64-static, which the tests use as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's qemu-user-static package.
find_program(LOGIN_GATE_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(LOGIN_GATE_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LOGIN_GATE_QEMU})
endif()
