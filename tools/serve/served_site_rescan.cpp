// The site's look at its folder: each batch in it served, as it comes,
// goes, or keeps other settings.
#include "serve/served_site.h"

#include "base/refusal.h"
#include "serve/course/guards/instructor_token.h"
#include "serve/site/log.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The site's root's own paths: no batch is served under one of these names.
const std::set<std::string, std::less<>> root_names = {"lti", "health", "style.css"};

// Why `name` cannot be a batch's path, or empty: it goes into pages and
// cookies as it is.
std::string unfit_name(const std::string& name) {
    if (root_names.count(name) != 0) {
        return "the site's own path /" + name + "/ is no batch's";
    }
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
               c == '~';
    });
    if (!plain || name.empty()) {
        return "a batch's folder name is its path: letters, digits and -._~ alone; rename it";
    }
    return "";
}

// Which folder `dir` is now, so that one put in place of another of the
// same name is served as the batch it is.
std::string folder_identity(const fs::path& dir) {
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0) {
        return "";
    }
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

} // namespace

void served_site::rescan() {
    const std::lock_guard<std::mutex> one_at_a_time(rescanning_);
    // What is in the folder now: each batch's folder by name, and which one.
    std::map<std::string, std::string> present;
    std::error_code failed;
    for (fs::directory_iterator at(dir_, failed), end; !failed && at != end; at.increment(failed)) {
        const std::string name = at->path().filename().string();
        std::error_code is_not;
        if (name.front() != '.' && at->is_directory(is_not)) {
            present[name] = folder_identity(at->path());
        }
    }
    if (failed) {
        if (unreadable_ != failed.message()) {
            unreadable_ = failed.message();
            log_line(dir_.string() + ": cannot be read (" + unreadable_ +
                     "); the batches served stay served");
        }
        return;
    }
    unreadable_.clear();
    std::vector<std::shared_ptr<served_batch>> gone;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (auto at = served_.begin(); at != served_.end();) {
            const auto still = present.find(at->first);
            if (still != present.end() && still->second == folder_identity(at->second->dir)) {
                ++at;
                continue;
            }
            gone.push_back(at->second);
            at = served_.erase(at);
        }
        for (const auto& [name, served] : served_) {
            present.erase(name);
        }
        for (auto at = left_out_.begin(); at != left_out_.end();) {
            at = present.count(at->first) != 0 ? std::next(at) : left_out_.erase(at);
        }
    }
    for (const std::shared_ptr<served_batch>& served : gone) {
        log_line(served->name + ": taken out of " + dir_.string() +
                 "; no longer served, nothing of it deleted");
        if (served->course.database_moved()) {
            const std::lock_guard<std::mutex> hold(mutex_);
            moved_.push_back(served->dir);
        }
    }
    // Each closes once the requests under way at it are answered, here, on
    // this thread, never on one that serves connections: closing waits for
    // its LMS's sender to stop.
    closing_.insert(closing_.end(), gone.begin(), gone.end());
    gone.clear();
    closing_.erase(std::remove_if(closing_.begin(), closing_.end(),
                                  [](const std::shared_ptr<served_batch>& each) {
                                      return each.use_count() == 1;
                                  }),
                   closing_.end());
    take_up_settings();
    // Each folder new to the site opened, on a few threads: a site of a
    // hundred batches answers within a second or two of its start.
    std::vector<std::string> names;
    for (const auto& [name, identity] : present) {
        names.push_back(name);
    }
    std::vector<std::shared_ptr<served_batch>> opened(names.size());
    std::vector<std::string> why(names.size());
    std::atomic<std::size_t> next{0};
    const auto open_each = [&] {
        for (std::size_t at = next++; at < names.size(); at = next++) {
            const fs::path folder = dir_ / names[at];
            why[at] = unfit_name(names[at]);
            if (!why[at].empty()) {
                continue;
            }
            const site_place place{root_place_.base + names[at] + "/", ""};
            const answering_for opening(place);
            try {
                opened[at] =
                    std::make_shared<served_batch>(folder, names[at], read_(folder), secure_,
                                                   public_url_, root_place_.base, send_);
            } catch (const refusal& refused) {
                why[at] = refused.what();
            } catch (const std::exception& failure) {
                why[at] = failure.what();
            }
        }
    };
    {
        std::vector<std::thread> openers;
        const std::size_t threads =
            std::min<std::size_t>({names.size(), 8, std::thread::hardware_concurrency() + 1});
        for (std::size_t n = 1; n < threads; ++n) {
            openers.emplace_back(open_each);
        }
        open_each();
        for (std::thread& each : openers) {
            each.join();
        }
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    for (std::size_t at = 0; at < names.size(); ++at) {
        const std::string& name = names[at];
        if (!opened[at]) {
            std::string& logged = left_out_[name];
            if (logged != why[at]) {
                logged = why[at];
                log_line(name + ": not served: " + why[at]);
            }
            continue;
        }
        left_out_.erase(name);
        if (!address_.empty()) {
            opened[at]->lock->note_address(address_ + "/" + name + "/");
        }
        log_line(
            name + ": served" +
            (opened[at]->public_url.empty() ? "" : "; students open " + opened[at]->public_url) +
            "; the instructor's token: " +
            (dir_ / name / instructor_token_file).lexically_normal().string());
        served_.emplace(name, std::move(opened[at]));
    }
}

void served_site::take_up_settings() {
    const auto same = [](const course_settings& a, const course_settings& b) {
        return a.times.due == b.times.due && a.times.closes == b.times.closes &&
               a.times.late_points == b.times.late_points && a.title == b.title &&
               a.zone == b.zone && a.points_possible == b.points_possible;
    };
    for (const std::shared_ptr<served_batch>& served : batches()) {
        const std::string database = (served->dir / course_database_file).string();
        std::string why;
        try {
            if (same(kept_course_settings(database), served->settings)) {
                not_renewed_.erase(served->name);
                continue;
            }
            const site_place place{root_place_.base + served->name + "/", ""};
            const answering_for opening(place);
            // Beside the one served until now, which answers meanwhile; the
            // lock goes on from one to the other, never let go.
            auto renewed = std::make_shared<served_batch>(served->dir, served->name,
                                                          read_(served->dir), secure_, public_url_,
                                                          root_place_.base, send_, served->lock);
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                const auto still = served_.find(served->name);
                if (still == served_.end() || still->second != served) {
                    continue;
                }
                still->second = renewed;
            }
            closing_.push_back(served);
            not_renewed_.erase(served->name);
            log_line(served->name + ": served with the settings kept since in " +
                     fs::path(database).lexically_normal().string());
            continue;
        } catch (const refusal& refused) {
            why = refused.what();
        } catch (const std::exception& failure) {
            why = failure.what();
        }
        std::string& logged = not_renewed_[served->name];
        if (logged != why) {
            logged = why;
            log_line(served->name + ": still served with the settings it had: " + why);
        }
    }
}
