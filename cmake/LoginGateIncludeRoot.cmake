# Each floor and room of the instructor's tool is a library with an include
# root of its own: a folder in the build tree that holds links to that
# library's own headers alone. A library sees the roots of what it links,
# and nothing else, so that an include of a floor above it or a room beside
# it does not resolve: the layering is a build error, not a review comment.
#
#   login_gate_include_root(TARGET PATHS path...)
#
#   login_gate_include_root(TARGET [BASE folder] PATHS path...)
#
# PATHS are relative to BASE, tools/ unless given: a folder (serve/course)
# or a header (course_time.h), linked under the same name into the root.
# Those are the library's own folders: before it compiles, a quoted include
# in its sources or headers that walks out of them ("../course/x.h") stops
# the build (LoginGateIncludeWalk.cmake), as an include across a root does.
function(login_gate_include_root target)
    cmake_parse_arguments(PARSE_ARGV 1 ROOT "" "BASE" "PATHS")
    if(NOT ROOT_BASE)
        set(ROOT_BASE ${PROJECT_SOURCE_DIR}/tools)
    endif()
    set(root ${PROJECT_BINARY_DIR}/include_roots/${target})
    set(own)
    set(files)
    foreach(path IN LISTS ROOT_PATHS)
        get_filename_component(parent ${root}/${path} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${ROOT_BASE}/${path} ${root}/${path} SYMBOLIC)
        list(APPEND own ${ROOT_BASE}/${path})
        if(IS_DIRECTORY ${ROOT_BASE}/${path})
            file(GLOB_RECURSE found CONFIGURE_DEPENDS
                ${ROOT_BASE}/${path}/*.h ${ROOT_BASE}/${path}/*.cpp)
            list(APPEND files ${found})
        else()
            list(APPEND files ${ROOT_BASE}/${path})
        endif()
    endforeach()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(sources)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
            list(APPEND files ${source})
            list(APPEND own ${source})
        endforeach()
    endif()
    list(REMOVE_DUPLICATES files)
    # Passed whole, as one argument each.
    string(REPLACE ";" "|" file_list "${files}")
    string(REPLACE ";" "|" own_list "${own}")
    set(stamp ${PROJECT_BINARY_DIR}/include_walks/${target}.checked)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DTARGET=${target} "-DFILES=${file_list}" "-DOWN=${own_list}"
                -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/LoginGateIncludeWalk.cmake
        DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/LoginGateIncludeWalk.cmake
        COMMENT "Checking that ${target} includes no file outside its own folders"
        VERBATIM)
    add_custom_target(${target}_include_walk DEPENDS ${stamp})
    add_dependencies(${target} ${target}_include_walk)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
