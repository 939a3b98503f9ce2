#pragma once

#include "base/course_time.h"
#include "serve/lti/platforms.h"
#include "serve/site/site.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

// Access tokens for the tool's own calls to a platform (scores, the class
// list): OAuth 2 client credentials, for which the tool proves itself with a
// client assertion its key signs (RFC 7523), asking for one scope at a time,
// and kept until a minute before they expire.
class platform_tokens {
  public:
    using sender = std::function<outbound_answer(const outbound_request&)>;
    // `sign`: claims as the tool's key signs them (tool_key::signed_token).
    using signer = std::function<std::string(const std::string& claims)>;
    platform_tokens(signer sign, sender send) : sign_(std::move(sign)), send_(std::move(send)) {}

    // The token for `scope` at `platform`; empty with `failure` set when the
    // platform gives none.
    std::string token_for(const lti_platform& platform, const std::string& scope, unix_seconds now,
                          std::string& failure);
    // Forgets it: the platform refused it.
    void forget(const lti_platform& platform, const std::string& scope);

  private:
    struct kept {
        std::string token;
        unix_seconds expires;
    };
    signer sign_;
    sender send_;
    std::mutex mutex_;
    std::map<std::string, kept> tokens_; // by token URL, client ID and scope
};
