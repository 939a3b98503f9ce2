// A course server killed with SIGKILL while students hand in: every hand-in
// a student saw answered is in its database when it starts again.
#include "course_server.h"
#include "files/csv.h"
#include "serve/course/base/limits.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Runs one thread per student against a real server process, kills it partway, then compares two
// records of the same hand-ins. The threads note each hand-in the server answered with 303 in a
// shared list under a mutex, and the main thread waits on that list to choose the moment of the
// kill. Once the threads are joined, a second server starts on the same batch, and the grade tool
// reads the database back for the comparison.
class kill_under_load : public tool_workspace {};

TEST_F(kill_under_load, loses_no_acknowledged_hand_in) {
    constexpr int class_size = 24;
    // The most a student may send in a window of the server's limits.
    constexpr int hand_ins_each = static_cast<int>(course_limits{}.hand_ins_per_window);
    constexpr int killed_after = 150; // acknowledged hand-ins, of 480
    std::string roster = "student_id\n";
    for (int i = 0; i < class_size; ++i) {
        roster += std::to_string(20270100 + i) + "\n";
    }
    const fs::path batch = path("batch");
    const std::vector<student_of_batch> class_list =
        make_served_batch(batch, write("roster.csv", roster));

    auto server = std::make_unique<course_server>(batch, path("server.log"));
    ASSERT_FALSE(server->address().empty());
    std::mutex acknowledged_mutex;
    std::condition_variable acknowledged_more;
    std::vector<std::string> acknowledged; // "ID,answer"
    int done = 0;                          // students who stopped handing in
    std::vector<std::thread> students;
    for (const student_of_batch& each : class_list) {
        // ID and code are copied into each thread; the server pointer, the list and the counters
        // are shared by reference, so they must outlive the join.
        students.emplace_back([&, id = each.id, code = each.code] {
            const auto client = server->client();
            const signed_in student = sign_in(*client, id, code);
            for (int n = 0; n < hand_ins_each && !student.cookie.empty(); ++n) {
                const std::string answer = "try-" + std::to_string(n);
                if (hand_in(*client, student, answer) != 303) {
                    break; // the server is gone
                }
                // Noted only after the 303 has arrived, so a hand-in cut off by the kill is never
                // counted as acknowledged.
                const std::lock_guard<std::mutex> lock(acknowledged_mutex);
                acknowledged.push_back(id + "," + answer);
                acknowledged_more.notify_one();
            }
            const std::lock_guard<std::mutex> lock(acknowledged_mutex);
            ++done;
            acknowledged_more.notify_one();
        });
    }
    {
        std::unique_lock<std::mutex> lock(acknowledged_mutex);
        // The second condition ends the wait early if every student stops before 150 are noted,
        // for instance because sign-ins fail.
        EXPECT_TRUE(acknowledged_more.wait_for(lock, ends_promptly, [&] {
            return acknowledged.size() >= static_cast<std::size_t>(killed_after) ||
                   done == class_size;
        })) << "the students' hand-ins are not answered";
    }
    server->send_signal(SIGKILL);
    ASSERT_TRUE(server->ends_within(ends_promptly));
    // Joining comes first because the threads still use the server pointer replaced below, and the
    // list is read without the mutex from here on.
    for (std::thread& student : students) {
        student.join();
    }
    ASSERT_GE(acknowledged.size(), static_cast<std::size_t>(killed_after));

    server = std::make_unique<course_server>(batch, path("server-again.log"));
    ASSERT_FALSE(server->address().empty()) << "starts again on what the kill left";
    const run_result graded =
        run_tool({"grade", "--show-answers", batch.string(), (batch / "course.sqlite").string()});
    ASSERT_EQ(graded.exit_status, 0) << graded.errors;
    std::set<std::string> recorded;
    const std::vector<csv_record> grades = read_csv_table(graded.output);
    // Row 0 is the header. First and last fields rebuild the noted form, such as "20270100,try-0".
    for (std::size_t i = 1; i < grades.size(); ++i) {
        recorded.insert(grades[i].fields[0] + "," + grades[i].fields.back());
    }
    // Checked one way only: the database may also hold a hand-in whose answer never reached its
    // student.
    for (const std::string& each : acknowledged) {
        EXPECT_EQ(recorded.count(each), 1u) << each << " was acknowledged, and is lost";
    }
}

} // namespace
