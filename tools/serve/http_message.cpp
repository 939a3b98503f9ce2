/*
 * Looks up one value of a request by name: a header, whatever its case, or a field of a form body,
 * whose case counts. Both take the first match and return an empty string for none, so a missing
 * value looks like an empty one.
 */
#include "serve/http_message.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <algorithm>
#include <cctype>

namespace {

bool same_name(std::string_view one, std::string_view other) {
    // Sizes first: std::equal reads `other` as far as `one` is long.
    return one.size() == other.size() &&
           std::equal(one.begin(), one.end(), other.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

std::string http_request::header(std::string_view name) const {
    const auto found = std::find_if(headers.begin(), headers.end(),
                                    [&](const auto& each) { return same_name(each.first, name); });
    return found == headers.end() ? std::string() : found->second;
}

std::string http_request::form(std::string_view name) const {
    // Checked first because params_view throws on a malformed query.
    if (!boost::urls::parse_query(body)) {
        return {}; // not a form
    }
    // As browsers send a form: a blank as +.
    const boost::urls::params_view fields(body, boost::urls::encoding_opts(true));
    for (const boost::urls::param& field : fields) {
        if (field.key == name) {
            return field.value;
        }
    }
    return {};
}
