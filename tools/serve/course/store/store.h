#pragma once

#include "serve/course/base/limits.h"
#include "serve/course/store/database.h"
#include "serve/course/store/hand_in_writer.h"
#include "serve/course/store/record.h"
#include "serve/course/store/sessions.h"
#include "serve/course/store/settings_store.h"
#include "serve/course/store/term_record.h"

#include <filesystem>

// The course's database, open for the live server, and its parts over the
// one handle: the hand-ins, the sessions, the record of the term, the
// settings. Each is safe to use from many threads; each throws refusal
// naming the file.
class course_store {
  public:
    // What is kept is stamped with `now`; the sessions and the record are
    // held to `limits`.
    explicit course_store(const std::filesystem::path& file, clock_reading now = &seconds_now,
                          const course_limits& limits = {})
        : database_(file, std::move(now)), hand_ins_(database_), sessions_(database_, limits),
          record_(database_, limits), settings_(database_) {}
    course_store(const course_store&) = delete;
    course_store& operator=(const course_store&) = delete;

    hand_in_writer& hand_ins() {
        return hand_ins_;
    }
    const hand_in_writer& hand_ins() const {
        return hand_ins_;
    }
    session_store& sessions() {
        return sessions_;
    }
    term_record& record() {
        return record_;
    }
    settings_store& settings() {
        return settings_;
    }

  private:
    course_database database_;
    hand_in_writer hand_ins_;
    session_store sessions_;
    term_record record_;
    settings_store settings_;
};
