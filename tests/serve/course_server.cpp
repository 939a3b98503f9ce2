#include "course_server.h"

#include "files/csv.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

namespace {

child_process::setup quiet() {
    child_process::setup how;
    how.input = child_process::stream::null_device;
    return how;
}

// The shell is there only to redirect standard error. Its $0 is the first argument after the
// script: the tool, or the wrapper if there is one. Through exec that program takes over the
// shell's process ID, so process_ refers to it directly. The log's path stands inside double
// quotes in the script and must hold nothing the shell expands there.
std::vector<std::string> served(const std::filesystem::path& batch,
                                const std::filesystem::path& log,
                                const std::vector<std::string>& options,
                                const std::vector<std::string>& wrapper) {
    // A log left by an earlier server would be read as this one's address.
    std::filesystem::remove(log);
    std::vector<std::string> command{"/bin/sh", "-c",
                                     "exec \"$0\" \"$@\" 2>\"" + log.string() + "\""};
    command.insert(command.end(), wrapper.begin(), wrapper.end());
    command.insert(command.end(), {LOGIN_GATE_BATCH_TOOL, "serve"});
    // Port 0 lets the system pick a free port, so servers of tests run side by side do not
    // collide. A test's own --listen is noticed only as a separate argument.
    if (std::find(options.begin(), options.end(), "--listen") == options.end()) {
        command.insert(command.end(), {"--listen", "127.0.0.1:0"});
    }
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(batch.string());
    return command;
}

// A line counts only once its newline is written, so an address caught half-written is not taken
// for a whole one. A file not yet there reads as empty too.
std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? "" : text.substr(0, end);
}

} // namespace

course_server::course_server(const std::filesystem::path& batch, const std::filesystem::path& log,
                             const std::vector<std::string>& options,
                             const std::vector<std::string>& wrapper)
    : log_(log), process_(served(batch, log, options, wrapper), quiet()) {
    const auto deadline = std::chrono::steady_clock::now() + ends_promptly;
    // While no line is complete, ends_within both paces the loop by 10 ms and notices a child that
    // has ended. On a refusal, an early end or a time-out, address_ stays empty.
    while (address_.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string line = first_line(log_);
        if (line.rfind("http", 0) == 0) {
            address_ = line;
        } else if (!line.empty() || process_.ends_within(std::chrono::milliseconds(10))) {
            break; // a refusal, or it ended
        }
    }
    // The wrapper's child is looked up only after the address has appeared, when the server is
    // sure to be running. If nothing can be read, wrapped_pid_ stays -1 and signals go to
    // process_.
    if (!wrapper.empty() && !address_.empty()) {
        const std::string pid = std::to_string(process_.pid());
        std::ifstream("/proc/" + pid + "/task/" + pid + "/children") >> wrapped_pid_;
    }
}

void course_server::send_signal(int signal) {
    if (wrapped_pid_ > 0) {
        ::kill(wrapped_pid_, signal);
    } else {
        process_.send_signal(signal);
    }
}

course_server::~course_server() {
    // A limit of zero only asks whether the process has ended already; if so, no signal is sent.
    if (!process_.ends_within(std::chrono::milliseconds(0))) {
        // The server goes first: killing only the wrapper could leave it running. Without a
        // wrapper both signals go to the same process.
        send_signal(SIGKILL);
        process_.send_signal(SIGKILL);
        process_.ends_within(ends_promptly);
    }
}

int course_server::port() const {
    return std::stoi(address_.substr(address_.rfind(':') + 1));
}

std::unique_ptr<httplib::Client> course_server::client() const {
    return client_at(address_);
}

std::unique_ptr<httplib::Client> client_at(const std::string& address, const std::string& from) {
    auto client = std::make_unique<httplib::Client>(address);
    client->set_connection_timeout(std::chrono::seconds(60));
    client->set_read_timeout(std::chrono::seconds(60));
    client->set_write_timeout(std::chrono::seconds(60));
    client->set_tcp_nodelay(true); // as browsers do
    if (!from.empty()) {
        client->set_socket_options([from](socket_t socket) { bind_to(socket, from); });
    }
    return client;
}

