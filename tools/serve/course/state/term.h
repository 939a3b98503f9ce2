#pragma once

#include "grading/grades.h"
#include "serve/course/store/course_settings.h"
#include "serve/course/store/settings_store.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The term: the course's settings, its title, and the extensions granted,
// as last taken up from the database, where serve --extend may grant them
// too while the server runs.
class course_term {
  public:
    // `dir`: the batch folder, whose name titles a course given no title.
    course_term(const std::filesystem::path& dir, const course_settings& settings,
                settings_store& kept);
    course_term(const course_term&) = delete;
    course_term& operator=(const course_term&) = delete;

    const std::string& title() const {
        return title_;
    }
    // The course's own times, as the settings give them.
    const deadlines& times() const {
        return settings_.times;
    }
    const std::string& zone() const {
        return settings_.zone;
    }
    const std::string& points_possible() const {
        return settings_.points_possible;
    }
    const course_limits& limits() const {
        return settings_.limits;
    }
    // Keeps the settings in the database, for a restart and for grade.
    void keep_settings();

    // The course's deadlines with each student's own, per student or per
    // hand-in.
    grading_rule rule(bool per_student) const;
    // The deadlines that hold for `student_id`, and their extension if any.
    deadlines times_of(const std::string& student_id) const;
    std::optional<extension> extension_of(const std::string& student_id) const;
    // Keeps `student_id`'s own times, or takes them back with none; taken
    // up with the next look.
    void grant(const std::string& student_id, const std::optional<extension>& granted);
    // Takes up the extensions granted or taken back since the last look;
    // the students whose times changed.
    std::vector<std::string> take_up();

  private:
    settings_store& kept_;
    const course_settings settings_;
    const std::string title_; // the settings', or the batch folder's name
    mutable std::mutex extensions_mutex_;
    std::map<std::string, extension> extensions_; // as last taken up
};
