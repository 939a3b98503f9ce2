#pragma once

#include "base/course_time.h"
#include "serve/sqlite/sqlite.h"

#include <filesystem>
#include <mutex>
#include <string>

// The course's database, open for the live server, its tables laid out (see
// schema.h): one connection that writes, taken by one writer at a time, and
// one that reads, which a flush to the disk does not hold up. The course's
// parts of it (the hand-in writer, the sessions, the record, the settings)
// each go through it. Throws refusal naming the file.
class course_database {
  public:
    // What is kept is stamped with `now`.
    explicit course_database(const std::filesystem::path& file, clock_reading now = &seconds_now);
    course_database(const course_database&) = delete;
    course_database& operator=(const course_database&) = delete;

    const std::string& file() const {
        return file_;
    }
    unix_seconds now() const {
        return now_();
    }
    // `use` given the writing connection, which no other writer holds while
    // it runs; what it returns.
    template <typename use_t> auto writing(use_t&& use) {
        const std::lock_guard<std::mutex> lock(write_mutex_);
        return use(writer_.get());
    }
    // The same with the reading connection.
    template <typename use_t> auto reading(use_t&& use) {
        const std::lock_guard<std::mutex> lock(read_mutex_);
        return use(reader_.get());
    }
    // A reading connection of its own, for a long read that holds up no other.
    database_handle own_reader() const;

  private:
    std::string file_;
    clock_reading now_;
    std::mutex write_mutex_;
    database_handle writer_;
    std::mutex read_mutex_;
    // Opened once the writer has laid out the tables.
    database_handle reader_{nullptr, sqlite3_close};
};
