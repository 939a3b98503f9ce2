#include "commands/bundling_step.h"

namespace fs = std::filesystem;

namespace {

// `text` as one word of a POSIX shell, whatever it holds.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

std::string bundling_step(const fs::path& dir) {
    fs::path whole = fs::absolute(dir).lexically_normal();
    whole = whole.has_filename() ? whole : whole.parent_path();
    // Where this tool was built from, while it is still there.
    const fs::path project = LOGIN_GATE_SOURCE_DIR;
    std::error_code ignored;
    const std::string from = fs::is_regular_file(project / "CMakePresets.json", ignored)
                                 ? "cd " + shell_quoted(project.string()) + " && "
                                 : "in the project's folder: ";
    return from +
           "cmake --workflow --preset tool && cmake --preset dist -D LOGIN_GATE_PARAMS_DIR=" +
           shell_quoted(whole.string()) + " && cmake --workflow --preset dist";
}
