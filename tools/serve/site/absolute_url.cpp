#include "serve/site/absolute_url.h"

#include <boost/url/parse.hpp>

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
