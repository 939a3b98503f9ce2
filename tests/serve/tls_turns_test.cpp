// The course server over TLS against hosts that send ClientHellos by the
// hundred (127.0.0.2 and up), each costing it a signature with a key of
// 3072 bits: the student (127.0.0.1) is answered ahead of them, and a
// student's browser that comes back resumes its session, costing none.
#include "course_server.h"
#include "serve/footing/bounds.h"
#include "tools/tool_process.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace http = boost::beast::http;
using std::chrono::steady_clock;

namespace {

// A ClientHello as OpenSSL's client first sends it, to be sent again and
// again by hosts that never finish a handshake.
std::string captured_client_hello() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* from_server = BIO_new(BIO_s_mem());
    BIO* to_server = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, from_server, to_server);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(to_server, &bytes);
    std::string hello(bytes, static_cast<std::size_t>(size));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

// A socket connected to the server from `from`, its ClientHello sent.
int send_hello(const std::string& from, int port, const std::string& hello) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Bounded in time: a connect the server's full backlog drops is retried.
    const timeval patience{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    if (connect_from(fd, from, port)) {
        send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    }
    return fd;
}

// Closed with a reset, as a host that drops the handshake does.
void reset(int fd) {
    const linger at_once{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    close(fd);
}

bool answered(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}

// A student's browser at 127.0.0.1: each request on a connection of its
// own, which resumes the session of the last when it has one.
class tls_student {
  public:
    explicit tls_student(int port) : port_(port) {
        SSL_CTX_set_session_cache_mode(tls_.native_handle(), SSL_SESS_CACHE_CLIENT);
    }
    ~tls_student() {
        SSL_SESSION_free(session_);
    }
    void forget_session() {
        SSL_SESSION_free(session_);
        session_ = nullptr;
    }

    struct answer {
        int status = 0;
        std::string set_cookie;
        bool resumed = false;
        double seconds = 0; // from the connection's start to the answer's end
    };

    // `before_handshake` is called once connected, `before_request` once
    // its handshake is done.
    answer ask(
        http::request<http::string_body> request,
        const std::function<void()>& before_handshake = [] {},
        const std::function<void()>& before_request = [] {}) {
        const auto started = steady_clock::now();
        answer got;
        net::ssl::stream<net::ip::tcp::socket> stream(io_, tls_);
        auto& socket = stream.next_layer();
        socket.open(net::ip::tcp::v4());
        bind_to(socket.native_handle(), "127.0.0.1");
        // Bounded in time, for a server that would never answer.
        const timeval patience{60, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        boost::system::error_code failure;
        socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)},
                       failure);
        if (session_ != nullptr) {
            SSL_set_session(stream.native_handle(), session_);
        }
        if (!failure) {
            before_handshake();
            stream.handshake(net::ssl::stream_base::client, failure);
        }
        if (failure) {
            return got;
        }
        got.resumed = SSL_session_reused(stream.native_handle()) == 1;
        before_request();
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        request.prepare_payload();
        http::write(stream, request, failure);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        if (!failure) {
            http::read(stream, buffer, response, failure);
        }
        if (failure) {
            return got;
        }
        // Its tickets came after the handshake, before the answer; a
        // connection left without a close_notify would spoil its session.
        forget_session();
        session_ = SSL_get1_session(stream.native_handle());
        stream.shutdown(failure);
        got.status = static_cast<int>(response.result_int());
        got.set_cookie = std::string(response[http::field::set_cookie]);
        got.seconds = std::chrono::duration<double>(steady_clock::now() - started).count();
        return got;
    }

  private:
    int port_;
    net::io_context io_;
    net::ssl::context tls_{net::ssl::context::tls_client};
    SSL_SESSION* session_ = nullptr;
};

http::request<http::string_body> sign_in_request(const student_of_batch& student) {
    http::request<http::string_body> request{http::verb::post, "/sign-in", 11};
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = "student_id=" + student.id + "&access_code=" + student.code;
    return request;
}

http::request<http::string_body> page_request(const std::string& cookie) {
    http::request<http::string_body> request{http::verb::get, "/student", 11};
    request.set(http::field::cookie, cookie);
    return request;
}

class tls_turns : public tool_workspace {
  protected:
    void SetUp() override {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(limit.rlim_cur, 4096), limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        students_ = make_served_batch(batch_, small_class_list());
        ASSERT_TRUE(make_certificate(path("cert.pem"), path("key.pem"), 3072));
        server_ = std::make_unique<course_server>(
            batch_, path("server.log"),
            std::vector<std::string>{"--tls-cert", path("cert.pem").string(), "--tls-key",
                                     path("key.pem").string()});
        ASSERT_FALSE(server_->address().empty()) << read_file(path("server.log"));
    }

    fs::path batch_ = path("batch");
    std::vector<student_of_batch> students_;
    std::unique_ptr<course_server> server_;
};

