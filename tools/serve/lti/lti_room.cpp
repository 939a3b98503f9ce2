#include "serve/lti/lti_room.h"

#include "files/text.h"
#include "serve/lti/class_report.h"
#include "serve/site/log.h"
#include "serve/web/page_frame.h"

#include <string_view>

lti_room::lti_room(const std::filesystem::path& dir, const std::filesystem::path& database,
                   const std::string& public_url, const std::string& title, bool secure,
                   course_access& served, outbound_sender send, clock_reading now,
                   std::optional<lti_home> site)
    : dir_(dir), database_(database), home_(site.value_or(lti_home{dir, database})),
      in_site_(site.has_value()), public_url_(public_url), title_(title), secure_(secure),
      course_(served), send_(std::move(send)), now_(std::move(now)), store_(database, now_),
      platform_keys_(send_, lti_limits::launches_waiting_for_keys),
      platform_tokens_([this](const std::string& claims) { return key().signed_token(claims); },
                       [this](outbound_request request) {
                           request.abandoned = &stopped_; // the stop waits for no LMS
                           return send_(request);
                       }),
      scores_(platform_tokens_,
              [this](outbound_request request) {
                  request.abandoned = &stopped_;
                  return send_(request);
              }),
      scores_thread_([this] {
          std::unique_lock<std::mutex> lock(scores_mutex_);
          while (!stopping_) {
              scores_wake_.wait_for(lock, lti_limits::score_interval,
                                    [this] { return stopping_ || scores_poked_; });
              scores_poked_ = false;
              if (stopping_) {
                  break;
              }
              lock.unlock();
              try {
                  send_scores();
              } catch (...) {
                  log_failure(std::current_exception()); // tried again at the next turn
              }
              lock.lock();
          }
      }) {
    poke_scores(); // those that waited when the server stopped
}

lti_room::~lti_room() {
    {
        const std::lock_guard<std::mutex> lock(scores_mutex_);
        stopping_ = true;
        stopped_ = true;
    }
    scores_wake_.notify_all();
    scores_thread_.join();
}

void lti_room::poke_scores() {
    {
        const std::lock_guard<std::mutex> lock(scores_mutex_);
        scores_poked_ = true;
    }
    scores_wake_.notify_all();
}

void lti_room::points_changed() {
    poke_scores();
}

namespace {

constexpr std::size_t form_body = lti_limits::form_body;
constexpr auto no_token = form_token::not_needed;
constexpr auto nothing = taken_up::nothing;
constexpr auto waits = answered::may_wait;

} // namespace

// Every route of the room, once. Each waits: for the disk, or for an LMS.
const lti_room::route lti_room::routes[] = {
    // The batch's own, also in a site.
    {"POST",
     "/lti/continue",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) {
         return room.continue_launch(r);
     }},
    {"POST",
     "/lti/bind",
     match::whole_path,
     {caller::access_code_in_form, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by& student) {
         return room.bind(r, student);
     }},
    {"POST",
     "/lti/connect",
     match::whole_path,
     {caller::instructor_token_in_form, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by& instructor) {
         return room.connect(r, instructor);
     }},
    // Its LTI home's: in a site, the site's root takes them.
    {"GET",
     "/lti/keys",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) { return room.keys(r); }},
    {"GET",
     "/lti/login",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) { return room.login(r); }},
    {"POST",
     "/lti/login",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) { return room.login(r); }},
    // An LMS's launch carries an id_token with custom fields.
    {"POST",
     "/lti/launch",
     match::whole_path,
     {caller::lms, no_token, nothing, waits, lti_limits::launch_body},
     [](lti_room& room, const http_request& r, const called_by&) {
         return room.launch_request(r);
     }},
    {"GET",
     "/lti/register",
     match::whole_path,
     {caller::anyone, no_token, nothing, waits, form_body},
     [](lti_room& room, const http_request& r, const called_by&) {
         return room.register_platform(r);
     }},
};

bool lti_room::serves(const std::string& path) {
    return path.compare(0, 5, "/lti/") == 0;
}

const lti_room::route* lti_room::route_of(const http_request& request) {
    return route_in(routes, request);
}

