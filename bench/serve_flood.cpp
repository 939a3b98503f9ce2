// Floods on the course server, each beside an honest student: from
// ADDRESSES addresses (127.0.0.10 and up) with CONNECTIONS keep-alive
// connections each, in turn: a cookie bomb (GET / and GET /student, each
// with 180 session cookies, a 15 KB header block), the same bomb posting
// hand-ins, sign-ins with wrong codes for real IDs, and downloads with a
// session of each address's own. Meanwhile the student (127.0.0.1) signs
// in, opens their page, downloads their bundle and hands in, again and
// again, a moment between two requests. For each flood, prints the attackers' requests per second
// and the student's p50, p99 and worst time over every request of theirs.
//   login_gate_serve_flood ADDRESS STUDENTS_CSV ADDRESSES CONNECTIONS LIMIT
// LIMIT is "10s", the seconds each flood lasts, or a count: the requests
// each attacking connection sends, and the rounds the student makes, as a
// test runs it. Exits 1 when any of the student's requests is not answered
// as it should be, or an attacking connection is never answered.
#include "files/csv.h"
#include "files/read_file.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using flood_clock = std::chrono::steady_clock;

struct student {
    std::string id;
    std::string code;
};

struct settings {
    std::string host;
    unsigned short port = 0;
    std::size_t addresses = 40;
    std::size_t connections = 48;
    std::chrono::seconds seconds{0}; // or:
    std::size_t count = 0;           // requests per connection, rounds of the student
};

std::string attacker_address(std::size_t index) {
    return "127.0.0." + std::to_string(10 + index);
}

std::string random_hex(std::mt19937_64& random, std::size_t digits) {
    static const char hex[] = "0123456789abcdef";
    std::string text(digits, '0');
    for (char& c : text) {
        c = hex[random() % 16];
    }
    return text;
}

// What a flood's connection sends, its n-th time.
using request_maker = std::function<std::string(std::size_t address, std::size_t n)>;

// One attacking connection: sends a request, reads its answer, sends the
// next; connects again when the server closes it.
class attacker : public std::enable_shared_from_this<attacker> {
  public:
    attacker(net::io_context& io, const settings& where, std::size_t address,
             const request_maker& make, std::atomic<bool>& stop, std::atomic<std::size_t>& total)
        : io_(io), where_(where), address_(address), make_(make), stop_(stop), total_(total),
          socket_(io), retry_(io) {}

    void start() {
        connect();
    }
    std::size_t answered() const {
        return answered_;
    }

  private:
    bool done() const {
        return stop_ || (where_.count > 0 && answered_ >= where_.count);
    }

    void connect() {
        if (done()) {
            return;
        }
        boost::system::error_code failure;
        socket_ = tcp::socket(io_);
        socket_.open(tcp::v4(), failure);
        socket_.bind({net::ip::make_address(attacker_address(address_)), 0}, failure);
        socket_.async_connect({net::ip::make_address(where_.host), where_.port},
                              [self = shared_from_this()](const boost::system::error_code& error) {
                                  if (error) {
                                      return self->again();
                                  }
                                  self->send();
                              });
    }

    // Refused, or closed: a moment, then a new connection.
    void again() {
        boost::system::error_code ignored;
        socket_.close(ignored);
        retry_.expires_after(std::chrono::milliseconds(5));
        retry_.async_wait(
            [self = shared_from_this()](const boost::system::error_code&) { self->connect(); });
    }

    void send() {
        if (done()) {
            return;
        }
        request_ = make_(address_, sent_++);
        net::async_write(
            socket_, net::buffer(request_),
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                if (error) {
                    return self->again();
                }
                self->receive();
            });
    }

    void receive() {
        parser_.emplace();
        parser_->body_limit(64 * 1024 * 1024);
        buffer_.clear();
        http::async_read(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                if (error) {
                    return self->again();
                }
                ++self->answered_;
                ++self->total_;
                if (!self->parser_->get().keep_alive()) {
                    return self->again();
                }
                self->send();
            });
    }

    net::io_context& io_;
    const settings& where_;
    std::size_t address_;
    const request_maker& make_;
    std::atomic<bool>& stop_;
    std::atomic<std::size_t>& total_;
    tcp::socket socket_;
    net::steady_timer retry_;
    std::string request_;
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::string_body>> parser_;
    std::size_t sent_ = 0;
    std::size_t answered_ = 0;
};