// Hosts that each fill their share of connections with ClientHellos and
// wait for the answers queue hundreds of signatures; a student who comes
// after them is answered after a few of them, not after all: the order
// alone is asserted, whatever the machine's speed.
TEST_F(tls_turns, answers_a_students_handshake_ahead_of_those_queued_by_others) {
    const std::string hello = captured_client_hello();
    ASSERT_GT(hello.size(), 5U);
    constexpr int hosts = 10;
    std::vector<int> flood;
    std::vector<int> queued;
    std::size_t answered_first = 0;
    tls_student student(server_->port());
    // The student connects first, so that the order in which the server
    // accepts connections is not what is judged, and greets it last.
    const tls_student::answer health = student.ask(
        http::request<http::string_body>{http::verb::get, "/health", 11},
        [&] {
            for (int host = 0; host < hosts; ++host) {
                for (std::size_t i = 0; i < footing_bounds{}.connections_per_address; ++i) {
                    flood.push_back(
                        send_hello("127.0.0." + std::to_string(2 + host), server_->port(), hello));
                }
            }
            for (const int fd : flood) {
                if (!answered(fd)) {
                    queued.push_back(fd);
                }
            }
        },
        [&] {
            for (const int fd : queued) {
                answered_first += answered(fd) ? 1U : 0U;
            }
        });
    for (const int fd : flood) {
        reset(fd);
    }
    EXPECT_EQ(health.status, 200);
    // Each takes the server milliseconds; sending them, microseconds.
    ASSERT_GE(queued.size(), 8 * footing_bounds{}.handshakes_at_once)
        << "the flood was answered before the student came: no queue to judge the order by";
    // Those in their turn as the student came, and those handed a turn
    // while its ClientHello was read behind theirs: a few, where handshakes
    // answered in the order they came would answer every one.
    EXPECT_LE(answered_first, queued.size() / 4)
        << "of " << queued.size() << " handshakes queued before the student's";
    RecordProperty("queued_before_student", static_cast<int>(queued.size()));
    RecordProperty("answered_before_student", static_cast<int>(answered_first));
}

// Hosts that send a ClientHello and reset, over and over, for as long as the
// student signs in and reads their page, with a new session and a resumed
// one: each answer within 3 s, and each second connection resumed.
TEST_F(tls_turns, serves_a_student_through_a_churn_of_dropped_handshakes) {
    const std::string hello = captured_client_hello();
    constexpr int hosts = 40;
    // Bounded, should the student never finish.
    const auto churn_ends = steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> done{false};
    std::atomic<long> sent{0};
    std::vector<std::thread> churn;
    for (int host = 0; host < hosts; ++host) {
        churn.emplace_back([&, from = "127.0.0." + std::to_string(2 + host)] {
            while (!done && steady_clock::now() < churn_ends) {
                reset(send_hello(from, server_->port(), hello));
                ++sent;
            }
        });
    }
    // The student comes once every host has sent all the handshakes its
    // address may start in a window: as many as the server will ever queue.
    const long burst = static_cast<long>(hosts * footing_bounds{}.handshakes_per_address);
    while (sent < burst && steady_clock::now() < churn_ends) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(sent, burst);
    tls_student student(server_->port());
    double slowest = 0;
    int resumed = 0;
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        student.forget_session();
        const tls_student::answer signed_in = student.ask(sign_in_request(students_[0]));
        EXPECT_EQ(signed_in.status, 303);
        EXPECT_FALSE(signed_in.resumed) << "a new session";
        const std::string cookie = signed_in.set_cookie.substr(0, signed_in.set_cookie.find(';'));
        ASSERT_FALSE(cookie.empty());
        const tls_student::answer page = student.ask(page_request(cookie));
        EXPECT_EQ(page.status, 200);
        resumed += page.resumed ? 1 : 0;
        slowest = std::max({slowest, signed_in.seconds, page.seconds});
    }
    done = true;
    for (std::thread& each : churn) {
        each.join();
    }
    EXPECT_EQ(resumed, rounds) << "a browser that comes back resumes its session";
    EXPECT_LT(slowest, 3.0) << "while " << sent << " ClientHellos were sent and dropped";
    RecordProperty("student_slowest_ms", static_cast<int>(slowest * 1000));
    RecordProperty("client_hellos_dropped", static_cast<int>(sent));
}

// A ClientHello is read whole, in one record of at most 16 KiB: one of
// that length is taken and answered (here with an alert, for its bytes are
// no hello), a record announced longer is closed at its header, unread.
TEST_F(tls_turns, reads_a_client_hello_of_one_record_and_no_longer) {
    const struct {
        const char* name;
        std::size_t length; // as the record's header announces it
        bool answered;
    } cases[] = {
        {"a record of 16 KiB", 16 * 1024, true},
        {"a record of 16 KiB and one byte", 16 * 1024 + 1, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A handshake record whose hello, of the record's whole length,
        // names no version of TLS.
        std::string record = {0x16,
                              0x03,
                              0x01,
                              static_cast<char>(each.length >> 8),
                              static_cast<char>(each.length & 0xff),
                              0x01};
        const std::size_t hello = each.length - 4;
        record += {static_cast<char>(hello >> 16), static_cast<char>((hello >> 8) & 0xff),
                   static_cast<char>(hello & 0xff)};
        record += std::string(hello, '\0');
        const int fd = send_hello("127.0.0.2", server_->port(), record);
        const timeval patience{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::string got;
        char buffer[4096];
        for (ssize_t n = 0; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        EXPECT_EQ(!got.empty() && got[0] == 0x15, each.answered) << "an alert record";
        EXPECT_EQ(got.empty(), !each.answered);
    }
    tls_student student(server_->port());
    EXPECT_EQ(student.ask({http::verb::get, "/health", 11}).status, 200) << "still serving";
}

} // namespace
