# Lays out a case of the format's table as a batch folder in WORK_DIR: the
# case's files, and what git cannot hold, as its make.txt asks, one per line:
#   batch NAME        the batch folder is named NAME, not after the case
#   beside NAME       an empty folder NAME beside the batch folder
#   fifo NAME         a FIFO named NAME in the batch folder
#   link NAME TARGET  a symbolic link NAME to TARGET in the batch folder
#   gone              no batch folder at all
# Writes the batch folder's path into WORK_DIR/batch_path.txt.
#   cmake -D CASE_DIR=... -D WORK_DIR=... -P make_case.cmake
get_filename_component(name "${CASE_DIR}" NAME)
set(steps "")
if(EXISTS "${CASE_DIR}/make.txt")
    file(STRINGS "${CASE_DIR}/make.txt" steps)
endif()
foreach(step IN LISTS steps)
    if(step MATCHES "^batch (.+)$")
        set(name "${CMAKE_MATCH_1}")
    endif()
endforeach()
set(batch "${WORK_DIR}/${name}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${batch}")
file(COPY "${CASE_DIR}/" DESTINATION "${batch}"
     PATTERN expected.txt EXCLUDE PATTERN make.txt EXCLUDE)
foreach(step IN LISTS steps)
    if(step MATCHES "^beside (.+)$")
        file(MAKE_DIRECTORY "${WORK_DIR}/${CMAKE_MATCH_1}")
    elseif(step MATCHES "^fifo (.+)$")
        execute_process(COMMAND mkfifo "${batch}/${CMAKE_MATCH_1}" COMMAND_ERROR_IS_FATAL ANY)
    elseif(step MATCHES "^link ([^ ]+) ([^ ]+)$")
        file(CREATE_LINK "${CMAKE_MATCH_2}" "${batch}/${CMAKE_MATCH_1}" SYMBOLIC)
    elseif(step STREQUAL "gone")
        file(REMOVE_RECURSE "${batch}")
    elseif(NOT step MATCHES "^batch ")
        message(FATAL_ERROR "${CASE_DIR}/make.txt: '${step}' is not a step")
    endif()
endforeach()
file(WRITE "${WORK_DIR}/batch_path.txt" "${batch}")
