#pragma once

#include "serve/site/site.h"

#include <string_view>
#include <vector>

// What a look at a request's cookies refuses, before it costs a look-up of
// a session or a turn of the threads that answer: a browser sends one
// cookie of each name, and the site's sessions are of one shape. A header
// block of dozens of cookies of the site's own names, sessions of another
// length or alphabet, or two of one name, come from no browser of the
// site's; one cookie of each name, however many others of other sites
// beside them, is looked at no further here.

// Whether `request` is refused: a cookie named in `own` (as the site names
// it, site_cookie_name) sent more than once, in one Cookie header or across
// several, or one named in `sessions` (among `own`) that is not 64
// lower-case hex digits, a session's shape.
bool refused_by_its_cookies(const http_request& request, const std::vector<std::string_view>& own,
                            const std::vector<std::string_view>& sessions);
