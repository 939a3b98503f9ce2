#pragma once

#include "batch/batch_folder.h"
#include "batch/roster.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The batch folder's copy of the roster it was made from (roster.csv), and
// the header of that roster's student ID column (roster_id_column.txt).

// The ID column's header as `new` recorded it, if it did.
std::optional<std::string> recorded_id_column(const std::filesystem::path& dir);

// The roster copy of the batch in `dir`, or none when the folder holds no
// copy. It is read by its recorded ID column; for a batch made before `new`
// kept that record, by the column that holds the batch's IDs in order. Its
// students are the batch's first ones in set order: all of them, or fewer
// where `add` was cut off by a power failure after placing a set. Throws
// refusal naming the copy.
std::optional<roster> read_roster_copy(const std::filesystem::path& dir,
                                       const std::vector<numbered_set>& batch);
