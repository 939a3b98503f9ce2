// The course server against clients that flood it or trickle at it, from
// other addresses than the student's (127.0.0.2 and up; the student is at
// 127.0.0.1): every request is bounded in size and time, the connections of
// one address and of all are bounded, and a student is answered meanwhile.
#include "course_server.h"
#include "footing_in_process.h"
#include "sanitized.h"
#include "serve/footing/bounds.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

namespace {

// The bounds the server is started with.
const footing_bounds defaults;

// A connection as an attacker makes it: raw bytes, from an address of its choosing.
class raw_connection {
  public:
    // `receive_buffer`: the bytes its kernel takes before the server must
    // wait, 0 for the system's own; `send_buffer`: those it holds before
    // the server has read them.
    raw_connection(const std::string& from, int port, int receive_buffer = 0, int send_buffer = 0)
        : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        if (receive_buffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        if (send_buffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        }
        connected_ = connect_from(fd_, from, port);
    }
    raw_connection(const raw_connection&) = delete;
    raw_connection& operator=(const raw_connection&) = delete;
    ~raw_connection() {
        close(fd_);
    }
    bool connected() const {
        return connected_;
    }
    // False once the server no longer takes what is sent.
    bool send_bytes(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // What the server sends until it closes the connection, or `limit`
    // passes, or what came is `enough`.
    std::string read_until_closed(std::chrono::milliseconds limit,
                                  const std::function<bool(const std::string&)>& enough = nullptr) {
        std::string got;
        const auto deadline = steady_clock::now() + limit;
        while (!closed_ && !(enough && enough(got))) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            // Past the limit, what has come already is still taken.
            if (poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
                break;
            }
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
            } else {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
    bool closed_by_server() const {
        return closed_;
    }
    // Sends no more; the server reads the connection's end.
    void end_sending() {
        shutdown(fd_, SHUT_WR);
    }

  private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

// The status lines of the answers in `stream`, in order.
std::vector<std::string> status_lines(const std::string& stream) {
    std::vector<std::string> lines;
    for (std::size_t at = stream.find("HTTP/1.1 "); at != std::string::npos;
         at = stream.find("HTTP/1.1 ", at + 1)) {
        lines.push_back(stream.substr(at, stream.find("\r\n", at) - at));
    }
    return lines;
}

// Enough descriptors in this process for the connections of the cases.
void allow_descriptors(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min(std::max(limit.rlim_cur, wanted), limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

const std::string request_start = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";

class server_bounds : public tool_workspace {
  protected:
    void SetUp() override {
        make_served_batch(batch_, small_class_list());
        server_ = std::make_unique<course_server>(batch_, log_);
        ASSERT_FALSE(server_->address().empty()) << read_file(log_);
    }
    // The server started again, over TLS with a certificate of its own.
    void serve_over_tls() {
        ASSERT_TRUE(make_certificate(path("cert.pem"), path("key.pem")));
        server_.reset();
        server_ = std::make_unique<course_server>(
            batch_, path("tls.log"),
            std::vector<std::string>{"--tls-cert", path("cert.pem").string(), "--tls-key",
                                     path("key.pem").string()});
        ASSERT_FALSE(server_->address().empty());
    }
    // The student, at their own address, while the attack goes on.
    void student_is_answered() {
        student_is_answered(*server_->client());
    }
    void student_is_answered(httplib::Client& student) {
        const auto started = steady_clock::now();
        const httplib::Result result = student.Get("/health");
        ASSERT_TRUE(result) << "the student is not answered";
        EXPECT_EQ(result->status, 200);
        RecordProperty("student_answered_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            steady_clock::now() - started)
                                            .count()));
    }

    fs::path batch_ = path("batch");
    fs::path log_ = path("server.log");
    std::unique_ptr<course_server> server_;
};

TEST_F(server_bounds, refuses_what_is_too_large_or_framed_twice_and_answers_in_order) {
    const std::string filler = "X-Filler: " + std::string(100, 'a') + "\r\n";
    std::string many_lines;
    while (many_lines.size() < 2 * defaults.header_block) {
        many_lines += filler;
    }
    std::string chunked;
    for (int i = 0; i < 10; ++i) {
        chunked += "3e8\r\n" + std::string(1000, 'a') + "\r\n";
    }
    const std::string form_post = "POST /sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const struct {
        const char* name;
        std::string sent;
        std::vector<std::string> answers;
        bool closes;
    } cases[] = {
        {"a header block past its limit",
         request_start + many_lines + "\r\n",
         {"HTTP/1.1 431 Request Header Fields Too Large"},
         true},
        {"a request line past the header block's limit",
         "GET /" + std::string(2 * defaults.header_block, 'a') + " HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 431 Request Header Fields Too Large"},
         true},
        {"a body past its limit, by its length",
         form_post + "Content-Length: 9000\r\n\r\n" + std::string(9000, 'a'),
         {"HTTP/1.1 413 Payload Too Large"},
         true},
        {"a body past its limit, in chunks",
         form_post + "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n",
         {"HTTP/1.1 413 Payload Too Large"},
         true},
        {"a body framed by length and by chunks",
         form_post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"a body framed by chunks and by length",
         form_post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"a body framed by an unknown coding",
         form_post + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nabcde",
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"a control character in the request line",
         "GET /no\x1b[2J HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 400 Bad Request"},
         true},
        {"three requests pipelined",
         request_start + "\r\n" + "GET /none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + request_start +
             "Connection: close\r\n\r\n",
         {"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"},
         true},
        {"a request within its bounds, kept alive",
         request_start + "\r\n",
         {"HTTP/1.1 200 OK"},
         false},
    };
    const long memory_before = server_->peak_memory_kib();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        raw_connection attacker("127.0.0.2", server_->port());
        ASSERT_TRUE(attacker.connected());
        attacker.send_bytes(each.sent);
        const std::string answered =
            attacker.read_until_closed(each.closes ? seconds(60) : seconds(1));
        EXPECT_EQ(status_lines(answered), each.answers);
        EXPECT_EQ(attacker.closed_by_server(), each.closes);
    }

