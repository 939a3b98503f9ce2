#pragma once

#include <sqlite3.h>

#include <string>

// The course's tables in the batch's database: each made where it is
// missing, each column added since earlier versions added where a database
// kept before it lacks it, then the indexes over them. Every way into the
// course's tables lays them out here first.
void lay_out_course_tables(sqlite3* db, const std::string& file);
