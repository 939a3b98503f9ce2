# Reading and checking a batch: one JSON file per program, each checked
# against the format (LoginGateFormat.cmake) before anything is generated
# from it. A set file is input, and a bad one stops the configure step with
# one line naming the file, the field and the rule it breaks. The
# instructor's tool reads batches by the same rules, in the same order.

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/LoginGateFormat.cmake)

# `file` as the messages show it: relative to the project where it lies inside.
function(_login_gate_shown_path file out)
    file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${file}")
    if(shown MATCHES "^\\.\\.")
        set(shown "${file}")
    endif()
    set(${out} "${shown}" PARENT_SCOPE)
endfunction()

# The rule is one argument, whole: a rule in two would lose its second. The
# leading space keeps CMake from wrapping the message: one line to read or grep.
function(_login_gate_reject file field rule)
    if(ARGN)
        message(FATAL_ERROR "_login_gate_reject takes the rule in one argument")
    endif()
    message(FATAL_ERROR " ${file}: ${field}: ${rule}")
endfunction()

# How many characters at the start of `text` are of `class`, a regular-
# expression character class without its brackets; all of them when the
# result equals the length of `text`.
function(_login_gate_leading_run class text out)
    string(REGEX MATCH "^[${class}]+" run "${text}")
    string(LENGTH "${run}" length)
    set(${out} ${length} PARENT_SCOPE)
endfunction()

