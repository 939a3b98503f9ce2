#pragma once

#include <filesystem>
#include <string>

// The whole next step after a batch is made or grown: the commands, run in
// the project's folder, that build the tool if it is not built yet and then
// the programs of the batch in `dir`, bundled for its students. Each path in
// them quoted for a POSIX shell.
std::string bundling_step(const std::filesystem::path& dir);
