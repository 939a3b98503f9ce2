#pragma once

#include <string>
#include <string_view>

// Where the site lives at its public address: at a host's root ("/"), or
// under a path of its own ("/lab1/") where a proxy gives the course one and
// passes its requests on with that path taken off. Every URL the site
// gives a browser, and every cookie it sets, is under that path; the
// routes themselves stay at the root.

// Whether `public_url` is an address a site can live under: http(s), a
// host, and a path of letters, digits and "-._~%/" alone (it goes into
// pages and cookies as it is), with no query or fragment.
bool fit_to_serve_under(std::string_view public_url);

// The site's path, from the public address students open (none: the
// root), set once before the first page is made. A `public_url` not fit to
// serve under is refused.
void place_the_site(std::string_view public_url);
// The path place_the_site would set for `public_url`: "/", or "/lab1/".
std::string site_base_of(std::string_view public_url);

// The site's path: "/", or "/lab1/" (see site_place.h for a process of
// several).
const std::string& site_base();

// `path`, one of the site's own routes ("/", "/sign-in", "/lti/"), as a
// browser asks for it: "/lab1/", "/lab1/sign-in", "/lab1/lti/".
std::string site_path(std::string_view path);

// The name of the site's cookie `name`: the name alone at the root, the
// name and the site's path under one ("login_gate_session_lab1"), so that
// a site never reads the cookie of another on the same host, though the
// browser sends it the cookies of every path above its own too.
std::string site_cookie_name(std::string_view name);
