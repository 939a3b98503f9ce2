/*
 * Reads the instructor's token from the first line of its file in the batch folder, after writing
 * a new one if no such file is there.
 */
#include "serve/course/guards/instructor_token.h"

#include "base/refusal.h"
#include "files/kernel_random.h"
#include "files/read_file.h"
#include "files/text.h"
#include "files/whole_folder.h"

#include <iostream>

namespace fs = std::filesystem;

std::string instructor_token_of(const fs::path& dir) {
    const fs::path file = dir / instructor_token_file;
    // symlink_status does not follow a link, so a link whose target is gone still counts as there,
    // and no token is written through it.
    if (!fs::exists(fs::symlink_status(file))) {
        write_whole_file(file, kernel_random_hex(32) + "\n", std::cerr);
    }
    const std::string token = trimmed(read_whole_file(file.string()));
    const std::string kept = token.substr(0, token.find_first_of("\r\n"));
    if (kept.size() < 32) {
        throw refusal(file.string() + ": holds no token of 32 characters or more; move it aside, "
                                      "and a new one is made when the server starts");
    }
    return kept;
}
