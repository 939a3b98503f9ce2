/*
 * Works out deadlines from settings fixed at construction and a copy of the extensions in memory.
 * A grant goes to the store alone; take_up then reads the store, replaces the copy and names the
 * students affected, so until it runs, rule and times_of answer with the former times. The mutex
 * guards that copy; the const settings are read without it.
 */
#include "serve/course/state/term.h"

#include "batch/batch.h"

namespace fs = std::filesystem;

course_term::course_term(const fs::path& dir, const course_settings& settings, settings_store& kept)
    : kept_(kept), settings_(settings),
      title_(settings.title.empty() ? batch_name(dir) : settings.title),
      extensions_(kept.extensions()) {}

void course_term::keep_settings() {
    kept_.keep(settings_);
}

grading_rule course_term::rule(bool per_student) const {
    grading_rule timed;
    timed.per_student = per_student;
    timed.timed = true;
    timed.times = settings_.times;
    const std::lock_guard<std::mutex> lock(extensions_mutex_);
    timed.extend(extensions_);
    return timed;
}

std::optional<extension> course_term::extension_of(const std::string& student_id) const {
    const std::lock_guard<std::mutex> lock(extensions_mutex_);
    const auto found = extensions_.find(student_id);
    // A copy, since take_up may replace the map once the lock is gone.
    return found == extensions_.end() ? std::nullopt : std::optional<extension>(found->second);
}

deadlines course_term::times_of(const std::string& student_id) const {
    const std::optional<extension> own = extension_of(student_id);
    return own ? extended(settings_.times, *own) : settings_.times;
}

void course_term::grant(const std::string& student_id, const std::optional<extension>& granted) {
    kept_.keep_extension(student_id, granted);
}

std::vector<std::string> course_term::take_up() {
    // Read before the lock, so that nobody asking for a deadline waits on the store.
    const std::map<std::string, extension> now = kept_.extensions();
    std::vector<std::string> changed;
    const std::lock_guard<std::mutex> lock(extensions_mutex_);
    if (now == extensions_) {
        return changed;
    }
    // From {a: 1, b: 2} to {b: 3, c: 1}, this loop finds b and c and the next one a: each student
    // once.
    for (const auto& [student_id, granted] : now) {
        const auto before = extensions_.find(student_id);
        if (before == extensions_.end() || !(before->second == granted)) {
            changed.push_back(student_id);
        }
    }
    for (const auto& [student_id, granted] : extensions_) {
        if (now.count(student_id) == 0) {
            changed.push_back(student_id);
        }
    }
    extensions_ = now;
    return changed;
}
