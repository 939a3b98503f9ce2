#pragma once

#include "base/course_time.h"

#include <optional>
#include <string>

// The login that begins a launch, carried by the launch itself: its state
// names the platform, the nonce issued for it and when it expires, signed
// with a secret of the server's (HMAC-SHA256). The server keeps nothing of
// a login: logins in any number, from any address, hold no memory and push
// out no one's.
struct login_state {
    std::string platform; // platform_tag of its issuer and client ID
    std::string nonce;
    unix_seconds expires = 0;
};

// What names a platform in a state: short, the same for the same issuer
// and client ID, and another for any other.
std::string platform_tag(const std::string& issuer, const std::string& client_id);

// A new login's state, signed with `secret`: `login` with a nonce of its own,
// which `login.nonce` is set to.
std::string signed_state(const std::string& secret, login_state& login);

// What `state` carries, if `secret` signed it and it has not expired at `now`.
std::optional<login_state> read_state(const std::string& secret, const std::string& state,
                                      unix_seconds now);
