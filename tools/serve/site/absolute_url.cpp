/*
 * Parses URLs with Boost.URL and compares them by origin and path. same_origin and is_under both
 * go through absolute_url, so text it turns down matches nothing, not even itself.
 */
#include "serve/site/absolute_url.h"

#include "files/text.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <string>

std::optional<boost::urls::url_view> absolute_url(std::string_view text) {
    const auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) {
        return std::nullopt;
    }
    const boost::urls::url_view url = *parsed;
    if (url.has_authority() && !url.encoded_path().empty() && url.encoded_path().front() != '/') {
        return std::nullopt;
    }
    return url;
}

namespace {

unsigned port_of(const boost::urls::url_view& url) {
    if (url.has_port() && !url.port().empty()) {
        return url.port_number();
    }
    return url.scheme_id() == boost::urls::scheme::https ? 443U : 80U;
}

} // namespace

bool same_origin(std::string_view one, std::string_view other) {
    const auto a = absolute_url(one);
    const auto b = absolute_url(other);
    return a && b && a->has_authority() && b->has_authority() && !a->has_userinfo() &&
           !b->has_userinfo() && lower_case(a->scheme()) == lower_case(b->scheme()) &&
           lower_case(a->encoded_host()) == lower_case(b->encoded_host()) &&
           port_of(*a) == port_of(*b);
}

bool is_under(std::string_view url, std::string_view base) {
    if (!same_origin(url, base)) {
        return false;
    }
    // same_origin has parsed both texts, so neither optional is empty here. These are copies
    // because a view cannot be normalized in place.
    boost::urls::url target(*absolute_url(url));
    boost::urls::url root(*absolute_url(base));
    target.normalize_path();
    root.normalize_path();
    std::string path(target.encoded_path());
    std::string prefix(root.encoded_path());
    path = path.empty() ? "/" : path;
    // The closing slash keeps the match to whole segments: base /lab becomes /lab/, which /lab-1/x
    // does not start with.
    prefix = prefix.empty() || prefix.back() != '/' ? prefix + "/" : prefix;
    return path.compare(0, prefix.size(), prefix) == 0 || path + "/" == prefix;
}
