#pragma once

#include "serve/course/store/course_settings.h"
#include "serve/course/store/database.h"

#include <map>
#include <optional>
#include <string>

// The course's settings in its database, as a restart and grade read them,
// and the extensions, which another process (serve --extend) may keep while
// the server runs. Throws refusal naming the file.
class settings_store {
  public:
    explicit settings_store(course_database& database) : database_(database) {}
    settings_store(const settings_store&) = delete;
    settings_store& operator=(const settings_store&) = delete;

    course_settings kept();
    // The settings but the extensions, which keep_extension keeps, and the
    // limits, which are not kept.
    void keep(const course_settings& settings);
    // As kept now, also by another process (serve --extend).
    std::map<std::string, extension> extensions();
    void keep_extension(const std::string& student_id, const std::optional<extension>& granted);

  private:
    course_database& database_;
};
