#pragma once

#include "base/course_time.h"
#include "serve/lti/connected_courses.h"
#include "serve/sqlite/sqlite.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

// What a site keeps of LTI at its root, in the database beside the LMSs
// registered (platforms.h) and the secret of Dynamic Registration
// (registration.h): which batch each LMS course launches into, as its
// instructor connected it there by that batch's token, and the nonces of
// the launches taken at the root. Safe to use from many threads. Throws
// refusal naming the file.
class site_store {
  public:
    explicit site_store(const std::filesystem::path& file, clock_reading now = &seconds_now);
    site_store(const site_store&) = delete;
    site_store& operator=(const site_store&) = delete;
    ~site_store();

    // The folder name of the batch the LMS course launches into, if any.
    std::optional<std::string> batch_of(const std::string& issuer, const std::string& client_id,
                                        const std::string& context_id);
    // Each LMS course connected, with its batch's folder name.
    std::vector<std::pair<lms_course, std::string>> connected();
    // The LMS course launches into `batch` from now on.
    void connect(const lms_course& connected, const std::string& batch);
    // The LMS course launches into no batch, if it launched into `batch`:
    // one connected to another batch stays so.
    void disconnect(const lms_course& connected, const std::string& batch);
    // Whether the nonce of a verified launch is used for the first time at
    // `now`, kept until `expires`, across restarts too.
    bool first_use_of_nonce(const std::string& nonce, unix_seconds expires, unix_seconds now);

  private:
    std::filesystem::path file_;
    clock_reading now_;
    std::mutex mutex_;
    database_handle db_;
};
