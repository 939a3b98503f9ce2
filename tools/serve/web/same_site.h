#pragma once

#include "serve/site/site.h"

#include <string>
#include <string_view>

// The origin ("https://host:port") of an http(s) URL, lower case; empty for
// none.
std::string origin_of(std::string_view url);

// Whether `request` was sent by a page of another site: a browser says so
// in Sec-Fetch-Site, or names in Origin a site that is neither the one the
// request is addressed to (its Host) nor `public_origin` (the address
// students open, where a proxy passes requests on under another Host). A
// form posted from elsewhere would sign a student into the sender's
// session, or hand in for them.
bool sent_from_another_site(const http_request& request, std::string_view public_origin);
