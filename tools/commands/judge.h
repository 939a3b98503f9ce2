#pragma once

#include "batch/parameter_set.h"

#include <string_view>

// Whether `answer`, typed at the prompt of the set's own program, would be
// accepted: its first word, by the programs' own word reader, judged by their
// own password check. Throws std::runtime_error when no scratch file can be
// made for the reader.
bool accepted_at_the_prompt(std::string_view answer, const parameter_set& set);
