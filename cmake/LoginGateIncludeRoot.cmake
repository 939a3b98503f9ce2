# Each floor and room of the instructor's tool is a library with an include
# root of its own: a folder in the build tree that holds links to that
# library's own headers alone. A library sees the roots of what it links,
# and nothing else, so that an include of a floor above it or a room beside
# it does not resolve: the layering is a build error, not a review comment.
#
#   login_gate_include_root(TARGET PATHS path...)
#
# PATHS are relative to tools/: a folder (serve/course) or a header
# (course_time.h), linked under the same name into the root.
function(login_gate_include_root target)
    cmake_parse_arguments(PARSE_ARGV 1 ROOT "" "" "PATHS")
    set(root ${PROJECT_BINARY_DIR}/include_roots/${target})
    foreach(path IN LISTS ROOT_PATHS)
        get_filename_component(parent ${root}/${path} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/tools/${path} ${root}/${path} SYMBOLIC)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
