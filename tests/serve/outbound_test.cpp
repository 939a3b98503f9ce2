// The client the course sends its requests to an LMS with, against servers
// this test runs on the loopback: plain http only to a loopback address, its
// deadline and body bound as set, the server's certificate checked for the
// host connected to, and each failure in plain words.
#include "loopback_cases.h"
#include "serve/footing/outbound.h"
#include "tools/tool_process.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A socket bound on 127.0.0.1 at a port of the kernel's choice; listening
// when asked, so that connections are taken and never answered.
class raw_socket {
  public:
    // The address is zeroed, and a port of 0 asks the kernel to choose one that is free.
    explicit raw_socket(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
        // Only after `bind` is there a chosen port to read back. It comes in network byte order,
        // so it is converted before it is kept.
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
        if (listening) {
            // Once the socket listens, the kernel completes connections by itself and queues them,
            // though nothing here calls `accept`. A client connects and then waits.
            EXPECT_EQ(listen(fd_, 4), 0);
        }
    }
    ~raw_socket() {
        close(fd_);
    }
    // A copy would close the same descriptor a second time, when the number may already belong to
    // another file.
    raw_socket(const raw_socket&) = delete;
    raw_socket& operator=(const raw_socket&) = delete;
    int port() const {
        return port_;
    }

  private:
    int fd_;
    int port_ = 0;
};

// An httplib server on 127.0.0.1, serving in a thread of its own until it
// ends; listening from the moment it is made.
class served {
  public:
    // The port is bound before the thread starts, so it is known when the constructor returns, and
    // a request sent before the thread runs waits in the queue instead of being refused.
    explicit served(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        EXPECT_GT(port_, 0);
        // The thread uses this object through `this`, so the object must stay where it is and
        // outlive the thread. That is why copying is ruled out and the destructor joins.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }
    ~served() {
        // `listen_after_bind` returns only once the server is stopped, so joining first would wait
        // forever.
        server_->stop();
        thread_.join();
    }
    served(const served&) = delete;
    served& operator=(const served&) = delete;
    // Tests add their routes through this when the server already runs, so they do it before
    // sending the first request.
    httplib::Server& server() {
        return *server_;
    }
    int port() const {
        return port_;
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
};

// Without settings the client's own deadline and body bound apply, which the test of the body
// bound uses to reach the 1 MiB limit.
outbound_answer get(const std::string& url, const outbound_settings& settings = {}) {
    outbound_request request;
    request.url = url;
    return send_outbound(request, settings);
}

class outbound_test : public tool_workspace {
  protected:
    void TearDown() override {
        // The environment belongs to the whole process, so without this a later test would still
        // point at this test's CA. Unsetting a variable that was never set does no harm.
        unsetenv("SSL_CERT_FILE");
    }
    // A CA of the test's own, trusted through SSL_CERT_FILE, and a
    // certificate it signed for `name`; returns the certificate's file,
    // whose key is beside it.
    fs::path certificate_for(const std::string& name) {
        // The CA is made by the first call in a test and used again by the later ones. A new CA
        // for each call would overwrite `ca.pem`, and the certificates signed before would no
        // longer be trusted.
        const fs::path ca = path("ca.pem");
        const fs::path ca_key = path("ca.key");
        if (!fs::exists(ca)) {
            openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=test CA",
                     "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-keyout",
                     ca_key.string(), "-out", ca.string()});
            setenv("SSL_CERT_FILE", ca.c_str(), 1);
        }
        // Callers find the key by replacing the extension: `lms.example.pem` has its key in
        // `lms.example.key`.
        const fs::path certificate = path(name + ".pem");
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-addext",
                 "subjectAltName=DNS:" + name, "-days", "2", "-CA", ca.string(), "-CAkey",
                 ca_key.string(), "-keyout", path(name + ".key").string(), "-out",
                 certificate.string()});
        return certificate;
    }

  private:
    // Returns nothing because `ASSERT_EQ` needs a void function. A failure ends this helper but
    // not its caller, which goes on with the test marked as failed.
    static void openssl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), LOGIN_GATE_OPENSSL);
        const run_result made = run_with_input(arguments, "");
        ASSERT_EQ(made.exit_status, 0) << made.errors;
    }
};

