// What `new`, `add` and `grade -o` write is whole at every point: each is
// run under strace, made to fail or killed on entering the calls that
// matter (the final rename, the flush of its folder after it, and the first
// write of a file), and then a failure must have changed nothing, and after
// a kill one plain run again must finish the job, leaving nothing half made.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct point {
    const char* name;
    const char* command; // new, add or grade
    const char* call;    // a system call, as strace names it
    bool last;           // its last call in the run, or its first on a file of the run
    const char* action;  // strace's inject action: error=... or signal=SIGKILL
};

void PrintTo(const point& at, std::ostream* out) {
    *out << at.name;
}

std::string by_name(const testing::TestParamInfo<point>& info) {
    return info.param.name;
}

// Every entry below `dir`, hidden ones too, by its path from `dir`.
std::set<std::string> entry_names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        names.insert(fs::relative(entry.path(), dir).string());
    }
    return names;
}

class whole_at_every_point_test : public tool_workspace, public testing::WithParamInterface<point> {
  protected:
    // The work folder as each command finds it: for add and grade, a batch.
    void lay_out() const {
        fs::remove_all(work_);
        fs::create_directories(work_);
        write("work/roster.csv", "student_id\n20240001\n20240002\n");
        write("work/grown.csv", "student_id\n20240003\n");
        write("work/answers.csv", "student_id,answer\n20240001,guess\n");
        if (std::string(GetParam().command) != "new") {
            ASSERT_EQ(run_tool({"new", (work_ / "roster.csv").string(), (work_ / "batch").string()})
                          .exit_status,
                      0);
            write("work/grades.csv", "earlier grades\n");
        }
    }
    std::vector<std::string> arguments() const {
        const std::string command = GetParam().command;
        if (command == "new") {
            return {"new", (work_ / "roster.csv").string(), (work_ / "batch").string()};
        }
        if (command == "add") {
            return {"add", (work_ / "grown.csv").string(), (work_ / "batch").string()};
        }
        return {"grade", (work_ / "batch").string(), (work_ / "answers.csv").string(), "-o",
                (work_ / "grades.csv").string()};
    }
    // The command under strace, which writes its trace to `trace`.
    run_result traced(const fs::path& trace, const std::vector<std::string>& options) const {
        std::vector<std::string> command = traced_by_strace({"-o", trace.string()});
        command.insert(command.end(), options.begin(), options.end());
        const std::vector<std::string> tool = tool_command(arguments());
        command.insert(command.end(), tool.begin(), tool.end());
        return run_with_input(command, "");
    }
    // Which call of its kind the point is, counted in a run of its own: the
    // last, or the first on a file of the work folder (a sanitized tool also
    // writes to pipes of its own).
    std::size_t call_number() const {
        lay_out();
        const fs::path trace = path("trace.txt");
        EXPECT_EQ(traced(trace, {"-y", "-e", std::string("trace=") + GetParam().call}).exit_status,
                  0);
        std::istringstream lines(read_file(trace));
        std::size_t number = 0;
        std::size_t found = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            if (GetParam().last || (found == 0 && line.find(work_.string()) != std::string::npos)) {
                found = number;
            }
        }
        return found;
    }

    const fs::path work_ = path("work");
};

TEST_P(whole_at_every_point_test, leaves_the_old_or_the_new) {
    const point& at = GetParam();
    const std::size_t number = call_number();
    ASSERT_GT(number, 0u);
    const std::set<std::string> done = entry_names(work_);

    lay_out();
    const auto before = folder_snapshot(work_);
    const run_result run =
        traced("/dev/null", {"-e", std::string("inject=") + at.call + ":" + at.action +
                                       ":when=" + std::to_string(number)});
    if (std::string(at.action).rfind("error=", 0) == 0) {
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(folder_snapshot(work_), before) << run.errors;
        return;
    }
    EXPECT_EQ(run.exit_status, -1);
    if (entry_names(work_) != done) {
        const run_result again = run_tool(arguments());
        EXPECT_EQ(again.exit_status, 0) << again.errors;
    }
    EXPECT_EQ(entry_names(work_), done);
}

INSTANTIATE_TEST_SUITE_P(
    points, whole_at_every_point_test,
    testing::Values(point{"new_rename_fails", "new", "rename", true, "error=EXDEV"},
                    point{"new_flush_fails", "new", "fsync", true, "error=EIO"},
                    point{"new_write_fails", "new", "write", false, "error=ENOSPC"},
                    point{"new_killed_at_rename", "new", "rename", true, "signal=SIGKILL"},
                    point{"new_killed_at_flush", "new", "fsync", true, "signal=SIGKILL"},
                    point{"new_killed_mid_write", "new", "write", false, "signal=SIGKILL"},
                    point{"add_rename_fails", "add", "rename", true, "error=EXDEV"},
                    point{"add_flush_fails", "add", "fsync", true, "error=EIO"},
                    point{"add_write_fails", "add", "write", false, "error=ENOSPC"},
                    point{"add_killed_at_rename", "add", "rename", true, "signal=SIGKILL"},
                    point{"add_killed_at_flush", "add", "fsync", true, "signal=SIGKILL"},
                    point{"add_killed_mid_write", "add", "write", false, "signal=SIGKILL"},
                    point{"grade_rename_fails", "grade", "rename", true, "error=EXDEV"},
                    point{"grade_flush_fails", "grade", "fsync", true, "error=EIO"},
                    point{"grade_write_fails", "grade", "write", false, "error=ENOSPC"},
                    point{"grade_killed_at_rename", "grade", "rename", true, "signal=SIGKILL"},
                    point{"grade_killed_at_flush", "grade", "fsync", true, "signal=SIGKILL"},
                    point{"grade_killed_mid_write", "grade", "write", false, "signal=SIGKILL"}),
    by_name);

} // namespace
