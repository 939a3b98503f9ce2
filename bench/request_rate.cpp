// Requests per second one URL is answered at: CONNECTIONS clients (16), each
// on a keep-alive connection of its own, asking for it again as soon as
// each answer is read, for SECONDS (5). Prints the rate; exits 1 if any
// answer was not 200.
//   login_gate_request_rate URL [COOKIE [CONNECTIONS [SECONDS]]]
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: login_gate_request_rate URL [COOKIE [CONNECTIONS [SECONDS]]]\n");
        return 2;
    }
    const std::string url = argv[1];
    const std::string cookie = argc > 2 ? argv[2] : "";
    const int connections = argc > 3 ? std::stoi(argv[3]) : 16;
    const int seconds = argc > 4 ? std::stoi(argv[4]) : 5;
    const std::size_t authority = url.find("//") + 2;
    const std::size_t path_at = url.find('/', authority);
    const std::string origin = url.substr(0, path_at);
    const std::string path = url.substr(path_at);
    httplib::Headers headers;
    if (!cookie.empty()) {
        headers.emplace("Cookie", cookie);
    }
    std::atomic<long> answered{0};
    std::atomic<long> failed{0};
    std::atomic<int> first_failure{0}; // its status
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> clients;
    for (int n = 0; n < connections; ++n) {
        clients.emplace_back([&] {
            auto client = std::make_unique<httplib::Client>(origin);
            client->set_keep_alive(true);
            while (std::chrono::steady_clock::now() < until) {
                const httplib::Result result = client->Get(path, headers);
                if (!result) {
                    // The server closed the connection (after its most
                    // requests on one): a new one, as a browser opens.
                    client = std::make_unique<httplib::Client>(origin);
                    client->set_keep_alive(true);
                    continue;
                }
                if (result->status == 200) {
                    ++answered;
                    continue;
                }
                int none = 0;
                first_failure.compare_exchange_strong(none, result->status);
                ++failed;
            }
        });
    }
    for (std::thread& each : clients) {
        each.join();
    }
    std::printf("%.0f\n", static_cast<double>(answered.load()) / seconds);
    if (failed.load() != 0) {
        std::fprintf(stderr, "%ld answers were not 200, the first %d\n", failed.load(),
                     first_failure.load());
        return 1;
    }
    return 0;
}