bool course_server::logs(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + ends_promptly;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole file is searched each time, so text logged before the call counts at once;
        // this cannot wait for a second occurrence.
        if (read_file(log_).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

long course_server::peak_memory_kib() const {
    std::ifstream status(
        "/proc/" + std::to_string(wrapped_pid_ > 0 ? wrapped_pid_ : process_.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Six characters skip the label; stol then skips the blanks and stops before the unit.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void course_server::forget_peak_memory() const {
    std::ofstream("/proc/" + std::to_string(wrapped_pid_ > 0 ? wrapped_pid_ : process_.pid()) +
                  "/clear_refs")
        << "5";
}

std::unique_ptr<httplib::Client> course_server::client_from(const std::string& address) const {
    return client_at(address_, address);
}

void bind_to(int socket, const std::string& address) {
    sockaddr_in from{};
    // The port stays zero from the initialiser, which leaves its choice to the system.
    from.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &from.sin_addr);
    bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

bool connect_from(int socket, const std::string& from, int port) {
    bind_to(socket, from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    return connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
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
    // The form token appears only in the page, so a second request is needed. If that fails, the
    // cookie is still returned, with an empty token.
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
    // Taken is sent back to the student's page, and only taken is.
    const bool taken = result->get_header_value("Location") == "/student";
    return result->status == 303 && !taken ? -303 : result->status;
}

std::vector<std::vector<std::string>> students_listed(const std::filesystem::path& batch) {
    std::vector<std::vector<std::string>> rows;
    for (const csv_record& record : read_csv_table(read_file(batch / "bundles" / "students.csv"))) {
        rows.push_back(record.fields);
    }
    // Drops the header row, which the file must have.
    rows.erase(rows.begin());
    return rows;
}

std::filesystem::path small_class_list() {
    return std::filesystem::path(LOGIN_GATE_SOURCE_DIR) / "tests/params/small_roster.csv";
}

std::vector<student_of_batch> make_served_batch(const std::filesystem::path& batch,
                                                const std::filesystem::path& roster,
                                                const std::string& id_column) {
    namespace fs = std::filesystem;
    const run_result made = run_tool(
        id_column.empty() ? std::vector<std::string>{"new", roster.string(), batch.string()}
                          : std::vector<std::string>{"new", "--id-column", id_column,
                                                     roster.string(), batch.string()});
    EXPECT_EQ(made.exit_status, 0) << made.errors;
    fs::create_directory(batch / "bundles");
    const run_result mapped =
        run_tool({"mapping", batch.string(), (batch / "bundles" / "students.csv").string()});
    EXPECT_EQ(mapped.exit_status, 0) << mapped.errors;
    std::map<std::string, std::string> password_of;
    for (const auto& entry : fs::directory_iterator(batch)) {
        if (entry.path().extension() == ".json") {
            const set_file set = read_set(entry.path());
            password_of[set.student_id] = set.password();
        }
    }
    // The columns by their names: sign_in_url may follow access_code.
    const std::vector<csv_record> listed =
        read_csv_table(read_file(batch / "bundles" / "students.csv"));
    const std::size_t bundle = find_column(listed.front(), "bundle").value_or(0);
    const std::size_t code = find_column(listed.front(), "access_code").value_or(0);
    std::vector<student_of_batch> students;
    for (const std::vector<std::string>& row : students_listed(batch)) {
        students.push_back({row.front(), row[code], row[bundle], password_of[row.front()]});
        std::ofstream(batch / "bundles" / students.back().bundle, std::ios::binary)
            << "PK\x03\x04 stand-in of " << row.front() << std::string("\0\r\n\xff", 4);
    }
    return students;
}

bool make_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key,
                      int bits) {
    const run_result made =
        run_with_input({LOGIN_GATE_OPENSSL, "req", "-x509", "-newkey",
                        "rsa:" + std::to_string(bits), "-nodes", "-subj", "/CN=127.0.0.1", "-days",
                        "3650", "-keyout", key.string(), "-out", certificate.string()},
                       "");
    EXPECT_EQ(made.exit_status, 0) << made.errors;
    return made.exit_status == 0;
}

std::string header_of(const http_response& response, const std::string& name) {
    for (const auto& [each, value] : response.headers) {
        if (each == name) {
            return value;
        }
    }
    return "";
}
