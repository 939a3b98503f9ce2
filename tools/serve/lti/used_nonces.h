#pragma once

#include "base/course_time.h"

#include <sqlite3.h>

#include <string>

// The nonces of the launches taken, in the table lti_used_nonces of the
// open database `db` of `file` (a batch's or a site's), each until its
// launch's state expires: a launch sent again, also across a restart, is
// refused. True the first time `nonce` comes; those expired by `now` go.
// The caller holds the database's lock.
bool first_use_of_nonce(sqlite3* db, const std::string& file, const std::string& nonce,
                        unix_seconds expires, unix_seconds now);
