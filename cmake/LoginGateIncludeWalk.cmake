# Run at build time, before a library of the instructor's tool compiles:
# every quoted include in the library's own files is resolved against the
# including file's folder, as the compiler resolves it first, and the build
# stops when one lands outside the library's own folders. A room reaches
# another floor through that floor's include root alone (see
# LoginGateIncludeRoot.cmake), where the fences hold; a walk such as
# "../course/base/limits.h" would go around them.
#
#   cmake -DTARGET=name -DFILES=a|b -DOWN=dir|header -DSTAMP=file -P LoginGateIncludeWalk.cmake
set(walked FALSE)
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" OWN "${OWN}")
foreach(file IN LISTS FILES)
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
        continue()
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
        # A name that does not stand beside the including file is looked
        # for in the include roots, which hold the fences themselves; a
        # name with ".." is refused wherever it would land.
        cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE landing)
        if(NOT EXISTS "${landing}" AND NOT name MATCHES "(^|/)\\.\\.(/|$)")
            continue()
        endif()
        set(inside FALSE)
        foreach(own IN LISTS OWN)
            cmake_path(IS_PREFIX own "${landing}" NORMALIZE prefix)
            if(prefix)
                set(inside TRUE)
            endif()
        endforeach()
        if(NOT inside)
            # One line, as a compiler says it, unwrapped.
            message(NOTICE "${file}: error: #include \"${name}\" walks out of ${TARGET} "
                "to ${landing}; name a header of another floor from its include root, "
                "in a library that ${TARGET} links")
            set(walked TRUE)
        endif()
    endforeach()
endforeach()
if(walked)
    message(FATAL_ERROR "${TARGET}: an include walks out of its own folders (above)")
endif()
file(TOUCH "${STAMP}")
