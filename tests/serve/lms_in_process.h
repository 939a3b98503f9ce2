#pragma once

#include "base/course_time.h"
#include "serve/lti/tool_key.h"
#include "serve/site/site.h"

#include <filesystem>
#include <functional>
#include <string>

// An LMS played in process against a server's answers in process: its key
// (a tool key made for the test; its public set is what it serves), and
// its users' launches, each begun with the login and posted from the LMS's
// own page without the state's cookie, as a browser that keeps it back
// from the LMS's frame posts it.
class lms_in_process {
  public:
    using answerer = std::function<http_response(const http_request&)>;
    static constexpr const char* issuer = "https://lms.example.edu";
    static constexpr const char* client_id = "client";
    static constexpr const char* deployment_id = "deployment";

    explicit lms_in_process(const std::filesystem::path& key_dir);

    std::string key_set() const {
        return key_.public_key_set();
    }

    struct user {
        std::string subject;
        bool teaches = false;
        std::string context_id = "cs101";
    };
    // The answer to a launch of `who` from `address` at `now`, for the
    // course at `course_url` ("https://course.example.edu/").
    http_response launch(const answerer& answer, const user& who, const std::string& address,
                         unix_seconds now,
                         const std::string& course_url = "https://course.example.edu/") const;

  private:
    tool_key key_;
};

// A form posted to `path` from `address`.
http_request posted_form(const std::string& path, const std::string& body,
                         const std::string& address);

// The ticket of a page of a launch that waits (a window's, a code's, a
// token's), or empty.
std::string ticket_of(const http_response& page);
