#pragma once

#include "serve/course/lti/platforms.h"

#include <filesystem>
#include <string>

// LTI Dynamic Registration (1EdTech's): the instructor pastes one URL into
// the LMS, which opens it with its OpenID configuration's address and a
// registration token; the tool reads the configuration, registers itself
// there and records the platform as `lti add` would.

// The secret in the registration URL that `lti show` prints, so that only
// whoever has it (the instructor) can register an LMS for the course: drawn
// from the instructor's token, the same at each start.
std::string registration_secret(const std::filesystem::path& dir);

// What the tool asks the platform to register, as JSON: its login, launch
// and key set URLs under `public_url`, named `title`, with the scopes it
// needs (scores, the class list).
std::string registration_request(const std::string& public_url, const std::string& title);

// The platform that `configuration` (the OpenID configuration's JSON, read
// from `configuration_url`) and `registered` (the registration's answer)
// describe; false with `why` set when they do not fit each other or the
// rules for a platform's URLs.
bool registered_platform(const std::string& configuration_url, const std::string& configuration,
                         const std::string& registered, lti_platform& platform, std::string& why);
