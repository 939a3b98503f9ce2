#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// One server per batch: two would count each student's limits apart and
// race each other's sessions. The lock is on DIR/server.lock, which names the
// address served; the system lets go of it when the process ends, however it
// ends, so a kill leaves no lock behind. Without the POSIX calls there is no
// lock.
inline constexpr std::string_view server_lock_file = "server.lock";

class server_lock {
  public:
    // Throws refusal naming the running server's address when one holds it,
    // and that it is to be stopped before `then` ("you start another on
    // this batch").
    explicit server_lock(const std::filesystem::path& dir,
                         std::string_view then = "you start another on this batch");
    server_lock(const server_lock&) = delete;
    server_lock& operator=(const server_lock&) = delete;
    ~server_lock();

    // Once listening: the address a second server's refusal names.
    void note_address(const std::string& address);

  private:
    int fd_ = -1;
};

// The address noted by the server that holds DIR's lock now; none while no
// server holds it. A batch of a site notes the site's address and its own
// path ("127.0.0.1:8080/lab1/"); a batch served alone, the address alone.
std::optional<std::string> serving_address(const std::filesystem::path& dir);