bool lti_room::answers(const route& found) const {
    return !in_site_ || &found < routes + batch_routes;
}

http_response lti_room::answer(const route& found, const http_request& request) {
    return route_reader<lti_room, called_by>::answer(*this, found, request);
}

const tool_key& lti_room::key() {
    const std::lock_guard<std::mutex> lock(key_mutex_);
    if (!key_) {
        key_ = std::make_unique<tool_key>(tool_key::of(home_.key_dir)); // made on first need
        key_set_ = key_->public_key_set();
        state_secret_ = key_->secret_for("login_gate LTI login states");
    }
    return *key_;
}

const std::string& lti_room::state_secret() {
    key();
    return state_secret_; // set once, with the key, and never again
}

http_response lti_room::keys(const http_request&) {
    key();
    http_response response;
    {
        const std::lock_guard<std::mutex> lock(key_mutex_);
        response.body = key_set_;
    }
    return response.with("Content-Type", "application/json")
        .with("Cache-Control", "public, max-age=300");
}

bool lti_room::registered() {
    return !platforms().empty();
}

std::vector<lti_platform> lti_room::platforms() {
    return in_site_ ? registered_platforms(home_.database.string()) : store_.platforms();
}

std::map<std::string, std::string> lti_room::score_states() {
    // Only the binding that holds: an earlier one's points are sent no more.
    std::set<std::string> current;
    for (const auto& [binding, student_id] : store_.bindings()) {
        current.insert(binding.issuer + '\n' + binding.subject + '\n' + student_id);
    }
    std::map<std::string, std::string> states;
    for (const lti_score& score : store_.scores()) {
        if (current.count(score.issuer + '\n' + score.subject + '\n' + score.student_id) != 0) {
            states[score.student_id] = std::string(text_of(score.state)) +
                                       (score.reason.empty() ? "" : " (" + score.reason + ")");
        }
    }
    return states;
}

std::vector<std::string> lti_room::launches_as(const std::string& student_id) {
    std::vector<std::string> lines;
    for (const lti_binding& each : store_.bindings_of(student_id)) {
        lines.push_back("as user " + each.subject + " of " + each.issuer + ", since " +
                        page_time(each.bound_at));
    }
    return lines;
}

std::vector<std::string> lti_room::bindings_ever(const std::string& student_id) {
    std::vector<std::string> lines;
    for (const lti_binding_made& each : store_.bindings_made(student_id)) {
        lines.push_back("LMS user " + each.subject + " of " + each.issuer + ", from " +
                        page_time(each.at) +
                        (each.how == binding_kind::by_code ? ", by the access code"
                                                           : ", by the LMS's ID number or e-mail"));
    }
    return lines;
}

std::set<std::string> lti_room::bound_to_several() {
    return store_.students_bound_to_several();
}

void lti_room::unbind(const std::string& student_id) {
    store_.unbind(student_id);
}

std::vector<lms_course> lti_room::connected_courses() {
    return store_.connected();
}

std::vector<std::string> lti_room::activities_without_grades() {
    std::vector<std::string> titles;
    for (const lti_line_item& each : store_.activities_without_grades()) {
        titles.push_back(each.title);
    }
    return titles;
}

void lti_room::disconnect(const lms_course& connected) {
    store_.disconnect(connected); // the instructor's route logs it
}

lti_room::class_lists lti_room::compare_class_lists(unix_seconds now) {
    const std::shared_ptr<const batch> folder = course_.students();
    const class_report report =
        report_on_classes(*folder, store_, platforms(), platform_tokens_, send_, now);
    class_lists lists;
    lists.failure = report.failure;
    for (const lms_member& member : report.difference.not_in_batch) {
        lists.newcomers.push_back(
            (member.sourcedid.empty() ? "(no student ID in the LMS)" : member.sourcedid) + " " +
            member.name + (member.email.empty() ? "" : " <" + member.email + ">"));
    }
    lists.gone = report.difference.not_in_lms;
    if (report.failure.empty() &&
        !newcomers_roster(*folder, report.difference.not_in_batch).empty()) {
        lists.newcomers_file = "lms_newcomers.csv";
    }
    return lists;
}
