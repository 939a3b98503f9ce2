// The benchmark's four floods (bench/flood), kept small: two addresses of
// two connections each, a few requests each, beside the student's few
// rounds. Answers alone are asserted, never times: the student's every
// request answered as it should be, every attacking connection answered.
#include "child_process.h"
#include "course_server.h"
#include "tools/tool_process.h"

#include <gtest/gtest.h>

namespace {

class floods : public tool_workspace {};

TEST_F(floods, leave_the_student_answered_and_every_attacker_answered_too) {
    std::string roster = "student_id\n";
    for (int i = 1; i <= 8; ++i) {
        roster += "2027000" + std::to_string(i) + "\n";
    }
    make_served_batch(path("batch"), write("roster.csv", roster));
    course_server server(path("batch"), path("server.log"));
    ASSERT_FALSE(server.address().empty()) << read_file(path("server.log"));
    child_process flood({LOGIN_GATE_FLOOD, server.address(),
                         (path("batch") / "bundles" / "students.csv").string(), "2", "2", "6"});
    ASSERT_TRUE(flood.ends_within(ends_promptly));
    EXPECT_EQ(flood.errors(), "");
    EXPECT_EQ(flood.exit_status(), 0) << flood.output();
    for (const char* each :
         {"| cookie bomb, GET / and /student | ", "| cookie bomb, POST /student/answers | ",
          "| sign-ins with wrong codes | ", "| downloads, a session each | "}) {
        EXPECT_NE(flood.output().find(each), std::string::npos) << each;
    }
}

} // namespace
