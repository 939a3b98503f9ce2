#pragma once

#include <sqlite3.h>

#include <string>

// The site's tables in its own database (the LMS courses of every batch,
// the launches' used nonces): each made where it is missing. No column has
// been added to them since their first version; one added later is added
// here, where a database kept before it lacks it, as the batch's stores do.
void lay_out_site_tables(sqlite3* db, const std::string& file);
