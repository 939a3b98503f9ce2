#pragma once

#include "batch/batch_folder.h"
#include "batch/roster.h"
#include "files/csv.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A batch folder read once, for the commands that go on from it: its sets
// (read_batch), the header of its student ID column, and its copy of the
// class list it was made from, whose style what is written for people
// follows, so that it goes back into the learning-management system.
struct batch {
    std::filesystem::path dir;
    std::vector<numbered_set> sets;
    std::string id_column;             // as the roster copy spells it, or student_id
    std::optional<roster> roster_copy; // none in a batch made without one
    table_style style;                 // of the roster copy
};

// Throws refusal naming the file, as read_batch and read_roster_copy do.
batch read_whole_batch(const std::filesystem::path& dir);

// The name of the batch in the folder `dir`, the folder's own ("lab1", also
// when given as "lab1/"): the course's title when it is given none, its
// place in a site, the start of its backups' names.
std::string batch_name(const std::filesystem::path& dir);

// How a person knows a student of the batch, at the start of each row that
// the tool writes for people: the ID column and the other columns of the
// roster copy (a name, an e-mail address), not its lengths.
std::vector<std::string> student_header(const batch& folder);
// Those cells for the student of `folder.sets[index]`: their ID, then
// their roster row's other cells; for an index past the sets, `student_id`
// and empty cells.
std::vector<std::string> student_cells(const batch& folder, std::size_t index,
                                       const std::string& student_id);

// The name of the student of `folder.sets[index]`, from the roster's columns
// that hold one (Name, Student, First name and Surname ...), joined by a
// blank; empty when the roster has none.
std::string student_name(const batch& folder, std::size_t index);
// Their e-mail address, from the roster's first column headed E-mail, Email,
// Email address or the like; empty when it has none.
std::string student_email(const batch& folder, std::size_t index);
// Their login, from the roster's first column headed SIS Login ID (Canvas's),
// Login ID, Login or Username; empty when it has none.
std::string student_login(const batch& folder, std::size_t index);