    // A flood of header lines, of one request line and of chunks, on as
    // many connections as one address may hold, each sending far past its
    // limit, all at once.
    std::vector<std::thread> floods;
    for (std::size_t i = 0; i < defaults.connections_per_address; ++i) {
        floods.emplace_back([&, i] {
            raw_connection attacker("127.0.0.3", server_->port());
            const std::string start = i % 3 == 0 ? request_start
                                      : i % 3 == 1
                                          ? "GET /"
                                          : form_post + "Transfer-Encoding: chunked\r\n\r\n";
            const std::string more = i % 3 == 0   ? many_lines
                                     : i % 3 == 1 ? std::string(65536, 'a')
                                                  : chunked;
            attacker.send_bytes(start);
            for (int sent = 0; sent < 64 && attacker.send_bytes(more); ++sent) {
            }
        });
    }
    for (std::thread& flood : floods) {
        flood.join();
    }
    student_is_answered();
    const long grown_kib = server_->peak_memory_kib() - memory_before;
    RecordProperty("peak_memory_growth_kib", static_cast<int>(grown_kib));
    EXPECT_LT(grown_kib, 64 * 1024) << "peak resident memory grew past 64 MiB";
}

// Whether `stream` is one answer whose body is as long as its Content-Length says.
bool one_whole_answer(const std::string& stream) {
    const std::size_t length = stream.find("\r\nContent-Length: ");
    const std::size_t body = stream.find("\r\n\r\n");
    return status_lines(stream).size() == 1 && length != std::string::npos &&
           body != std::string::npos &&
           stream.size() - body - 4 == std::stoul(stream.substr(length + 18));
}

// A neighbour behind the same address holds every connection it may: those
// idle between two requests make room for a classmate's, the longest idle
// first; those with a request under way do not. The footing runs here with
// four connections to an address, and an idle timeout longer than the test.
TEST_F(server_bounds, makes_room_for_a_classmate_by_ending_the_longest_idle_connection) {
    server_.reset();
    footing_bounds small;
    small.connections_per_address = 4;
    small.idle_timeout = ends_promptly;
    const struct {
        const char* name;
        std::size_t idle; // the neighbour's first connections, then under way
        bool answered;
    } cases[] = {
        {"all idle", 4, true},
        {"one idle", 1, true},
        {"none idle, all with a request under way", 0, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        footing_in_process footing(batch_, small);
        ASSERT_NE(footing.port(), 0);
        std::vector<std::unique_ptr<raw_connection>> neighbour;
        for (std::size_t i = 0; i < small.connections_per_address; ++i) {
            neighbour.push_back(std::make_unique<raw_connection>("127.0.0.2", footing.port()));
            if (i < each.idle) {
                neighbour.back()->send_bytes(request_start + "\r\n");
                EXPECT_TRUE(one_whole_answer(
                    neighbour.back()->read_until_closed(ends_promptly, one_whole_answer)));
            } else {
                neighbour.back()->send_bytes(request_start);
            }
        }
        const httplib::Result result = footing.client_from("127.0.0.2")->Get("/health");
        EXPECT_EQ(result && result->status == 200, each.answered);
        for (std::size_t i = 0; i < neighbour.size(); ++i) {
            const bool ended = each.answered && i == 0;
            neighbour[i]->read_until_closed(ended ? ends_promptly : milliseconds(0));
            EXPECT_EQ(neighbour[i]->closed_by_server(), ended) << "connection " << i;
        }
    }
}

// A body refused by its length, sent all the same, as a proxy sends what its
// client sent: the server reads it and throws it away before it closes, so
// that the sender takes the whole refusal rather than a reset. Its send
// buffer small, the client can send the body only as the server reads it.
TEST_F(server_bounds, reads_a_refused_body_before_it_closes) {
    const std::size_t body = 512 * 1024;
    ASSERT_LE(body, defaults.linger_bytes);
    for (const char* path : {"/lti/login", "/sign-in"}) {
        SCOPED_TRACE(path);
        raw_connection proxy("127.0.0.2", server_->port(), 0, 4096);
        ASSERT_TRUE(proxy.send_bytes(std::string("POST ") + path +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: " +
                                     std::to_string(body) + "\r\n\r\n"));
        EXPECT_TRUE(proxy.send_bytes(std::string(body, 'a'))) << "the whole body taken";
        proxy.end_sending();
        const std::string answered = proxy.read_until_closed(ends_promptly);
        EXPECT_TRUE(proxy.closed_by_server());
        EXPECT_EQ(status_lines(answered),
                  std::vector<std::string>{"HTTP/1.1 413 Payload Too Large"});
        EXPECT_TRUE(one_whole_answer(answered)) << answered;
    }
}

// What the server reads after such an answer is bounded: in bytes, in time
// and in a pause without a byte. The footing runs here with small bounds,
// one connection for the address: the lingering one's place is free again
// once it has ended, which a second connection from there tries until it is
// answered, the first sending a byte before each try if it trickles.
TEST_F(server_bounds, reads_after_its_last_answer_only_so_much) {
    server_.reset();
    const std::string head = "POST /sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Length: 100000000\r\n\r\n";
    const struct {
        const char* name;
        std::size_t bytes;
        milliseconds time;
        milliseconds pause;
        bool floods; // sends far more than the bytes read, at once
        bool trickles;
    } cases[] = {
        {"more bytes than it reads", 64 * 1024, ends_promptly, ends_promptly, true, false},
        {"a client that sends no more and stays", 1024 * 1024, ends_promptly, milliseconds(200),
         false, false},
        {"a client that sends a byte now and then", 1024 * 1024, milliseconds(300), ends_promptly,
         false, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        footing_bounds small;
        small.linger_bytes = each.bytes;
        small.linger_time = each.time;
        small.linger_pause = each.pause;
        small.connections_per_address = 1;
        footing_in_process footing(batch_, small);
        ASSERT_NE(footing.port(), 0);
        raw_connection client("127.0.0.2", footing.port(), 0, 4096);
        ASSERT_TRUE(client.send_bytes(head));
        if (each.floods) {
            EXPECT_FALSE(client.send_bytes(std::string(4 * 1024 * 1024, 'a')))
                << "closed before the last byte";
            continue;
        }
        EXPECT_TRUE(one_whole_answer(client.read_until_closed(ends_promptly)));
        bool answered = false;
        for (const auto until = steady_clock::now() + ends_promptly;
             !answered && steady_clock::now() < until;) {
            if (each.trickles) {
                client.send_bytes("a");
            }
            raw_connection next("127.0.0.2", footing.port());
            next.send_bytes(request_start + "Connection: close\r\n\r\n");
            answered = !status_lines(next.read_until_closed(ends_promptly)).empty();
        }
        EXPECT_TRUE(answered) << "the place of the lingering connection taken again";
    }
}

// The record of a whole term, made while it is sent: chunked to a client of
// HTTP/1.1, to one of HTTP/1.0 until the close, whole either way; what the
// server holds for it does not grow with the term (sent whole, its text
// was held four times over: 30 MB here). Under TLS the same.
TEST_F(server_bounds, sends_the_record_of_a_term_as_it_is_made) {
    const std::string student_id = students_listed(batch_).at(0).at(0);
    server_.reset();
    const std::size_t hand_ins = 100000;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((batch_ / "course.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO hand_ins (student_id, answer, correct, at, address) "
                           "VALUES (?, 'a wrong guess', 0, '2026-01-01T10:00:00Z', '127.0.0.1')",
                           -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, student_id.c_str(), -1, SQLITE_TRANSIENT);
        for (std::size_t i = 0; i < hand_ins; ++i) {
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    server_ = std::make_unique<course_server>(batch_, path("again.log"));
    ASSERT_FALSE(server_->address().empty()) << read_file(path("again.log"));
    const std::string token = read_file(batch_ / "instructor_token.txt");
    const std::string bearer = "Bearer " + token.substr(0, token.find('\n'));
    // Past the peak of reading the term at the start.
    server_->forget_peak_memory();
    const long memory_before = server_->peak_memory_kib();
    const std::size_t lines = hand_ins + 1; // and the header row
    const auto line_count = [](const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };

    const httplib::Result chunked =
        server_->client()->Get("/instructor/record.csv", {{"Authorization", bearer}});
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 200);
    EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(chunked->has_header("Content-Length"));
    EXPECT_EQ(line_count(chunked->body), lines);

    raw_connection old_client("127.0.0.2", server_->port());
    old_client.send_bytes("GET /instructor/record.csv HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                          "Authorization: " +
                          bearer + "\r\n\r\n");
    const std::string answered = old_client.read_until_closed(ends_promptly);
    EXPECT_TRUE(old_client.closed_by_server());
    const std::size_t body = answered.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    const std::string head = answered.substr(0, body + 2);
    EXPECT_EQ(status_lines(head), std::vector<std::string>{"HTTP/1.1 200 OK"});
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_EQ(answered.substr(body + 4), chunked->body);

    const long grown_kib = server_->peak_memory_kib() - memory_before;
    RecordProperty("peak_memory_growth_kib", static_cast<int>(grown_kib));
    if (!address_sanitized) {
        EXPECT_LT(grown_kib, 8 * 1024)
            << "peak resident memory grew past 8 MiB for " << chunked->body.size() << " bytes";
    }

    // And under TLS, as its own listener serves it.
    ASSERT_NO_FATAL_FAILURE(serve_over_tls());
    httplib::SSLClient over_tls("127.0.0.1", server_->port());
    over_tls.enable_server_certificate_verification(false);
    over_tls.set_read_timeout(ends_promptly);
    const httplib::Result encrypted =
        over_tls.Get("/instructor/record.csv", {{"Authorization", bearer}});
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(encrypted->body, chunked->body);
}

// A HEAD is answered with the header a GET gets, its Content-Length too,
// and nothing after it: the next answer on the connection starts right there.
TEST_F(server_bounds, answers_head_with_the_header_of_get_alone) {
    raw_connection client("127.0.0.2", server_->port());
    client.send_bytes("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string got = client.read_until_closed(seconds(60));
    const std::size_t body = got.find("\r\n\r\n") + 4;
    ASSERT_GT(got.size(), body);
    raw_connection heading("127.0.0.2", server_->port());
    heading.send_bytes("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + request_start +
                       "Connection: close\r\n\r\n");
    const std::string answered = heading.read_until_closed(seconds(60));
    EXPECT_EQ(status_lines(answered),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}));
    const std::size_t header_end = answered.find("\r\n\r\n") + 4;
    EXPECT_NE(answered.find("Content-Length: " + std::to_string(got.size() - body) + "\r\n"),
              std::string::npos)
        << answered;
    EXPECT_EQ(answered.compare(header_end, 9, "HTTP/1.1 "), 0)
        << "no body after the HEAD's header:\n"
        << answered;
}

// A HEAD the footing refuses once its head is read (its body past its
// bound, by its length) is answered as a HEAD too: the refusal's header, and
// nothing after it.
TEST_F(server_bounds, refuses_a_head_with_a_header_alone) {
    raw_connection heading("127.0.0.2", server_->port());
    heading.send_bytes("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9000\r\n\r\n" +
                       std::string(9000, 'a'));
    const std::string answered = heading.read_until_closed(seconds(60));
    EXPECT_EQ(status_lines(answered), std::vector<std::string>{"HTTP/1.1 413 Payload Too Large"});
    EXPECT_EQ(answered.find("\r\n\r\n") + 4, answered.size()) << answered;
}

// Connections that start a request and never finish it, held open from one
// address, then from many; a student elsewhere is answered all the same.
TEST_F(server_bounds, answers_a_student_while_others_hold_slow_connections) {
    allow_descriptors(4096);
    std::vector<std::unique_ptr<raw_connection>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<raw_connection>("127.0.0.2", server_->port()));
        slow.back()->send_bytes(request_start);
    }
    student_is_answered();
    // Those refused are closed as they come: 50 ms for them all.
    const auto kept_open = [&slow] {
        const auto deadline = steady_clock::now() + milliseconds(50);
        std::size_t kept = 0;
        for (auto& each : slow) {
            each->read_until_closed(
                std::max(milliseconds(0),
                         std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now())));
            kept += each->closed_by_server() ? 0U : 1U;
        }
        return kept;
    };
    EXPECT_EQ(kept_open(), defaults.connections_per_address) << "of 300 from one address";
    slow.clear();

