# The README's test builds the instructor's tool again, from a copy of the
# project, as the README's first step says. The test build compiles the same
# units from the same sources with the same flags (but -Werror, which changes
# no object), so it compiles the tool's through ccache into a cache of the
# test tree's own, and the README's test hands that cache to its copy's
# build, to read from only: each of the copy's compilations is then taken
# from the cache, not done a second time.
#
#   login_gate_compiler_cache(TARGET DIR)
#
# compiles TARGET and every library of this project that it links through
# ccache into the cache DIR, and sets LOGIN_GATE_CCACHE (the program) and
# LOGIN_GATE_CCACHE_CONF (the cache's settings, which a reader passes as
# CCACHE_CONFIGPATH, with CCACHE_READONLY) in the caller.
#
# A copy's build takes an object only where its command line matches but
# for -Werror: paths under the source folder count relative to the folder
# compiled in, and the test tree (build/test) and the copy's tool tree
# (build/tool of the copy) lie equally deep. Entries come only from builds
# with -Werror, which stores none that warned: a copy never takes, nor
# lends, a compilation that a warning should have stopped. A test build
# compiled otherwise than the tool preset (another type, flags of its own,
# warnings let pass) keeps no cache, and the README's test compiles all.
function(login_gate_compiler_cache target dir)
    if(NOT CMAKE_COMPILE_WARNING_AS_ERROR OR NOT CMAKE_BUILD_TYPE STREQUAL "Release"
       OR NOT "${CMAKE_CXX_FLAGS}" STREQUAL "")
        return()
    endif()
    login_gate_require_program(LOGIN_GATE_CCACHE ccache ccache)
    set(conf ${dir}/ccache.conf)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${conf}
         "cache_dir = ${dir}\n"
         "base_dir = ${PROJECT_SOURCE_DIR}\n"
         "ignore_options = -Werror\n"
         # The compiler's own dependency file names the headers: no second
         # run of the preprocessor on a miss.
         "depend_mode = true\n"
         "max_size = 1G\n")
    # The compiler's language is part of each entry (its messages are
    # cached): the README's test runs in C.UTF-8, and so does this build's.
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_CONFIGPATH=${conf} LANG=C.UTF-8
                 --unset=LC_ALL --unset=LC_CTYPE --unset=LC_MESSAGES ${LOGIN_GATE_CCACHE})
    set(todo ${target})
    set(seen)
    while(todo)
        list(POP_FRONT todo name)
        if(NOT TARGET ${name})
            continue()
        endif()
        get_target_property(aliased ${name} ALIASED_TARGET)
        if(aliased)
            set(name ${aliased})
        endif()
        get_target_property(imported ${name} IMPORTED)
        if(imported OR name IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${name})
        get_target_property(type ${name} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER ${launcher})
            get_target_property(linked ${name} LINK_LIBRARIES)
            if(linked)
                list(APPEND todo ${linked})
            endif()
        endif()
        get_target_property(linked ${name} INTERFACE_LINK_LIBRARIES)
        if(linked)
            # A static library's private links, as $<LINK_ONLY:name>.
            string(REGEX REPLACE "\\$<LINK_ONLY:([^>]*)>" "\\1" linked "${linked}")
            list(APPEND todo ${linked})
        endif()
    endwhile()
    set(LOGIN_GATE_CCACHE ${LOGIN_GATE_CCACHE} PARENT_SCOPE)
    set(LOGIN_GATE_CCACHE_CONF ${conf} PARENT_SCOPE)
endfunction()