// The temporary socket is closed at the end of its statement, which leaves a port number that was
// free a moment ago.
TEST_F(outbound_test, sends_plain_http_to_loopback_addresses_alone) {
    // No one listens at the port: a host taken is connected to, and refuses.
    const int port = raw_socket(false).port();
    for (const loopback_case& each : loopback_cases) {
        SCOPED_TRACE(each.host);
        const std::string url = std::string("http://") + each.host + ":" + std::to_string(port);
        // Messages name an IPv6 host without its brackets, so `[::1]`, 5 characters long, becomes
        // the 3 characters of `::1`.
        std::string host = each.host;
        if (host.front() == '[') {
            host = host.substr(1, host.size() - 2);
        }
        const std::string failure = get(url + "/jwks").failure;
        if (each.taken) {
            // Being refused by the host proves that a connection was tried. A host that is not
            // taken must fail earlier, with a message about the URL.
            EXPECT_EQ(failure, "connection refused by " + host);
        } else {
            // `rfind` from position 0 asks whether the message starts with this text. `is no` fits
            // both `is not https` and `is no absolute URL`.
            EXPECT_EQ(failure.rfind(url + "/jwks is no", 0), 0U) << failure << ": not sent";
        }
    }
}

TEST_F(outbound_test, gives_up_on_a_server_that_never_answers_at_the_deadline_set) {
    const raw_socket silent(true);
    const auto began = std::chrono::steady_clock::now();
    // The braces set the first member alone, the deadline, and leave the body bound at its
    // default.
    const outbound_answer answer = get(
        "http://127.0.0.1:" + std::to_string(silent.port()) + "/token", {std::chrono::seconds(1)});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(answer.failure, "no answer from 127.0.0.1 within 1 s");
    // A little less than the full second, to allow for coarse timers, yet enough to show that the
    // client waited and did not fail at once.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5)) << "the deadline set, not the bounds'";
}

TEST_F(outbound_test, refuses_an_answer_beyond_the_body_bound_set) {
    served lms(std::make_unique<httplib::Server>());
    // The query chooses the length of the answer, so one route serves both sides of each bound.
    lms.server().Get("/keys", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(std::string(std::stoul(request.get_param_value("size")), 'k'),
                             "application/json");
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(lms.port()) + "/keys?size=";
    // Ten seconds, so that the deadline plays no part, and a bound of 1000 bytes.
    const outbound_settings small{std::chrono::seconds(10), 1000};
    const outbound_answer within = get(url + "1000", small);
    EXPECT_EQ(within.failure, "");
    EXPECT_EQ(within.status, 200);
    EXPECT_EQ(within.body, std::string(1000, 'k'));
    // The bound itself is still allowed: 1000 bytes arrive whole and 1001 are refused. The same
    // holds for the default of 1048576 bytes, which is 1 MiB.
    EXPECT_EQ(get(url + "1001", small).failure, "127.0.0.1's answer is larger than 1000 bytes");
    EXPECT_EQ(get(url + "1048577").failure, "127.0.0.1's answer is larger than 1 MiB");
    EXPECT_EQ(get(url + "1048576").status, 200);
}

TEST_F(outbound_test, trusts_a_certificate_only_for_the_host_connected_to) {
    // One CA signs both certificates, so the issuer is trusted in each case and the host's name
    // alone decides.
    const fs::path for_localhost = certificate_for("localhost");
    const fs::path for_another = certificate_for("other.example");
    const struct {
        fs::path certificate;
        const char* host; // connected to, at 127.0.0.1
        const char* failure;
    } cases[] = {
        {for_localhost, "localhost", ""},
        {for_another, "localhost",
         "localhost's certificate is not trusted: it is for another host"},
        {for_localhost, "127.0.0.1",
         "127.0.0.1's certificate is not trusted: it is for another host"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.certificate.string() + " at " + each.host);
        fs::path key = each.certificate;
        key.replace_extension(".key");
        served lms(std::make_unique<httplib::SSLServer>(each.certificate.c_str(), key.c_str()));
        lms.server().Get("/jwks", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{\"keys\": []}", "application/json");
        });
        const outbound_answer answer =
            get("https://" + std::string(each.host) + ":" + std::to_string(lms.port()) + "/jwks");
        EXPECT_EQ(answer.failure, each.failure);
        // Tests the first character of the expected failure: an empty text means an answer with
        // status 200, any other means that no answer came and the status is still 0.
        EXPECT_EQ(answer.status, *each.failure ? 0 : 200);
    }
}

