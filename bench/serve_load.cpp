// Load on the course server: every student of students.csv at once signs
// in, downloads their bundle and hands in answers, each on a connection of
// their own. Reports requests per second, the latency of each kind of
// request (p50, p99), and how many acknowledged hand-ins the database holds.
// With THINK_MS, each student pauses before each request, for a time drawn
// evenly between 0 and twice THINK_MS, as a person reading a page would;
// without, they send the next request as soon as the last is answered.
//   login_gate_serve_load ADDRESS STUDENTS_CSV DATABASE [HAND_INS_EACH [THINK_MS]]
#include "files/csv.h"
#include "files/read_file.h"
#include "serve/course/store/store.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

using load_clock = std::chrono::steady_clock;

// One object shared by all student threads. time takes the mutex itself; acknowledged is filled by
// the threads under the same mutex. main reads the fields without it, but only after joining every
// thread.
struct measured {
    std::mutex mutex;
    std::map<std::string, std::vector<double>> milliseconds; // by kind of request
    std::set<std::pair<std::string, std::string>> acknowledged;
    std::size_t failed = 0;

    // Whether the answer was `expected` (and, for a redirect, to `to`).
    template <class Request>
    bool time(const std::string& kind, int expected, Request request, const char* to = nullptr) {
        const load_clock::time_point start = load_clock::now();
        const httplib::Result result = request();
        // The clock stops before the lock is taken, so waiting for other threads is not counted as
        // latency.
        const std::chrono::duration<double, std::milli> took = load_clock::now() - start;
        const std::lock_guard<std::mutex> lock(mutex);
        milliseconds[kind].push_back(took.count());
        // A result without a response is false here, so a broken connection counts as failed, yet
        // its time stays among the samples.
        const bool ok = result && result->status == expected &&
                        (to == nullptr || result->get_header_value("Location") == to);
        failed += ok ? 0 : 1;
        return ok;
    }
};

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: login_gate_serve_load ADDRESS STUDENTS_CSV DATABASE "
                             "[HAND_INS_EACH [THINK_MS]]\n");
        return 2;
    }
    const std::string address = argv[1];
    const int hand_ins_each = argc > 4 ? std::atoi(argv[4]) : 5;
    const int think_ms = argc > 5 ? std::atoi(argv[5]) : 0;
    const std::vector<csv_record> rows = read_csv_file(argv[2]);
    measured load;
    std::mutex start_mutex;
    std::condition_variable start_signal;
    bool started = false;

    std::vector<std::thread> students;
    // Row 0 is passed over as no student, which is why the summary prints rows.size() - 1.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // The id and code are copied into the thread; everything else is captured by reference and
        // must outlive it, which the joins below ensure.
        students.emplace_back([&, id = rows[i].fields.front(), code = rows[i].fields.back()] {
            // Seeding from the id gives students differing pauses, while a student's own sequence
            // does not depend on how threads are scheduled.
            std::minstd_rand pauses(static_cast<unsigned>(std::hash<std::string>{}(id)));
            // With think_ms 100 the pauses run from 0 to 200 ms and average 100; with 0 each one
            // is 0.
            std::uniform_int_distribution<int> pause(0, 2 * think_ms);
            const auto think = [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause(pauses)));
            };
            httplib::Client client(address);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true); // as browsers do
            client.set_read_timeout(std::chrono::seconds(60));
            {
                std::unique_lock<std::mutex> lock(start_mutex);
                // The predicate lets a thread that arrives after the signal pass at once, and
                // sends a spurious wake-up back to waiting.
                start_signal.wait(lock, [&] { return started; });
            }
            std::string cookie;
            think();
            // time returns only a verdict, so the request itself stores the cookie that the later
            // requests send.
            load.time("sign-in", 303, [&] {
                httplib::Result result = client.Post(
                    "/sign-in", httplib::Params{{"student_id", id}, {"access_code", code}});
                if (result && result->has_header("Set-Cookie")) {
                    const std::string set = result->get_header_value("Set-Cookie");
                    // Keeps the pair before the attributes: "a=b; Path=/" becomes "a=b". Without a
                    // semicolon, find gives npos and the whole value is kept.
                    cookie = set.substr(0, set.find(';'));
                }
                return result;
            });
            std::string form_token;
            think();
            load.time("page", 200, [&] {
                httplib::Result result = client.Get("/student", {{"Cookie", cookie}});
                const std::string marker = "name=\"form_token\" value=\"";
                // Without a response or a marker the token stays empty, and the hand-ins are still
                // sent with it.
                const std::size_t at = result ? result->body.find(marker) : std::string::npos;
                if (at != std::string::npos) {
                    form_token = result->body.substr(at + marker.size(), 32);
                }
                return result;
            });
            think();
            load.time("download", 200, [&] {
                return client.Get("/student/bundle", {{"Cookie", cookie}});
            });
            for (int n = 0; n < hand_ins_each; ++n) {
                // Each of a student's answers has its own text, so acknowledged holds them as
                // separate entries.
                const std::string answer = "try-" + std::to_string(n);
                think();
                if (load.time("hand-in", 303, [&] {
                        return client.Post(
                            "/student/answers", {{"Cookie", cookie}},
                            httplib::Params{{"form_token", form_token}, {"answer", answer}});
                    })) {
                    // time has released this mutex by the time it returns; taking it again inside
                    // the request would be no substitute, as the verdict is not known there.
                    const std::lock_guard<std::mutex> lock(load.mutex);
                    load.acknowledged.emplace(id, answer);
                }
            }
        });
    }
    // Taken after the threads are created and before they are released, so creating them is not
    // measured but the pauses are.
    const load_clock::time_point start = load_clock::now();
    {
        // Setting the flag under the mutex keeps a thread from missing the signal between its
        // check and its wait.
        const std::lock_guard<std::mutex> lock(start_mutex);
        started = true;
    }
    start_signal.notify_all();
    for (std::thread& student : students) {
        student.join();
    }
    const std::chrono::duration<double> took = load_clock::now() - start;

    std::size_t requests = 0;
    std::printf("| request | count | p50 ms | p99 ms |\n|---|---|---|---|\n");
    for (const auto& [kind, times] : load.milliseconds) {
        requests += times.size();
        std::printf("| %s | %zu | %.1f | %.1f |\n", kind.c_str(), times.size(),
                    percentile(times, 0.5), percentile(times, 0.99));
    }
    std::size_t found = 0;
    std::set<std::pair<std::string, std::string>> in_database;
    // Read only after the joins, when no student has a request under way. As both sides are sets,
    // each acknowledged pair adds 0 or 1 to found.
    for (const submission& each : read_course_record(argv[3]).hand_ins) {
        in_database.emplace(each.student_id, each.answer);
    }
    for (const auto& each : load.acknowledged) {
        found += in_database.count(each);
    }
    std::printf("\n%zu students, %zu requests in %.2f s: %.0f requests per second; %zu failed\n",
                rows.size() - 1, requests, took.count(),
                static_cast<double>(requests) / took.count(), load.failed);
    std::printf("acknowledged hand-ins: %zu, found in the database: %zu\n",
                load.acknowledged.size(), found);
    // The exit status is 0 only when no request failed and every acknowledged hand-in was found.
    return found == load.acknowledged.size() && load.failed == 0 ? 0 : 1;
}
