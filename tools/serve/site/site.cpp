#include "serve/site/site.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <algorithm>
#include <cctype>

namespace {

bool same_name(std::string_view one, std::string_view other) {
    return one.size() == other.size() &&
           std::equal(one.begin(), one.end(), other.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The first value of the header `name` (any case) in `headers`, or empty.
std::string first_value(const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view name) {
    const auto found = std::find_if(headers.begin(), headers.end(),
                                    [&](const auto& each) { return same_name(each.first, name); });
    return found == headers.end() ? std::string() : found->second;
}

// The first value of the field `name` in `text`, a form's body or a query.
std::string field_of(std::string_view text, std::string_view name) {
    if (!boost::urls::parse_query(text)) {
        return {}; // not a form
    }
    // As browsers send a form: a blank as +.
    const boost::urls::params_view fields(text, boost::urls::encoding_opts(true));
    for (const boost::urls::param& field : fields) {
        if (field.key == name) {
            return field.value;
        }
    }
    return {};
}

} // namespace

std::string http_request::header(std::string_view name) const {
    return first_value(headers, name);
}

std::string outbound_answer::header(std::string_view name) const {
    return first_value(headers, name);
}

std::string http_request::form(std::string_view name) const {
    return field_of(body, name);
}

std::string http_request::query_field(std::string_view name) const {
    return field_of(query, name);
}
