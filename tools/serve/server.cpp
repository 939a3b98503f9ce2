#include "serve/server.h"

#include "batch/access_codes.h"
#include "batch/kernel_random.h"
#include "commands/judge.h"
#include "files/csv.h"
#include "files/read_file.h"
#include "files/sha256.h"
#include "refusal.h"
#include "serve/course_database.h"
#include "serve/instructor_token.h"
#include "serve/listen_backlog.h"
#include "serve/pages.h"
#include "serve/rate_limit.h"
#include "serve/request_log.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

namespace {

constexpr const char* cookie_name = "login_gate_session";
constexpr const char* html = "text/html; charset=utf-8";
// Connections served at once; more wait for a turn, holding only a socket.
constexpr std::size_t workers = 256;
constexpr std::size_t largest_body = 8 * 1024;
constexpr std::chrono::seconds slowest_client{10};
constexpr std::time_t idle_connection_seconds = 5;
constexpr std::size_t requests_per_connection = 100;

bool same_secret(const std::string& one, const std::string& other) {
    return one.size() == other.size() && CRYPTO_memcmp(one.data(), other.data(), one.size()) == 0;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The student's own access code, read anew whenever the file changes, so
// that a renewed code takes effect while the server runs.
class access_code_book {
  public:
    explicit access_code_book(fs::path dir) : dir_(std::move(dir)) {}

    std::optional<std::string> code_of(const std::string& student_id) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::error_code failed;
        const fs::file_time_type changed = fs::last_write_time(dir_ / access_codes_file, failed);
        if (!failed && (!read_ || changed != changed_)) {
            codes_ = kept_access_codes(dir_);
            changed_ = changed;
            read_ = true;
        }
        const auto found = codes_.find(student_id);
        return found == codes_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

  private:
    fs::path dir_;
    std::mutex mutex_;
    bool read_ = false;
    fs::file_time_type changed_;
    std::map<std::string, std::string> codes_;
};

class course_server {
  public:
    course_server(const batch& folder, bool secure)
        : folder_(folder), database_(folder.dir / course_database_file), codes_(folder.dir),
          token_digest_(sha256_of_text(instructor_token_of(folder.dir))), secure_(secure) {}

    void route(httplib::Server& server);

  private:
    const numbered_set* set_of(const std::string& student_id) const {
        const auto found =
            std::find_if(folder_.sets.begin(), folder_.sets.end(), [&](const numbered_set& set) {
                return set.params.student_id == student_id;
            });
        return found == folder_.sets.end() ? nullptr : &*found;
    }
    std::string credential_digest(const std::string& student_id) {
        if (student_id.empty()) {
            return token_digest_;
        }
        const std::optional<std::string> code = codes_.code_of(student_id);
        return code ? access_code_digest(*code) : std::string();
    }
    static std::vector<std::string> session_cookies(const Request& request);
    std::optional<session> session_of(const Request& request);
    // The set of the student `signed_in`; none, and the answer sent back to
    // the start, when it is no student's session.
    const numbered_set* student_set(const std::optional<session>& signed_in,
                                    Response& response) const;
    void start_session(Response& response, const session& signed_in, const char* to);
    bool instructor(const Request& request, std::optional<session>& signed_in);
    static std::string address_of(const Request& request);
    static void too_many(Response& response, long long wait, std::string_view what);
    static void see_other(Response& response, const char* to) {
        response.status = 303;
        response.set_header("Location", to);
    }

    void sign_in(const Request& request, Response& response);
    void student(const Request& request, Response& response);
    void bundle(const Request& request, Response& response);
    void answer(const Request& request, Response& response);
    void sign_out(const Request& request, Response& response);
    void instructor_sign_in(const Request& request, Response& response);
    void class_page(const Request& request, Response& response);
    void grades(const Request& request, Response& response);

    const batch& folder_;
    course_database database_;
    access_code_book codes_;
    std::string token_digest_;
    bool secure_;
    rate_limit failures_per_id_{10, std::chrono::minutes(15)};
    rate_limit failures_per_address_{100, std::chrono::minutes(15)};
    rate_limit hand_ins_per_student_{20, std::chrono::minutes(10)};
};

std::string course_server::address_of(const Request& request) {
    // Behind a reverse proxy on this machine, every request comes from it:
    // the address it saw is the last it added to X-Forwarded-For.
    const std::string forwarded = request.get_header_value("X-Forwarded-For");
    const bool from_here = request.remote_addr == "127.0.0.1" || request.remote_addr == "::1";
    if (!from_here || forwarded.empty()) {
        return request.remote_addr;
    }
    return trimmed(
        forwarded.substr(forwarded.rfind(',') == std::string::npos ? 0 : forwarded.rfind(',') + 1));
}

std::vector<std::string> course_server::session_cookies(const Request& request) {
    const std::string cookies = request.get_header_value("Cookie");
    const std::string prefix = std::string(cookie_name) + "=";
    std::vector<std::string> values;
    std::size_t at = 0;
    while (at < cookies.size()) {
        const std::size_t end = std::min(cookies.find(';', at), cookies.size());
        const std::string cookie = trimmed(cookies.substr(at, end - at));
        at = end + 1;
        if (cookie.compare(0, prefix.size(), prefix) == 0) {
            values.push_back(cookie.substr(prefix.size()));
        }
    }
    return values;
}

std::optional<session> course_server::session_of(const Request& request) {
    for (const std::string& cookie : session_cookies(request)) {
        std::optional<session> found = database_.session_of(sha256_of_text(cookie), unix_now());
        // A renewed code ends the sessions signed in with the old one.
        if (found && same_secret(found->credential_digest, credential_digest(found->student_id))) {
            return found;
        }
    }
    return std::nullopt;
}

const numbered_set* course_server::student_set(const std::optional<session>& signed_in,
                                               Response& response) const {
    const numbered_set* set = signed_in ? set_of(signed_in->student_id) : nullptr;
    if (set == nullptr) {
        see_other(response, "/");
    }
    return set;
}

void course_server::start_session(Response& response, const session& signed_in, const char* to) {
    const std::string cookie = kernel_random_hex(32);
    database_.add_session(sha256_of_text(cookie), signed_in, unix_now() + session_lifetime_seconds);
    response.set_header("Set-Cookie",
                        std::string(cookie_name) + "=" + cookie +
                            "; Path=/; Max-Age=" + std::to_string(session_lifetime_seconds) +
                            "; HttpOnly; SameSite=Strict" + (secure_ ? "; Secure" : ""));
    see_other(response, to);
}

void course_server::too_many(Response& response, long long wait, std::string_view what) {
    const long long minutes = (wait + 59) / 60;
    response.status = 429;
    response.set_header("Retry-After", std::to_string(wait));
    response.set_content(
        notice_page("Too many tries", std::string(what) + "; try again in " +
                                          std::to_string(minutes) +
                                          (minutes == 1 ? " minute." : " minutes.")),
        html);
}

void course_server::sign_in(const Request& request, Response& response) {
    const std::string address = address_of(request);
    const std::string student_id = trimmed(request.get_param_value("student_id"));
    const numbered_set* set = set_of(student_id);
    const long long wait = std::max(failures_per_address_.wait_for(address),
                                    set ? failures_per_id_.wait_for(student_id) : 0);
    if (wait > 0) {
        too_many(response, wait, "Too many failed sign-ins");
        return;
    }
    const std::optional<std::string> code = set ? codes_.code_of(student_id) : std::nullopt;
    // An unknown ID takes as long as a wrong code.
    const bool right =
        same_access_code(request.get_param_value("access_code"), code.value_or("")) && code;
    if (!right) {
        failures_per_address_.count(address);
        if (set) {
            failures_per_id_.count(student_id);
        }
        response.set_content(sign_in_page("The student ID or the access code is not right."), html);
        return;
    }
    start_session(response, {student_id, credential_digest(student_id), kernel_random_hex(16)},
                  "/student");
}

void course_server::student(const Request& request, Response& response) {
    const std::optional<session> signed_in = session_of(request);
    const numbered_set* set = student_set(signed_in, response);
    if (set == nullptr) {
        return;
    }
    response.set_content(
        student_page({set->params.student_id, bundle_file_name(set->number, set->params.student_id),
                      signed_in->form_token, database_.hand_ins_of(set->params.student_id)}),
        html);
}

void course_server::bundle(const Request& request, Response& response) {
    const std::optional<session> signed_in = session_of(request);
    const numbered_set* set = student_set(signed_in, response);
    if (set == nullptr) {
        return;
    }
    // Named by the batch alone: nothing of the request reaches the file system.
    const std::string name = bundle_file_name(set->number, set->params.student_id);
    response.set_content(read_whole_file((folder_.dir / bundles_folder / name).string()),
                         "application/zip");
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    database_.note_download(set->params.student_id);
}

void course_server::answer(const Request& request, Response& response) {
    const std::optional<session> signed_in = session_of(request);
    const numbered_set* set = student_set(signed_in, response);
    if (set == nullptr) {
        return;
    }
    if (!same_secret(request.get_param_value("form_token"), signed_in->form_token)) {
        response.status = 403;
        response.set_content(
            notice_page("Form out of date", "This form is out of date: open your page again."),
            html);
        return;
    }
    const long long wait = hand_ins_per_student_.take(set->params.student_id);
    if (wait > 0) {
        too_many(response, wait, "Too many hand-ins");
        return;
    }
    const std::string answer = request.get_param_value("answer");
    const bool correct = typed_answer(answer).accepted_by(set->params);
    // On the disk before the student is shown it was handed in.
    database_.add_hand_in(set->params.student_id, answer, correct);
    see_other(response, "/student");
}

void course_server::sign_out(const Request& request, Response& response) {
    const std::optional<session> signed_in = session_of(request);
    if (signed_in && same_secret(request.get_param_value("form_token"), signed_in->form_token)) {
        for (const std::string& cookie : session_cookies(request)) {
            database_.end_session(sha256_of_text(cookie));
        }
    }
    response.set_header("Set-Cookie", std::string(cookie_name) +
                                          "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                          (secure_ ? "; Secure" : ""));
    see_other(response, "/");
}

bool course_server::instructor(const Request& request, std::optional<session>& signed_in) {
    const std::string authorization = request.get_header_value("Authorization");
    const std::string bearer = "Bearer ";
    if (authorization.compare(0, bearer.size(), bearer) == 0) {
        return same_secret(sha256_of_text(trimmed(authorization.substr(bearer.size()))),
                           token_digest_);
    }
    signed_in = session_of(request);
    return signed_in && signed_in->student_id.empty();
}

void course_server::instructor_sign_in(const Request& request, Response& response) {
    const std::string address = address_of(request);
    const long long wait = failures_per_address_.wait_for(address);
    if (wait > 0) {
        too_many(response, wait, "Too many failed sign-ins");
        return;
    }
    if (!same_secret(sha256_of_text(trimmed(request.get_param_value("token"))), token_digest_)) {
        failures_per_address_.count(address);
        response.set_content(instructor_sign_in_page("That is not the token."), html);
        return;
    }
    start_session(response, {"", token_digest_, kernel_random_hex(16)}, "/instructor");
}

void course_server::class_page(const Request& request, Response& response) {
    std::optional<session> signed_in;
    if (!instructor(request, signed_in)) {
        response.set_content(instructor_sign_in_page(""), html);
        return;
    }
    const std::vector<graded> rows = grade_submissions(folder_, database_.hand_ins(), true);
    std::vector<std::vector<std::string>> table = grades_table(rows, folder_, true, false);
    const std::map<std::string, std::string> downloads = database_.first_downloads();
    // After the ID and the roster's columns, before set: when they downloaded.
    const std::size_t at = student_header(folder_).size();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto downloaded = downloads.find(table[i].front());
        table[i].insert(table[i].begin() + static_cast<std::ptrdiff_t>(at),
                        i == 0                          ? "downloaded (first)"
                        : downloaded == downloads.end() ? ""
                                                        : downloaded->second);
    }
    response.set_content(instructor_page(table, signed_in ? signed_in->form_token : ""), html);
}

void course_server::grades(const Request& request, Response& response) {
    std::optional<session> signed_in;
    if (!instructor(request, signed_in)) {
        response.status = 401;
        response.set_content(notice_page("Instructor only",
                                         "Sign in at /instructor, or send the token as "
                                         "Authorization: Bearer TOKEN."),
                             html);
        return;
    }
    const std::vector<graded> rows = grade_submissions(folder_, database_.hand_ins(), true);
    response.set_content(table_text(grades_table(rows, folder_, true, false), folder_.style),
                         "text/csv; charset=utf-8");
    response.set_header("Content-Disposition", "attachment; filename=\"grades.csv\"");
}

void course_server::route(httplib::Server& server) {
    const auto to = [this](void (course_server::*handler)(const Request&, Response&)) {
        return [this, handler](const Request& request, Response& response) {
            (this->*handler)(request, response);
        };
    };
    server.Get("/", [this](const Request& request, Response& response) {
        const std::optional<session> signed_in = session_of(request);
        if (signed_in && !signed_in->student_id.empty()) {
            see_other(response, "/student");
            return;
        }
        response.set_content(sign_in_page(""), html);
    });
    server.Post("/sign-in", to(&course_server::sign_in));
    server.Get("/student", to(&course_server::student));
    server.Get("/student/bundle", to(&course_server::bundle));
    server.Post("/student/answers", to(&course_server::answer));
    server.Post("/sign-out", to(&course_server::sign_out));
    server.Get("/instructor", to(&course_server::class_page));
    server.Post("/instructor/sign-in", to(&course_server::instructor_sign_in));
    server.Get("/instructor/grades.csv", to(&course_server::grades));
    server.Get("/health", [](const Request&, Response&) {});
}

std::atomic<bool> stop_asked{false};

extern "C" void ask_to_stop(int) {
    stop_asked = true;
}

// Listens until SIGINT or SIGTERM, then stops taking connections and
// returns once the requests under way and those waiting are answered. The
// handler only sets a flag: what stops the server runs on a thread.
void stop_on_signal(httplib::Server& server) {
    std::signal(SIGINT, ask_to_stop);
    std::signal(SIGTERM, ask_to_stop);
    std::atomic<bool> listening{true};
    std::thread watcher([&] {
        while (listening) {
            if (stop_asked && server.is_running()) {
                server.stop();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    server.listen_after_bind();
    listening = false;
    watcher.join();
}

} // namespace

void serve_course(const batch& folder, const server_settings& settings) {
    const bool secure = !settings.tls_certificate.empty();
    std::unique_ptr<httplib::Server> server;
    if (secure) {
        server = std::make_unique<httplib::SSLServer>(settings.tls_certificate.c_str(),
                                                      settings.tls_key.c_str());
        if (!server->is_valid()) {
            throw refusal(settings.tls_certificate + ": with " + settings.tls_key +
                          ", is not a PEM certificate and its private key; give the pair your "
                          "server's HTTPS uses");
        }
    } else {
        server = std::make_unique<httplib::Server>();
    }
    course_server course(folder, secure);
    course.route(*server);
    server->new_task_queue = [] { return new httplib::ThreadPool(workers); };
    server->set_payload_max_length(largest_body);
    // A page is written in more than one piece: without this, the second
    // waits for the client's delayed acknowledgement, 40 ms (measured).
    server->set_tcp_nodelay(true);
    server->set_read_timeout(slowest_client);
    server->set_write_timeout(slowest_client);
    server->set_keep_alive_timeout(idle_connection_seconds);
    server->set_keep_alive_max_count(requests_per_connection);
    server->set_default_headers({
        {"Content-Security-Policy", content_security_policy()},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });
    server->set_exception_handler(
        [](const Request&, Response& response, std::exception_ptr failure) {
            response.status = 500;
            response.set_content(notice_page("Server error", "The server could not answer this; "
                                                             "try again, or tell your instructor."),
                                 html);
            log_failure(failure);
        });
    server->set_error_handler(
        httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
            if (response.body.empty()) {
                response.set_content(notice_page(response.status == 404   ? "Not found"
                                                 : response.status == 413 ? "Too large"
                                                                          : "Not understood",
                                                 "This server cannot answer that request."),
                                     html);
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    log_each_request(*server);
    listen_backlog backlog;
    server->set_socket_options([&backlog](socket_t socket) {
        httplib::default_socket_options(socket);
        backlog.remember(socket);
    });

    const int port = settings.port == 0 ? server->bind_to_any_port(settings.host)
                     : server->bind_to_port(settings.host, settings.port) ? settings.port
                                                                          : -1;
    if (port <= 0) {
        throw refusal(settings.host + ":" + std::to_string(settings.port) +
                      ": cannot be listened on; give another --listen HOST:PORT, or stop what "
                      "listens there");
    }
    backlog.deepen();
    const bool bracketed = settings.host.find(':') != std::string::npos;
    log_line(std::string(secure ? "https://" : "http://") + (bracketed ? "[" : "") + settings.host +
             (bracketed ? "]" : "") + ":" + std::to_string(port));
    stop_on_signal(*server);
}
