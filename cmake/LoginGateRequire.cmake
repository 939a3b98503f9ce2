# What the build needs from the system, each named with the Debian package
# that brings it: a configure that stops for want of one says what to install,
# not only what it looked for. Macros, so that what a search sets (a
# module's _FOUND and the rest) stays with its caller.

# A package that find_package finds; the arguments after the Debian
# package are find_package's own (a version, CONFIG, COMPONENTS …). Not
# QUIET: CMake's own word on what it missed comes first.
macro(login_gate_require_package name debian_package)
    find_package(${name} ${ARGN})
    if(NOT ${name}_FOUND)
        login_gate_missing("${name}" "${debian_package}")
    endif()
endmacro()

# A pkg-config module, as the imported target PkgConfig::PREFIX.
macro(login_gate_require_module prefix module debian_package)
    find_package(PkgConfig)
    if(NOT PKG_CONFIG_FOUND)
        login_gate_missing("pkg-config" "pkg-config")
    endif()
    pkg_check_modules(${prefix} IMPORTED_TARGET GLOBAL ${module})
    if(NOT ${prefix}_FOUND)
        login_gate_missing("the pkg-config module ${module}" "${debian_package}")
    endif()
endmacro()

# A program, into the cache variable VARIABLE; the arguments after the
# Debian package are find_program's own (PATHS …).
macro(login_gate_require_program variable program debian_package)
    find_program(${variable} NAMES ${program} ${ARGN})
    if(NOT ${variable})
        login_gate_missing("the program ${program}" "${debian_package}")
    endif()
endmacro()

function(login_gate_missing what debian_package)
    message(FATAL_ERROR " ${what} was not found; install Debian's ${debian_package} "
                        "(sudo apt-get install ${debian_package}), then configure again. "
                        "The README and docs/development.md list every package the build "
                        "and the tests need.")
endfunction()
