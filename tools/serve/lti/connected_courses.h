#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

// An LMS course (an LTI context) the instructor connected the batch to, by
// their token, from its first instructor's launch. A batch serves those
// alone: a launch from any other course of the same LMS signs nobody in,
// and sends it no points.
struct lms_course {
    std::string issuer;
    std::string client_id;
    std::string context_id;
    std::string title; // as the LMS names it: "Security 101"
    std::string label; // and its short name: "SEC101"
};

// The courses connected in the open database `db` of `file`; none when it
// has no table of them yet.
std::vector<lms_course> connected_in(sqlite3* db, const std::string& file);
// The same, from the course database `database`; none when it is not there.
std::vector<lms_course> connected_courses(const std::filesystem::path& database);
