#pragma once

#include <boost/url/url_view.hpp>

#include <optional>
#include <string_view>

// `text` as an absolute URL, read as RFC 3986 and browsers read it; none
// when it is not one. The view points into `text`. Boost.URL 1.81 reads
// http://127.0.0.1.evil.example/ as the host 127.0.0.1 and the path
// .evil.example/, which would send to this machine what was meant for
// another: a URL whose authority runs on into anything but /, ? or # is
// none here.
std::optional<boost::urls::url_view> absolute_url(std::string_view text);

// Whether `one` and `other` are absolute URLs of one origin: the same scheme,
// host and port (the scheme's own when none is given), neither with a user
// or password in it.
bool same_origin(std::string_view one, std::string_view other);

// Whether `url` is at or under `base`: of its origin, and its path, with
// dot segments and percent-encodings resolved as a browser and a server
// resolve them, `base`'s or one below it, segment by segment
// (/lab-1/lti/launch is under /lab-1/ and /lab-1, never under /lab).
bool is_under(std::string_view url, std::string_view base);