    // A proxy on this machine speaks for the whole class.
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<raw_connection>("127.0.0.1", server_->port()));
        slow.back()->send_bytes(request_start);
    }
    EXPECT_EQ(kept_open(), 100U) << "of 100 from the local proxy";
    slow.clear();

    for (int host = 10; host < 50; ++host) {
        for (int i = 0; i < 40; ++i) {
            slow.push_back(std::make_unique<raw_connection>("127.0.0." + std::to_string(host),
                                                            server_->port()));
            slow.back()->send_bytes(request_start);
        }
    }
    student_is_answered();
}

// A request trickled a byte at a time would be whole after one and a half
// times its deadline: it is ended at its deadline instead, and never
// answered. The footing runs here with small bounds.
TEST_F(server_bounds, ends_a_request_that_outlasts_its_deadline) {
    server_.reset();
    footing_bounds small;
    small.request_deadline = milliseconds(1000);
    small.idle_timeout = milliseconds(300);
    footing_in_process footing(batch_, small);
    ASSERT_NE(footing.port(), 0);
    raw_connection idle("127.0.0.2", footing.port());
    raw_connection trickling("127.0.0.2", footing.port());
    std::string request = request_start + "X-Filler: ";
    request += std::string(90 - request.size() - 4, 'a') + "\r\n\r\n";
    const milliseconds byte_every(1500 / 90);
    ASSERT_GT(byte_every * request.size(), small.request_deadline);
    ASSERT_LT(byte_every * request.size(), 2 * small.request_deadline);
    std::string answered;
    for (std::size_t at = 0; at < request.size() && !trickling.closed_by_server(); ++at) {
        trickling.send_bytes(request.substr(at, 1));
        answered += trickling.read_until_closed(byte_every);
    }
    EXPECT_TRUE(trickling.closed_by_server())
        << "one byte at a time keeps no request open past its deadline";
    EXPECT_EQ(answered, "") << "a request cut off is answered with nothing";
    EXPECT_EQ(idle.read_until_closed(milliseconds(100)), "");
    EXPECT_TRUE(idle.closed_by_server()) << "a connection that sends nothing";
}