# The value of `field`, which must be there in its JSON type.
function(_login_gate_get_field file json field out)
    list(FIND LOGIN_GATE_SET_FIELDS ${field} index)
    list(GET LOGIN_GATE_SET_FIELD_TYPES ${index} type)
    string(JSON actual_type ERROR_VARIABLE missing TYPE "${json}" "${field}")
    if(missing)
        _login_gate_reject("${file}" "${field}" "is missing")
    endif()
    if(NOT actual_type STREQUAL type)
        string(TOLOWER "${type}" wanted)
        _login_gate_reject("${file}" "${field}" "must be a JSON ${wanted}")
    endif()
    string(JSON value GET "${json}" "${field}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(_login_gate_get_whole_number file json field low high out)
    _login_gate_get_field("${file}" "${json}" "${field}" value)
    _login_gate_leading_run("0-9" "${value}" digits)
    string(LENGTH "${value}" length)
    string(LENGTH "${high}" most_digits)
    # More digits than the highest value has is out of range, and may be out of reach of math().
    if(NOT digits EQUAL length OR digits EQUAL 0 OR digits GREATER most_digits
       OR value LESS low OR value GREATER high)
        _login_gate_reject("${file}" "${field}" "must be a whole number from ${low} to ${high}")
    endif()
    math(EXPR value "${value}") # drops leading zeros
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A set is read only from a regular file, or a link to one: a folder, a link
# that leads nowhere or a FIFO is refused without being opened (a FIFO
# would keep the read waiting for ever). A FIFO, a socket or a device has
# no size, so only an empty entry needs the system's own test.
function(_login_gate_check_regular_file file shown)
    if(IS_SYMLINK "${file}" AND NOT EXISTS "${file}")
        set(kind "a link that leads nowhere")
    elseif(IS_DIRECTORY "${file}")
        set(kind "a folder")
    elseif(NOT EXISTS "${file}")
        set(kind "gone")
    else()
        file(SIZE "${file}" size)
        if(size EQUAL 0 AND CMAKE_HOST_UNIX)
            execute_process(COMMAND test -f "${file}" RESULT_VARIABLE special)
            if(NOT special EQUAL 0)
                set(kind "a FIFO, a socket or a device")
            endif()
        endif()
    endif()
    if(DEFINED kind)
        _login_gate_reject("${shown}" "file" "${LOGIN_GATE_REGULAR_FILE_RULE}${kind}")
    endif()
endfunction()

# Reads one parameter set and sets <prefix>_student_id, <prefix>_key_table,
# <prefix>_key_offset and <prefix>_password_length in the caller's scope.
function(login_gate_read_params file prefix)
    _login_gate_shown_path("${file}" shown)
    _login_gate_check_regular_file("${file}" "${shown}")
    # CMake cuts its strings at a NUL: what follows one would go unseen.
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
    string(FIND "${bytes} " " 00 " raw_nul)
    file(READ "${file}" json)
    string(REGEX MATCH [=[(^|[^\\])(\\\\)*\\u0000]=] escaped_nul "${json}")
    if(NOT raw_nul EQUAL -1 OR escaped_nul)
        _login_gate_reject("${shown}" "file" "${LOGIN_GATE_NUL_RULE}")
    endif()
    # CMake's JSON reader aborts the whole of CMake on deep enough nesting; a
    # set is one flat object, so a file with many openings is not one.
    string(REGEX REPLACE "[^[{]" "" openings "${json}")
    string(LENGTH "${openings}" opening_count)
    if(opening_count GREATER LOGIN_GATE_SET_OPENINGS_MAX)
        _login_gate_reject("${shown}" "file" "must hold one flat JSON object, not nested ones")
    endif()
    string(JSON type ERROR_VARIABLE parse_error TYPE "${json}")
    if(parse_error)
        _login_gate_reject("${shown}" "file" "is not valid JSON")
    endif()
    if(NOT type STREQUAL "OBJECT")
        _login_gate_reject("${shown}" "file" "must hold one JSON object")
    endif()

    set(fields ${LOGIN_GATE_SET_FIELDS})
    string(JSON member_count LENGTH "${json}")
    set(index 0)
    while(index LESS member_count)
        string(JSON member MEMBER "${json}" ${index})
        if(NOT member IN_LIST fields)
            string(REPLACE ";" ", " field_names "${fields}")
            _login_gate_reject("${shown}" "${member}"
                               "is not a field of a parameter set (${field_names})")
        endif()
        math(EXPR index "${index} + 1")
    endwhile()

    set(digits_wanted ${LOGIN_GATE_STUDENT_ID_DIGITS})
    _login_gate_get_field("${shown}" "${json}" student_id student_id)
    string(LENGTH "${student_id}" id_length)
    _login_gate_leading_run("0-9" "${student_id}" digits)
    if(NOT id_length EQUAL digits_wanted OR NOT digits EQUAL digits_wanted)
        _login_gate_reject("${shown}" student_id
                           "must be a text of exactly ${digits_wanted} decimal digits")
    endif()

    set(low ${LOGIN_GATE_KEY_TABLE_LENGTH_LOW})
    set(high ${LOGIN_GATE_KEY_TABLE_LENGTH_HIGH})
    _login_gate_get_field("${shown}" "${json}" key_table key_table)
    string(LENGTH "${key_table}" table_length)
    if(table_length LESS low OR table_length GREATER high)
        _login_gate_reject("${shown}" key_table "must be ${low} to ${high} characters long")
    endif()
    _login_gate_leading_run("${LOGIN_GATE_KEY_CHARACTERS}" "${key_table}" position)
    if(NOT position EQUAL table_length)
        # The table is secret: the message says where, never what.
        string(LENGTH "${LOGIN_GATE_KEY_CHARACTERS}" character_count)
        _login_gate_reject("${shown}" key_table "character at position ${position} is not one \
of the ${character_count} allowed (${LOGIN_GATE_KEY_CHARACTERS_SHOWN})")
    endif()

    _login_gate_get_whole_number("${shown}" "${json}" password_length
        ${LOGIN_GATE_PASSWORD_LENGTH_LOW} ${LOGIN_GATE_PASSWORD_LENGTH_HIGH} password_length)
    _login_gate_get_whole_number("${shown}" "${json}" key_offset
        0 ${LOGIN_GATE_KEY_OFFSET_HIGH} key_offset)
    math(EXPR password_end "${key_offset} + ${password_length}")
    if(password_end GREATER table_length)
        _login_gate_reject("${shown}" key_offset
            "key_offset + password_length must be at most the length of key_table (${table_length})")
    endif()

    # The reader stops after the first value: whatever follows it, such as a
    # second set pasted into the same file, would go unseen. No valid value
    # holds a brace, so the object's closing brace is the last one.
    string(FIND "${json}" "}" object_end REVERSE)
    string(SUBSTRING "${json}" ${object_end} -1 after_object)
    if(NOT opening_count EQUAL 1 OR NOT after_object MATCHES "^}[ \t\r\n]*$")
        _login_gate_reject("${shown}" "file" "must hold one JSON object and nothing after it")
    endif()

    foreach(field IN LISTS fields)
        set(${prefix}_${field} "${${field}}" PARENT_SCOPE)
    endforeach()
endfunction()

# `number` written in `width` digits.
function(_login_gate_number_name number width out)
    string(LENGTH "${number}" length)
    math(EXPR padding "${width} - ${length}")
    string(REPEAT "0" ${padding} zeros)
    set(${out} "${zeros}${number}" PARENT_SCOPE)
endfunction()

# Checks that the sorted `files` of `dir`, each a number and .json, are
# named as a batch of their number: each its set's number in `width`
# digits, no number twice, from 1 without gaps. Earlier names are looked up
# by number, not searched.
function(_login_gate_check_file_names dir files width)
    _login_gate_number_name(1 ${width} first)
    _login_gate_file_name_rule(${width} rule)
    foreach(file IN LISTS files)
        get_filename_component(name "${file}" NAME_WE)
        _login_gate_shown_path("${dir}/${file}" shown)
        string(REGEX MATCH "[1-9][0-9]*" number "${name}") # the number without leading zeros
        if(number STREQUAL "")
            set(number 0)
        endif()
        if(DEFINED file_of_${number})
            _login_gate_reject("${shown}" "file name" "is set ${number}, and so is \
${file_of_${number}}; each set needs a number of its own")
        endif()
        get_filename_component(file_of_${number} "${file}" NAME)
    endforeach()
    set(expected 0)
    foreach(file IN LISTS files)
        math(EXPR expected "${expected} + 1")
        get_filename_component(name "${file}" NAME_WE)
        _login_gate_shown_path("${dir}/${file}" shown)
        string(LENGTH "${name}" length)
        if(NOT length EQUAL width)
            _login_gate_reject("${shown}" "file name" "${rule}")
        endif()
        _login_gate_number_name(${expected} ${width} wanted)
        if(NOT name STREQUAL wanted)
            _login_gate_reject("${shown}" "file name"
                "${wanted}.json is missing; the sets are numbered from ${first} without gaps")
        endif()
    endforeach()
endfunction()

# The set files among `names`, the sorted names of its entries that end in
# .json, joined by ;. A name that holds a ; or a [ would be cut or merged as
# a list element, so the names are walked as text, each one whole, and the
# first that is not a number and .json is refused before any list is made.
function(_login_gate_set_files dir names out)
    set(files "")
    set(count 0)
    set(name "")
    while(NOT names STREQUAL "")
        string(FIND "${names}" ";" end)
        if(end EQUAL -1)
            set(piece "${names}")
            set(names "")
        else()
            string(SUBSTRING "${names}" 0 ${end} piece)
            math(EXPR end "${end} + 1")
            string(SUBSTRING "${names}" ${end} -1 names)
        endif()
        string(APPEND name "${piece}")
        # A name ends only where one can: in .json, with an entry of that name.
        if(NOT names STREQUAL "" AND (NOT name MATCHES "\\.json$" OR
           NOT (EXISTS "${dir}/${name}" OR IS_SYMLINK "${dir}/${name}")))
            string(APPEND name ";")
            continue()
        endif()
        math(EXPR count "${count} + 1")
        if(name MATCHES "^[0-9]+\\.json$")
            list(APPEND files "${name}")
        elseif(NOT DEFINED misnamed)
            set(misnamed "${name}")
        endif()
        set(name "")
    endwhile()
    if(DEFINED misnamed)
        _login_gate_batch_width(${count} width)
        _login_gate_file_name_rule(${width} rule)
        _login_gate_shown_path("${dir}/${misnamed}" shown)
        _login_gate_reject("${shown}" "file name" "${rule}")
    endif()
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# The rule of a set's file name in a batch whose numbers have `width` digits.
function(_login_gate_file_name_rule width out)
    _login_gate_number_name(1 ${width} first)
    set(${out} "must be the set's number in ${width} digits, as in ${first}.json" PARENT_SCOPE)
endfunction()

# The width of the set numbers of a batch of `count` sets.
function(_login_gate_batch_width count out)
    string(LENGTH "${count}" width)
    if(width LESS LOGIN_GATE_SET_NUMBER_WIDTH)
        set(width ${LOGIN_GATE_SET_NUMBER_WIDTH})
    endif()
    set(${out} ${width} PARENT_SCOPE)
endfunction()

# Reads every set in `dir` (files named by their set number in two digits,
# or more for a batch of more than 99: 01.json, 02.json, ...), checks each
# one and the batch as a whole, and returns the set numbers in `out`. Each
# set's fields land in login_gate_set_<NN>_<field>. Sets are looked up by
# student ID and key table, so checking grows with the batch, not its square.
function(login_gate_read_batch dir out)
    _login_gate_shown_path("${dir}" shown)
    if(NOT EXISTS "${dir}")
        _login_gate_reject("${shown}" "folder" "${LOGIN_GATE_NO_FOLDER_RULE}")
    elseif(NOT IS_DIRECTORY "${dir}")
        _login_gate_reject("${shown}" "folder" "${LOGIN_GATE_NOT_A_FOLDER_RULE}")
    endif()
    # The folder's path is taken as it is: its [, * and ? are no pattern.
    string(REGEX REPLACE "([][*?])" "[\\1]" literal_dir "${dir}")
    file(GLOB names RELATIVE "${dir}" CONFIGURE_DEPENDS "${literal_dir}/*.json")
    _login_gate_set_files("${dir}" "${names}" files)
    if(NOT files)
        _login_gate_reject("${shown}" "folder" "holds no parameter sets (NN.json files)")
    endif()
    list(LENGTH files count)
    _login_gate_batch_width(${count} width)
    _login_gate_check_file_names("${dir}" "${files}" ${width})
    set(numbers "")
    foreach(name IN LISTS files)
        get_filename_component(number "${name}" NAME_WE)
        _login_gate_shown_path("${dir}/${name}" shown)
        login_gate_read_params("${dir}/${name}" set)

        if(DEFINED _login_gate_id_${set_student_id})
            _login_gate_reject("${shown}" student_id "${set_student_id} is the student_id of \
${_login_gate_id_${set_student_id}} too; each set needs its own")
        endif()
        # A key table holds characters a variable's name may not: it is looked up by its hex.
        string(HEX "${set_key_table}" table_key)
        if(DEFINED _login_gate_table_${table_key})
            _login_gate_reject("${shown}" key_table "is the key_table of \
${_login_gate_table_${table_key}} too; each set needs its own")
        endif()
        set(_login_gate_id_${set_student_id} "${name}")
        set(_login_gate_table_${table_key} "${name}")
        list(APPEND numbers ${number})

        foreach(field student_id key_table key_offset password_length)
            set(login_gate_set_${number}_${field} "${set_${field}}" PARENT_SCOPE)
        endforeach()
    endforeach()
    set(${out} ${numbers} PARENT_SCOPE)
endfunction()

# A C++ string literal spelling `text` as hexadecimal escapes, so that no
# character of a params file is ever read as C++ syntax.
function(login_gate_cxx_literal text out)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
    set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()
