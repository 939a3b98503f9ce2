#pragma once

#include "commands/command.h"
#include "grading/grades.h"

// --due, --closes and --late-points as serve and grade take them, over
// `kept` (what the course server recorded). Throws usage_error for a time
// that is not one, a closing time before the due time, or points that are
// no decimal from 0 to 1.
deadlines deadlines_given(const parsed_arguments& parsed, deadlines kept);
