#pragma once

#include "serve/lti/platforms.h"
#include "serve/site/site.h"

#include <functional>

#include <string>

// LTI Dynamic Registration (1EdTech's): the instructor pastes one URL into
// the LMS, which opens it with its OpenID configuration's address and a
// registration token; the tool reads the configuration, registers itself
// there and records the platform as `lti add` would.

// The secret in the registration URL that `lti show` prints, so that only
// whoever has it (the instructor) can register an LMS for the course. Kept
// in the course database `file`, drawn on first need; good for one
// registration, which draws the next (register_with_secret).
std::string registration_secret(const std::string& file);

// Keeps `platform` in the database `file` and draws a new secret, in one
// transaction, when `secret` is the one kept: of two registrations with one
// URL, one is kept. False, with nothing kept, when it is not.
bool register_with_secret(const std::string& file, const lti_platform& platform,
                          const std::string& secret);

// What the tool asks the platform to register, as JSON: its login, launch
// and key set URLs under `public_url`, named `title`, with the scopes it
// needs (scores, the class list), the claims it reads (the name, the
// e-mail) and the messages it takes (a launch, a deep linking request).
std::string registration_request(const std::string& public_url, const std::string& title);

// The platform that `configuration`, the OpenID configuration's JSON read
// from `configuration_url`, describes, and where the tool registers:
// empty, or why not (in words that repeat nothing of the configuration)
// when the configuration is not the LMS's own at that address or breaks
// the rules for a platform's URLs.
std::string configuration_refused(const std::string& configuration_url,
                                  const std::string& configuration, lti_platform& platform,
                                  std::string& registration_endpoint);

// The client ID and deployment that `registered`, the registration's
// answer, gives `platform`: empty, or why not.
std::string registration_refused(const std::string& registered, lti_platform& platform);

// GET /lti/register, from the LMS's dialog: the platform registered in the
// database `database` when the request carries its current secret, the
// tool registered there under `public_url`, named `title`; the page the
// dialog shows.
using registration_sender = std::function<outbound_answer(const outbound_request&)>;
http_response registration_answer(const http_request& request, const std::string& database,
                                  const std::string& public_url, const std::string& title,
                                  const registration_sender& send);
