#pragma once

#include <sqlite3.h>

#include <string>

// The LTI room's tables in the batch's database: each made where it is
// missing, and each column added since earlier versions added where a
// database kept before it lacks it. Every way into the room's tables lays
// them out here first.
void lay_out_lti_tables(sqlite3* db, const std::string& file);
