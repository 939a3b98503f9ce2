#pragma once

#include <string>
#include <vector>

// Names as people expect them sorted, whatever the roster's languages:
// Unicode collation (ICU's root order), so that "Ångström" comes among the
// A's and "de la Cruz" among the D's, not after Z by their bytes.

// One key per name (UTF-8): keys compare with < as their names sort.
std::vector<std::string> collation_keys(const std::vector<std::string>& names);