// A connection carries so many requests, and its last answer says so: a
// client never sends into a connection the server has closed unannounced.
// The footing runs here with a bound of three.
TEST_F(server_bounds, says_connection_close_on_the_last_answer_a_connection_carries) {
    server_.reset();
    footing_bounds small;
    small.requests_per_connection = 3;
    footing_in_process footing(batch_, small);
    ASSERT_NE(footing.port(), 0);
    raw_connection pipelining("127.0.0.2", footing.port());
    pipelining.send_bytes(request_start + "\r\n" + request_start + "\r\n" + request_start + "\r\n" +
                          request_start + "\r\n");
    const std::string answered = pipelining.read_until_closed(milliseconds(ends_promptly));
    EXPECT_TRUE(pipelining.closed_by_server());
    EXPECT_EQ(status_lines(answered), std::vector<std::string>(3, "HTTP/1.1 200 OK"));
    std::vector<std::size_t> closes;
    for (std::size_t at = answered.find("\r\nConnection: close\r\n"); at != std::string::npos;
         at = answered.find("\r\nConnection: close\r\n", at + 1)) {
        closes.push_back(at);
    }
    ASSERT_EQ(closes.size(), 1U) << answered;
    EXPECT_GT(closes[0], answered.rfind("HTTP/1.1 ")) << "on the third answer";

    // A client that keeps its connection alive is answered every time.
    const std::unique_ptr<httplib::Client> student = footing.client_from("127.0.0.3");
    student->set_keep_alive(true);
    for (int i = 0; i < 7; ++i) {
        const httplib::Result result = student->Get("/health");
        ASSERT_TRUE(result) << "request " << i << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
    }
}