// The honest student's times, in milliseconds, and what went wrong.
struct honest_times {
    std::vector<double> milliseconds;
    std::vector<std::string> wrong;
};

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// Rounds of sign-in, page, download and hand-in, each round as another of
// `honest` (each may hand in only so often), until `stop` or the count.
honest_times be_honest(const settings& where, const std::vector<student>& honest,
                       const std::atomic<bool>& stop) {
    honest_times times;
    httplib::Client client(where.host, where.port);
    client.set_connection_timeout(std::chrono::seconds(30));
    client.set_read_timeout(std::chrono::seconds(30));
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true); // as browsers do
    const auto timed = [&](const char* what, int expected, const auto& ask) {
        // As a person clicks, a moment apart: a student that never paused
        // would hand in past the quota of every student it plays.
        if (where.count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto start = flood_clock::now();
        httplib::Result result = ask();
        times.milliseconds.push_back(
            std::chrono::duration<double, std::milli>(flood_clock::now() - start).count());
        if (!result || result->status != expected) {
            times.wrong.push_back(
                std::string(what) + ": " +
                (result ? std::to_string(result->status) : httplib::to_string(result.error())));
        }
        return result;
    };
    static const std::regex form_token("name=\"form_token\" value=\"([0-9a-f]+)\"");
    for (std::size_t round = 0; where.count > 0 ? round < where.count : !stop; ++round) {
        const student& one = honest[round % honest.size()];
        const httplib::Result signed_in = timed("sign-in", 303, [&] {
            return client.Post("/sign-in",
                               httplib::Params{{"student_id", one.id}, {"access_code", one.code}});
        });
        const std::string set_cookie = signed_in ? signed_in->get_header_value("Set-Cookie") : "";
        const httplib::Headers cookie{{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}};
        const httplib::Result page =
            timed("page", 200, [&] { return client.Get("/student", cookie); });
        std::smatch token;
        const std::string body = page ? page->body : "";
        const std::string form = std::regex_search(body, token, form_token) ? token[1].str() : "";
        timed("download", 200, [&] { return client.Get("/student/bundle", cookie); });
        timed("hand-in", 303, [&] {
            return client.Post("/student/answers", cookie,
                               httplib::Params{{"form_token", form}, {"answer", "a guess"}});
        });
    }
    return times;
}

// A session of `one`'s, signed in from `from`: "login_gate_session=...".
std::string session_from(const settings& where, const std::string& from, const student& one) {
    httplib::Client client(where.host, where.port);
    client.set_socket_options([from](auto socket) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    });
    const httplib::Result result =
        client.Post("/sign-in", httplib::Params{{"student_id", one.id}, {"access_code", one.code}});
    const std::string set_cookie = result ? result->get_header_value("Set-Cookie") : "";
    return set_cookie.substr(0, set_cookie.find(';'));
}

