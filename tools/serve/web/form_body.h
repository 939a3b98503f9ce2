#pragma once

#include <cstddef>

// The most bytes the body of a form of the server's may hold, on the
// course's routes and the LTI room's alike: each is well under 1 KiB.
inline constexpr std::size_t form_body_bound = 8 * 1024;
