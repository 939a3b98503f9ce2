#include "serve/served_site.h"

#include "serve/lti/site_home.h"

#include "base/refusal.h"
#include "serve/course/guards/instructor_token.h"
#include "serve/course/pages/pages.h"
#include "serve/site/log.h"
#include "serve/web/answers.h"
#include "serve/web/page_frame.h"
#include "serve/web/site_path.h"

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

served_site::served_batch::served_batch(const fs::path& folder, std::string folder_name,
                                        batch_to_serve read, bool holds_certificate,
                                        const std::string& site_url, const std::string& site_base,
                                        served_course::outbound_sender send,
                                        std::shared_ptr<server_lock> held)
    : name(std::move(folder_name)), dir(folder),
      public_url(site_url.empty() ? "" : site_url + name + "/"),
      lock(held ? std::move(held) : std::make_shared<server_lock>(dir, "the site serves it")),
      settings(read.settings),
      course(read.folder, holds_certificate, read.settings, public_url, std::move(send),
             &seconds_now, site_base + name + "/", site_lti_home(folder.parent_path())) {
    course.keep_settings();
    if (read.served_at) {
        read.served_at(public_url);
    }
}

served_site::served_site(fs::path dir, bool holds_certificate, std::string public_url,
                         batch_reader read, served_course::outbound_sender send)
    : dir_(std::move(dir)), secure_(holds_certificate || public_url.rfind("https://", 0) == 0),
      public_url_(public_url.empty() || public_url.back() == '/' ? public_url : public_url + "/"),
      read_(std::move(read)), send_(std::move(send)), root_place_{site_base_of(public_url_), ""} {}

served_site::~served_site() = default;

void served_site::listening_at(const std::string& address) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        address_ = address;
    }
    for (const std::shared_ptr<served_batch>& served : batches()) {
        served->lock->note_address(address + "/" + served->name + "/");
    }
}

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

std::size_t served_site::batch_name_end(const std::string& path) {
    if (path.size() < 2 || path.front() != '/') {
        return std::string::npos;
    }
    const std::size_t end = path.find('/', 1);
    return end == std::string::npos ? path.size() : end;
}

http_request served_site::under_batch(const http_request& request, std::size_t name_end) {
    http_request under = request;
    under.path = request.path.substr(name_end);
    return under;
}

bool served_site::root_serves(const std::string& path) const {
    return root_.serves && root_.serves(path);
}

bool served_site::may_wait(const http_request& request) const {
    if (root_serves(request.path)) {
        return root_.may_wait(request);
    }
    // By the path alone: the same for a name that is a batch's and one that is not.
    const std::size_t name_end = batch_name_end(request.path);
    return name_end != std::string::npos && name_end < request.path.size() &&
           served_course::may_wait(under_batch(request, name_end));
}

std::size_t served_site::body_limit(const std::string& path) const {
    if (root_serves(path)) {
        return root_.body_limit(path);
    }
    const std::size_t name_end = batch_name_end(path);
    return served_course::body_limit(
        name_end == std::string::npos || name_end == path.size() ? path : path.substr(name_end));
}

std::optional<http_response> served_site::refused_at_once(const http_request& request) const {
    const std::size_t name_end = batch_name_end(request.path);
    if (name_end == std::string::npos || root_serves(request.path)) {
        return std::nullopt;
    }
    const std::shared_ptr<served_batch> served = batch_named(request.path.substr(1, name_end - 1));
    return served ? served->course.refused_at_once(under_batch(request, name_end)) : std::nullopt;
}

std::string served_site::turn_group(const http_request& request) const {
    const std::size_t name_end = batch_name_end(request.path);
    if (name_end == std::string::npos || root_serves(request.path)) {
        return {};
    }
    const std::shared_ptr<served_batch> served = batch_named(request.path.substr(1, name_end - 1));
    return served ? served->name : std::string();
}

http_response served_site::refusal_page(int status) const {
    const answering_for here(root_place_);
    return with_safety_headers(page(refusal_page_for(status), status), secure_);
}

std::shared_ptr<served_site::served_batch> served_site::batch_named(const std::string& name) const {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = served_.find(name);
    return found == served_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<served_site::served_batch>> served_site::batches() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::shared_ptr<served_batch>> each;
    for (const auto& [name, served] : served_) {
        each.push_back(served);
    }
    return each;
}

std::vector<fs::path> served_site::databases_moved() const {
    std::vector<fs::path> moved;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        moved = moved_;
    }
    for (const std::shared_ptr<served_batch>& served : batches()) {
        if (served->course.database_moved()) {
            moved.push_back(served->dir);
        }
    }
    return moved;
}

http_response served_site::answer(const http_request& request) {
    const std::size_t name_end = batch_name_end(request.path);
    if (name_end != std::string::npos && !root_serves(request.path)) {
        // Held for the whole answer: a batch taken out meanwhile closes after it.
        const std::shared_ptr<served_batch> served =
            batch_named(request.path.substr(1, name_end - 1));
        if (served && name_end == request.path.size()) {
            const answering_for here(root_place_);
            return with_safety_headers(see_other("/" + served->name + "/"), secure_);
        }
        if (served) {
            http_response response = served->course.answer(under_batch(request, name_end));
            if (response.made_while_sent) {
                // Made after this returns: the batch is held until it is whole.
                response.made_while_sent = [served, make = std::move(response.made_while_sent)](
                                               const http_response::piece_taker& put) {
                    make(put);
                };
            }
            return response;
        }
    }
    try {
        return with_safety_headers(root_answer(request), secure_);
    } catch (...) {
        log_failure(std::current_exception());
        return refusal_page(500);
    }
}

http_response served_site::root_answer(const http_request& request) const {
    const answering_for here(root_place_);
    if (root_serves(request.path)) {
        return root_.answer(request);
    }
    if (request.reads() && request.path == "/") {
        // Names no course and no batch: a stranger learns nothing here.
        return page(notice_page("Course server",
                                "Open the address of your course that your instructor gave you."));
    }
    if (request.reads() && request.path == "/health") {
        return {};
    }
    if (request.reads() && request.path == "/style.css") {
        http_response response;
        response.body = std::string(style_sheet_text());
        return response.with("Content-Type", "text/css; charset=utf-8")
            .with("Cache-Control", "public, max-age=31536000, immutable");
    }
    return page(refusal_page_for(404), 404);
}