struct flood {
    const char* name;
    request_maker make;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: login_gate_serve_flood ADDRESS STUDENTS_CSV ADDRESSES "
                             "CONNECTIONS LIMIT (10s, or a count)\n");
        return 2;
    }
    settings where;
    const std::string address = argv[1]; // http://HOST:PORT
    const std::size_t colon = address.rfind(':');
    where.host = address.substr(address.find("//") + 2, colon - address.find("//") - 2);
    where.port = static_cast<unsigned short>(std::stoi(address.substr(colon + 1)));
    where.addresses = std::stoul(argv[3]);
    where.connections = std::stoul(argv[4]);
    const std::string limit = argv[5];
    if (!limit.empty() && limit.back() == 's') {
        where.seconds = std::chrono::seconds(std::stoi(limit));
    } else {
        where.count = std::stoul(limit);
    }
    std::vector<student> students;
    const std::vector<csv_record> rows = read_csv_file(argv[2]);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        students.push_back({rows[i].fields.at(0), rows[i].fields.at(2)});
    }
    // The student signs in as the first half in turn; the attackers guess at
    // and sign in as the second, so that no guess is at the student's ID.
    const std::vector<student> honest(students.begin(),
                                      students.begin() + static_cast<long>(students.size() / 2));
    const std::vector<student> others(students.begin() + static_cast<long>(students.size() / 2),
                                      students.end());
    if (honest.empty() || others.size() < where.addresses) {
        std::fprintf(stderr, "%s: needs at least twice ADDRESSES students\n", argv[2]);
        return 2;
    }

    std::vector<std::string> sessions;
    for (std::size_t a = 0; a < where.addresses; ++a) {
        sessions.push_back(session_from(where, attacker_address(a), others[a]));
    }
    const std::string host = "Host: " + where.host + "\r\n";
    const auto bomb = [](std::size_t from) {
        std::mt19937_64 random(from * 7919 + 1);
        std::string cookies = "Cookie: ";
        for (int i = 0; i < 180; ++i) {
            cookies +=
                (i == 0 ? "" : "; ") + std::string("login_gate_session=") + random_hex(random, 64);
        }
        return cookies + "\r\n";
    };
    std::vector<std::string> bombs;
    for (std::size_t a = 0; a < where.addresses; ++a) {
        bombs.push_back(bomb(a));
    }
    const std::string form = "form_token=" + std::string(32, 'f') + "&answer=guess";
    const flood floods[] = {
        {"cookie bomb, GET / and /student",
         [&](std::size_t a, std::size_t n) {
             return std::string(n % 2 == 0 ? "GET / " : "GET /student ") + "HTTP/1.1\r\n" + host +
                    bombs[a] + "\r\n";
         }},
        {"cookie bomb, POST /student/answers",
         [&](std::size_t a, std::size_t) {
             return "POST /student/answers HTTP/1.1\r\n" + host + bombs[a] +
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(form.size()) + "\r\n\r\n" + form;
         }},
        {"sign-ins with wrong codes",
         [&](std::size_t a, std::size_t n) {
             const std::string body = "student_id=" + others[(a + n) % others.size()].id +
                                      "&access_code=" + std::to_string(100000 + n);
             return "POST /sign-in HTTP/1.1\r\n" + host +
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
         }},
        {"downloads, a session each",
         [&](std::size_t a, std::size_t) {
             return "GET /student/bundle HTTP/1.1\r\n" + host + "Cookie: " + sessions[a] +
                    "\r\n\r\n";
         }},
    };

    std::printf("| flood | attackers' requests per second | student's requests | p50 ms | p99 ms "
                "| max ms |\n|---|---|---|---|---|---|\n");
    bool all_right = true;
    for (const flood& each : floods) {
        net::io_context io;
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> total{0};
        std::vector<std::shared_ptr<attacker>> attackers;
        for (std::size_t a = 0; a < where.addresses; ++a) {
            for (std::size_t c = 0; c < where.connections; ++c) {
                attackers.push_back(
                    std::make_shared<attacker>(io, where, a, each.make, stop, total));
                attackers.back()->start();
            }
        }
        const auto started = flood_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&io] { io.run(); });
        }
        // The flood under way first, then the student among it.
        std::this_thread::sleep_for(where.count > 0 ? std::chrono::seconds(0)
                                                    : std::chrono::seconds(1));
        std::thread ends;
        if (where.count == 0) {
            ends = std::thread([&] {
                std::this_thread::sleep_for(where.seconds);
                stop = true;
            });
        }
        const honest_times times = be_honest(where, honest, stop);
        if (ends.joinable()) {
            ends.join();
        }
        stop = true;
        const double seconds = std::chrono::duration<double>(flood_clock::now() - started).count();
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::size_t never = 0;
        for (const auto& one : attackers) {
            never += one->answered() == 0 ? 1U : 0U;
        }
        std::printf("| %s | %.0f | %zu | %.1f | %.1f | %.1f |\n", each.name,
                    static_cast<double>(total) / seconds, times.milliseconds.size(),
                    percentile(times.milliseconds, 0.5), percentile(times.milliseconds, 0.99),
                    percentile(times.milliseconds, 1.0));
        for (const std::string& wrong : times.wrong) {
            std::fprintf(stderr, "%s: the student's %s\n", each.name, wrong.c_str());
        }
        if (never > 0) {
            std::fprintf(stderr, "%s: %zu attacking connections never answered\n", each.name,
                         never);
        }
        all_right = all_right && times.wrong.empty() && never == 0;
        std::fflush(stdout);
    }
    return all_right ? 0 : 1;
}
