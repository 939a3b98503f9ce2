/*
 * Builds hidden names for unfinished entries, recognises them again and removes those a caller
 * picks out. hidden_beside and hidden_for must agree on the shape of the name.
 */
#include "files/hidden_names.h"

#include "files/kernel_random.h"

#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view incomplete = ".incomplete-";

} // namespace

fs::path hidden_beside(const fs::path& path) {
    kernel_random source;
    return path.parent_path() / ("." + path.filename().string() + std::string(incomplete) +
                                 std::to_string(source() % 1000000000));
}

std::optional<std::string> hidden_for(const std::string& entry) {
    const std::size_t at = entry.rfind(incomplete);
    const std::size_t number = at + incomplete.size();
    // The search is from the right, so a name that itself holds the marker still works. In
    // .a.csv.incomplete-42 the marker is at 6, giving a.csv; at < 2 would leave no name.
    if (at == std::string::npos || at < 2 || entry.front() != '.' || number == entry.size() ||
        entry.find_first_not_of("0123456789", number) != std::string::npos) {
        return std::nullopt;
    }
    return entry.substr(1, at - 1);
}

void remove_left_over(
    const fs::path& dir,
    const std::function<bool(const fs::directory_entry&, const std::string&)>& left_over,
    std::ostream& notes) {
    std::error_code error;
    // A folder that cannot be opened yields no entries, so nothing is removed.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        const std::optional<std::string> name = hidden_for(entry.path().filename().string());
        if (name && left_over(entry, *name) && fs::remove_all(entry.path(), error) > 0 && !error) {
            notes << "removed " << entry.path().string()
                  << ", left half made by a run that was stopped\n";
        }
    }
}
