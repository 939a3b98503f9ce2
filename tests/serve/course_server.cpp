#include "course_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace {

child_process::setup quiet() {
    child_process::setup how;
    how.input = child_process::stream::null_device;
    return how;
}

std::vector<std::string> served(const std::filesystem::path& batch,
                                const std::filesystem::path& log,
                                const std::vector<std::string>& options) {
    std::vector<std::string> command{"/bin/sh",
                                     "-c",
                                     "exec \"$0\" \"$@\" 2>\"" + log.string() + "\"",
                                     LOGIN_GATE_BATCH_TOOL,
                                     "serve",
                                     "--listen",
                                     "127.0.0.1:0"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(batch.string());
    return command;
}

std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? "" : text.substr(0, end);
}

} // namespace

course_server::course_server(const std::filesystem::path& batch, const std::filesystem::path& log,
                             const std::vector<std::string>& options)
    : log_(log), process_(served(batch, log, options), quiet()) {
    const auto deadline = std::chrono::steady_clock::now() + ends_promptly;
    while (address_.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string line = first_line(log_);
        if (line.rfind("http", 0) == 0) {
            address_ = line;
        } else if (!line.empty() || process_.ends_within(std::chrono::milliseconds(10))) {
            break; // a refusal, or it ended
        }
    }
}

course_server::~course_server() {
    if (!process_.ends_within(std::chrono::milliseconds(0))) {
        process_.send_signal(SIGKILL);
        process_.ends_within(ends_promptly);
    }
}

int course_server::port() const {
    return std::stoi(address_.substr(address_.rfind(':') + 1));
}

std::unique_ptr<httplib::Client> course_server::client() const {
    auto client = std::make_unique<httplib::Client>(address_);
    client->set_connection_timeout(std::chrono::seconds(60));
    client->set_read_timeout(std::chrono::seconds(60));
    client->set_write_timeout(std::chrono::seconds(60));
    client->set_tcp_nodelay(true); // as browsers do
    return client;
}

std::string set_cookie_of(const httplib::Result& result) {
    return result && result->has_header("Set-Cookie") ? result->get_header_value("Set-Cookie") : "";
}

signed_in sign_in(httplib::Client& client, const std::string& student_id, const std::string& code) {
    const httplib::Result result =
        client.Post("/sign-in", httplib::Params{{"student_id", student_id}, {"access_code", code}});
    const std::string set_cookie = set_cookie_of(result);
    if (!result || result->status != 303 || set_cookie.empty()) {
        return {};
    }
    signed_in student{set_cookie.substr(0, set_cookie.find(';')), ""};
    const httplib::Result page = client.Get("/student", {{"Cookie", student.cookie}});
    std::smatch token;
    static const std::regex form_token("name=\"form_token\" value=\"([0-9a-f]+)\"");
    if (page && std::regex_search(page->body, token, form_token)) {
        student.form_token = token[1];
    }
    return student;
}

int hand_in(httplib::Client& client, const signed_in& student, const std::string& answer) {
    const httplib::Result result =
        client.Post("/student/answers", {{"Cookie", student.cookie}},
                    httplib::Params{{"form_token", student.form_token}, {"answer", answer}});
    if (!result) {
        return -1;
    }
    // Taken is sent back to the student's page; a session that is gone, to the start.
    const bool taken = result->get_header_value("Location") == "/student";
    return result->status == 303 && !taken ? -303 : result->status;
}
