#include "batch/batch.h"

#include "batch/roster_copy.h"
#include "batch_format.h"
#include "files/read_file.h"

batch read_whole_batch(const std::filesystem::path& dir) {
    batch read{dir, read_batch(dir), "student_id", std::nullopt, {}};
    if (std::optional<std::string> recorded = recorded_id_column(dir)) {
        read.id_column = *recorded;
    }
    read.roster_copy = read_roster_copy(dir, read.sets);
    if (read.roster_copy) {
        read.id_column = read.roster_copy->header[read.roster_copy->id_column];
        read.style = style_of(read_whole_file((dir / batch_format::roster_copy).string()));
    }
    return read;
}
