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