// Before its first request a connection has the idle timeout, not a
// request's deadline, which here is far longer than the test waits.
TEST_F(server_bounds, ends_a_connection_that_sends_nothing_at_its_idle_timeout) {
    server_.reset();
    footing_bounds small;
    small.idle_timeout = milliseconds(300);
    small.request_deadline = 2 * ends_promptly;
    footing_in_process footing(batch_, small);
    ASSERT_NE(footing.port(), 0);
    raw_connection idle("127.0.0.2", footing.port());
    EXPECT_EQ(idle.read_until_closed(ends_promptly), "");
    EXPECT_TRUE(idle.closed_by_server());
}

// A launch as large as the footing reads, behind a header block as large
// as it reads, both whole in the connection's buffer: read and answered by
// its route, not refused by the footing's bounds.
TEST_F(server_bounds, reads_a_request_as_large_as_its_bounds_allow) {
    const std::string body = "id_token=" + std::string(defaults.largest_body - 9, 'a');
    std::string head = "POST /lti/launch HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\nX-Filler: ";
    head += std::string(defaults.header_block - head.size() - 8, 'a') + "\r\n\r\n";
    ASSERT_LE(head.size(), defaults.header_block);
    raw_connection launching("127.0.0.2", server_->port());
    launching.send_bytes(head + body);
    const std::vector<std::string> answers =
        status_lines(launching.read_until_closed(milliseconds(ends_promptly)));
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_NE(answers[0], "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_NE(answers[0], "HTTP/1.1 413 Payload Too Large");
}

// Answers asked for and never taken: each stays a connection of its
// address, within that address's bound, until it is taken or its deadline
// passes, never bytes the kernel keeps for a connection no longer counted.
// The footing runs here with a short idle timeout, which they outlast.
TEST_F(server_bounds, counts_an_answer_left_untaken_against_its_address) {
    const std::vector<student_of_batch> students =
        make_served_batch(path("zipped"), write("zipped.csv", "student_id\n20270001\n20270002\n"));
    std::ofstream(path("zipped") / "bundles" / students[0].bundle, std::ios::binary)
        << std::string(1024 * 1024, 'z');
    server_.reset();
    footing_bounds small;
    small.idle_timeout = milliseconds(1000);
    small.connections_per_address = 8;
    small.stop_grace = milliseconds(300);
    footing_in_process footing(path("zipped"), small);
    ASSERT_NE(footing.port(), 0);
    // Signed in from elsewhere: a connection of the sign-in's, not yet gone,
    // would leave one of the attacker's places taken.
    const signed_in attacker =
        sign_in(*footing.client_from("127.0.0.4"), students[0].id, students[0].code);
    ASSERT_NE(attacker.cookie, "");
    std::vector<std::unique_ptr<raw_connection>> unread;
    for (std::size_t i = 0; i < small.connections_per_address; ++i) {
        unread.push_back(std::make_unique<raw_connection>("127.0.0.2", footing.port(), 4096));
        unread.back()->send_bytes("GET /student/bundle HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                                  attacker.cookie + "\r\n\r\n");
    }
    ASSERT_TRUE(footing.logs(" GET /student/bundle 200 ")) << "written, into the kernel";
    // A connection opened after them, ended by the idle timeout: theirs, had
    // it applied to them, has passed too.
    raw_connection later("127.0.0.3", footing.port());
    EXPECT_EQ(later.read_until_closed(milliseconds(ends_promptly)), "");
    ASSERT_TRUE(later.closed_by_server());
    raw_connection one_more("127.0.0.2", footing.port());
    // Closed as it comes, not after the idle timeout as an admitted one is.
    EXPECT_EQ(one_more.read_until_closed(small.idle_timeout / 2), "");
    EXPECT_TRUE(one_more.closed_by_server()) << "the untaken answers still count";
    student_is_answered(*footing.client_from("127.0.0.1"));
}

// A host that opens connections and drops them, to make the server start a
// TLS handshake each time, starts only so many from its address; a student
// elsewhere is served all the while.
TEST_F(server_bounds, starts_only_so_many_tls_handshakes_for_one_address) {
    ASSERT_NO_FATAL_FAILURE(serve_over_tls());
    for (std::size_t i = 0; i < defaults.handshakes_per_address; ++i) {
        raw_connection dropped("127.0.0.2", server_->port());
        ASSERT_TRUE(dropped.connected());
    }
    raw_connection one_more("127.0.0.2", server_->port());
    EXPECT_EQ(one_more.read_until_closed(defaults.handshake_deadline - seconds(5)), "");
    EXPECT_TRUE(one_more.closed_by_server()) << "closed as it comes, no handshake begun";
    raw_connection elsewhere("127.0.0.3", server_->port());
    EXPECT_EQ(elsewhere.read_until_closed(std::chrono::milliseconds(500)), "");
    EXPECT_FALSE(elsewhere.closed_by_server()) << "another address starts its own";
    httplib::SSLClient student("127.0.0.1", server_->port());
    student.enable_server_certificate_verification(false);
    const httplib::Result answered = student.Get("/health");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
}

// Slow requests would hold the server until their deadline: it ends at the
// end of its grace instead. The footing runs here, with a short grace.
TEST_F(server_bounds, stops_within_its_grace_whatever_clients_do) {
    server_.reset();
    footing_bounds small;
    small.stop_grace = milliseconds(300);
    footing_in_process footing(batch_, small);
    ASSERT_NE(footing.port(), 0);
    std::vector<std::unique_ptr<raw_connection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<raw_connection>("127.0.0.2", footing.port()));
        slow.back()->send_bytes(request_start);
    }
    student_is_answered(*footing.client_from("127.0.0.1"));
    EXPECT_TRUE(footing.stops_within(small.request_deadline - seconds(2)));
    EXPECT_TRUE(footing.logs("stopping: the requests under way are answered, for 300 ms at most; "
                             "a second signal stops at once\n"));
}

TEST_F(server_bounds, stops_at_once_on_a_second_signal) {
    std::vector<std::unique_ptr<raw_connection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<raw_connection>("127.0.0.2", server_->port()));
        slow.back()->send_bytes(request_start);
    }
    student_is_answered();
    server_->send_signal(SIGTERM);
    ASSERT_TRUE(server_->logs("stopping: the requests under way are answered, for 8 s at most; "
                              "a second signal stops at once\n"));
    server_->send_signal(SIGTERM);
    ASSERT_TRUE(server_->ends_within(ends_promptly));
    EXPECT_EQ(server_->exit_status(), 128 + SIGTERM) << "ended by the second signal";
    EXPECT_NE(read_file(log_).find("stopped at once; every hand-in that "
                                   "was answered is in " +
                                   (batch_ / "course.sqlite").string() + "\n"),
              std::string::npos);
}

} // namespace