TEST_F(outbound_test, says_what_failed_in_plain_words) {
    const fs::path certificate = certificate_for("localhost");
    fs::path key = certificate;
    key.replace_extension(".key");
    served lms(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str()));
    // This server speaks TLS only. Plain http sent to the same port makes it close the connection,
    // which gives the case for a connection closed early.
    const std::string at = ":" + std::to_string(lms.port());
    const int closed = raw_socket(false).port();
    const struct {
        std::string url;
        // `/dev/null` holds no certificates, so the issuer of the server's certificate cannot be
        // found.
        const char* ca; // SSL_CERT_FILE, when not the test's CA
        std::string failure;
    } cases[] = {
        {"http://127.0.0.2:" + std::to_string(closed) + "/", nullptr,
         "connection refused by 127.0.0.2"},
        {"https://platform.invalid/", nullptr, "platform.invalid could not be found"},
        {"https://localhost" + at + "/", "/dev/null",
         "localhost's certificate is not trusted: unable to get local issuer certificate"},
        {"http://127.0.0.1" + at + "/", nullptr,
         "127.0.0.1 closed the connection before it answered"},
        {"https://127.0.0.1.evil.example/", nullptr,
         "https://127.0.0.1.evil.example/ is no absolute URL"},
        {"http://lms.example.edu/", nullptr,
         "http://lms.example.edu/ is not https (plain http only to 127.0.0.0/8 or ::1)"},
    };
    // Copied into a string because `setenv` below may overwrite or move the text `getenv` points
    // to. `certificate_for` has to run before this, or there would be no value to copy.
    const std::string trusted = getenv("SSL_CERT_FILE");
    for (const auto& each : cases) {
        SCOPED_TRACE(each.url);
        // Set anew for each case, so that `/dev/null` from one does not remain for the next.
        setenv("SSL_CERT_FILE", each.ca ? each.ca : trusted.c_str(), 1);
        const std::string failure = get(each.url).failure;
        EXPECT_EQ(failure, each.failure);
        // No message may carry the name of a C++ header, which would tell an instructor nothing.
        EXPECT_EQ(failure.find(".hpp"), std::string::npos);
    }
}

} // namespace

TEST_F(outbound_test, connects_to_the_addresses_looked_up_for_the_name_it_checks) {
    const fs::path certificate = certificate_for("lms.example");
    fs::path key = certificate;
    key.replace_extension(".key");
    served lms(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str()));
    lms.server().Get("/jwks", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"keys\": []}", "application/json");
    });
    outbound_settings settings;
    // Stands in for the system's resolver, so the test needs no DNS. An empty list means that the
    // name is unknown.
    settings.lookup = [](const std::string& host, const std::string&) {
        return host == "lms.example" ? std::vector<std::string>{"127.0.0.1"}
                                     : std::vector<std::string>{};
    };
    const std::string port = std::to_string(lms.port());
    const outbound_answer answer = get("https://lms.example:" + port + "/jwks", settings);
    EXPECT_EQ(answer.failure, "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(get("https://other.example:" + port + "/jwks", settings).failure,
              "other.example could not be found");
}

TEST_F(outbound_test, gives_up_on_a_name_whose_lookup_outlasts_the_deadline) {
    // A resolver that answers only once the test lets it: the lookup
    // is still under way when the request is given up.
    struct gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    // Shared, because the lookup may still be running when the request has been given up. The
    // lambda keeps its own pointer, so the mutex outlives this function if the lookup does.
    const auto held = std::make_shared<gate>();
    outbound_settings settings;
    settings.deadline = std::chrono::seconds(1);
    // The wait releases the mutex while it sleeps, which lets the test take it to open the gate.
    settings.lookup = [held](const std::string&, const std::string&) {
        std::unique_lock<std::mutex> lock(held->mutex);
        // Bounded, so that a client that waits for it still ends.
        held->opened.wait_for(lock, std::chrono::seconds(30), [&] { return held->open; });
        return std::vector<std::string>{"127.0.0.1"};
    };
    const outbound_answer answer = get("https://slow.example/jwks", settings);
    EXPECT_EQ(answer.failure, "no answer from slow.example within 1 s");
    {
        // `open` is changed under the mutex, so the lookup cannot miss the change between testing
        // it and going to sleep.
        const std::lock_guard<std::mutex> lock(held->mutex);
        held->open = true;
    }
    // Wakes the lookup now; otherwise it could stay until its 30 seconds are over.
    held->opened.notify_all();
}
