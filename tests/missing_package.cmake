# The project configured where pkg-config finds no module at all: each
# configure stops at the first module its parts need, naming the Debian
# package that brings it. One row per case: the parts configured, and the
# package named.
#   cmake -D SOURCE_DIR=… -D WORK_DIR=… -D GENERATOR=… -P missing_package.cmake
set(cases
    "-D BUILD_TESTING=OFF|the pkg-config module jose|libjose-dev"
    "-D LOGIN_GATE_TOOL=OFF|the pkg-config module cpp-httplib|libcpp-httplib-dev")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no_modules)
set(number 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 given)
    list(GET case 1 what)
    list(GET case 2 package)
    separate_arguments(options UNIX_COMMAND "${given}")
    math(EXPR number "${number} + 1")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH
                PKG_CONFIG_LIBDIR=${WORK_DIR}/no_modules
                ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${number} -G ${GENERATOR}
                -D BUILD_TESTING=ON ${options}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    string(CONCAT expected " ${what} was not found; install Debian's ${package} (sudo "
           "apt-get install ${package}), then configure again. The README and "
           "docs/development.md list every package the build and the tests need.")
    # CMake wraps a message's lines at its own width: compare the words.
    string(REGEX REPLACE "[ \n]+" " " said "${errors}")
    string(REGEX REPLACE "[ \n]+" " " expected "${expected}")
    if(status EQUAL 0)
        message(FATAL_ERROR "${given}: configured without ${what}")
    endif()
    string(FIND "${said}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${given}: the configure did not say\n${expected}\nbut:\n${errors}")
    endif()
endforeach()
