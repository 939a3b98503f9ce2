#pragma once

#include "batch/parameter_set.h"

#include <string_view>

// Reads the JSON text of one parameter set as the configure step does:
// parsed by the same reader (jsoncpp, in its default settings), then
// checked against every rule of a set in the same order, so that both
// refuse the same files with the same words. Throws refusal "FIELD: RULE"
// ("file" for the file as a whole); no message shows a key table.
parameter_set read_set(std::string_view json);
