#include "serve/web/same_site.h"

#include "files/text.h"

#include <algorithm>
#include <cctype>

std::string origin_of(std::string_view url) {
    const std::string lower = lower_case(url);
    const std::size_t authority = lower.find("://");
    if (authority == std::string::npos ||
        (lower.compare(0, authority, "http") != 0 && lower.compare(0, authority, "https") != 0)) {
        return "";
    }
    const std::size_t end = lower.find_first_of("/?#", authority + 3);
    return lower.substr(0, end);
}

bool sent_from_another_site(const http_request& request, std::string_view public_origin) {
    if (lower_case(request.header("Sec-Fetch-Site")) == "cross-site") {
        return true;
    }
    const std::string origin = lower_case(request.header("Origin"));
    if (origin.empty()) {
        return false; // no browser's cross-site form leaves it out
    }
    const std::size_t authority = origin.find("://");
    const bool addressed_here = authority != std::string::npos && origin_of(origin) == origin &&
                                origin.substr(authority + 3) == lower_case(request.header("Host"));
    return !addressed_here && origin != public_origin;
}
