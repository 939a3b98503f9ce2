#pragma once

#include <string>

// A browser that has signed in as a student gets a cookie that says so (a
// device cookie, as OWASP's guidance on slowing online guessing has it). A
// student ID held off for everyone by guesses from many addresses is not
// held off for a browser that carries one for that ID: guessers elsewhere
// cannot lock a student out of their own account.
inline constexpr const char* device_cookie_name = "login_gate_device";

class device_cookies {
  public:
    // `key`: a secret of the server's that lasts across its restarts.
    explicit device_cookies(std::string key) : key_(std::move(key)) {}

    // A new cookie's value for a browser that signed in as `student_id`.
    std::string issued_to(const std::string& student_id) const;
    // Whether `value` was issued by this server to a browser of `student_id`.
    bool vouches_for(const std::string& value, const std::string& student_id) const;

  private:
    std::string signature(const std::string& student_id, const std::string& nonce) const;

    std::string key_;
};
