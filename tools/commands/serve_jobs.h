#pragma once

#include "batch/batch.h"
#include "commands/command.h"

#include <ostream>
#include <string>

// The jobs `serve` does besides serving, each in a file of its own, and
// what they share with it.

// The course's time zone: TZ when the instructor sets it, else the one
// `recorded` at the course's first start (in `database`), else the
// machine's. Times are read and shown in it from here on. Throws refusal
// for a zone this machine does not know.
std::string course_zone(const std::string& recorded, const std::string& database);

// serve --renew-code ID: the student's new access code, listed and shown.
int renew_code(const batch& folder, const std::string& student_id, std::ostream& out);

// serve --extend ID [--due TIME [--closes TIME]]: the student's own
// deadlines kept in the database, where a running server takes them up;
// without --due, taken back.
int extend_deadlines(const batch& folder, const parsed_arguments& parsed, std::ostream& out);
