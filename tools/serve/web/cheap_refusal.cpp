/*
 * Walks the Cookie headers piece by piece and matches each cookie's name against the site's form
 * of the names in `own`. One flag per name, kept across headers, catches a repeat, and
 * session_shaped judges a session's value. The first bad cookie ends the walk.
 */
#include "serve/web/cheap_refusal.h"

#include "serve/web/site_path.h"

#include <algorithm>
#include <string>

namespace {

// 32 bytes of the kernel's random, as hex (see course/state/sign_ins.cpp).
constexpr std::size_t session_digits = 64;

bool session_shaped(std::string_view value) {
    return value.size() == session_digits && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string_view trimmed_view(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // For " a=1 " the first kept index is 1 and the last 3, so 3 characters stay.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool refused_by_its_cookies(const http_request& request, const std::vector<std::string_view>& own,
                            const std::vector<std::string_view>& sessions) {
    std::vector<std::string> names;
    for (const std::string_view name : own) {
        names.push_back(site_cookie_name(name));
    }
    std::vector<bool> seen(names.size(), false);
    for (const auto& [header, cookies] : request.headers) {
        if (header != "cookie") {
            continue;
        }
        std::string_view rest = cookies;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(';'), rest.size());
            const std::string_view cookie = trimmed_view(rest.substr(0, end));
            // The last cookie has no semicolon, and removing more than is left would be undefined.
            // "a=1;b=2" drops 4 characters, then 3.
            rest.remove_prefix(std::min(end + 1, rest.size()));
            const std::size_t equals = cookie.find('=');
            // Without an equals sign the whole cookie is the name, so a bare session name is still
            // found, and refused below before equals + 1 could wrap to 0.
            const std::string_view name = cookie.substr(0, equals);
            const auto found = std::find(names.begin(), names.end(), name);
            if (found == names.end()) {
                continue;
            }
            // `names`, `seen` and `own` share one order, so this index serves all three.
            const auto index = static_cast<std::size_t>(found - names.begin());
            if (seen[index]) {
                return true;
            }
            seen[index] = true;
            const bool session =
                std::find(sessions.begin(), sessions.end(), own[index]) != sessions.end();
            if (session &&
                (equals == std::string_view::npos || !session_shaped(cookie.substr(equals + 1)))) {
                return true;
            }
        }
    }
    return false;
}
