#include "serve/web/site_path.h"

#include "base/refusal.h"
#include "serve/site/absolute_url.h"
#include "serve/web/site_place.h"

#include <cctype>

namespace {

// The process's one site's path.
std::string& process_base() {
    static std::string path = "/";
    return path;
}

const std::string& base() {
    const site_place* answering = place_answered();
    return answering != nullptr ? answering->base : process_base();
}

} // namespace

bool fit_to_serve_under(std::string_view public_url) {
    const auto url = absolute_url(public_url);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty() ||
        url->has_query() || url->has_fragment() || url->has_userinfo()) {
        return false;
    }
    for (const char c : url->encoded_path()) {
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string_view("-._~%/").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string site_base_of(std::string_view public_url) {
    if (!public_url.empty() && !fit_to_serve_under(public_url)) {
        throw refusal("the public URL " + std::string(public_url) +
                      " is not an http(s) address with a plain path to serve the course under");
    }
    const auto url = absolute_url(public_url);
    std::string path = url ? std::string(url->encoded_path()) : std::string();
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path.front() == '/' ? path : "/" + path;
}

void place_the_site(std::string_view public_url) {
    const std::string base = site_base_of(public_url);
    if (place_answered() == nullptr) { // else the place of a site's batch rules
        process_base() = base;
    }
}

const std::string& site_base() {
    return base();
}

std::string site_path(std::string_view path) {
    return base().substr(0, base().size() - 1) + std::string(path);
}

std::string site_cookie_name(std::string_view name) {
    std::string named(name);
    if (base() == "/") {
        return named;
    }
    // A byte for each byte of the path: a path below another has a longer
    // name, never the same.
    named += '_';
    for (const char c : base().substr(1, base().size() - 2)) {
        named += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    }
    return named;
}
