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

class WholeAtEveryPoint : public tool_workspace, public testing::WithParamInterface<point> {
  protected:
    // The work folder as each command finds it: for add and grade, a batch.
    void lay_out(const fs::path& work) const {
        fs::remove_all(work);
        fs::create_directories(work);
        const std::string roster = "student_id\n20240001\n20240002\n";
        fs::copy_file(write("roster.csv", roster), work / "roster.csv");
        fs::copy_file(write("grown.csv", "student_id\n20240003\n"), work / "grown.csv");
        fs::copy_file(write("answers.csv", "student_id,answer\n20240001,guess\n"),
                      work / "answers.csv");
        if (std::string(GetParam().command) != "new") {
            ASSERT_EQ(run_tool({"new", (work / "roster.csv").string(), (work / "batch").string()})
                          .exit_status,
                      0);
            fs::copy_file(write("grades.csv", "earlier grades\n"), work / "grades.csv");
        }
    }
    std::vector<std::string> arguments(const fs::path& work) const {
        const std::string command = GetParam().command;
        if (command == "new") {
            return {"new", (work / "roster.csv").string(), (work / "batch").string()};
        }
        if (command == "add") {
            return {"add", (work / "grown.csv").string(), (work / "batch").string()};
        }
        return {"grade", (work / "batch").string(), (work / "answers.csv").string(), "-o",
                (work / "grades.csv").string()};
    }
    // The command under strace, which writes its trace to `trace`. A
    // sanitized tool's LeakSanitizer cannot work under a tracer: it is off.
    run_result traced(const fs::path& work, const fs::path& trace,
                      const std::vector<std::string>& options) const {
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> command{
            LOGIN_GATE_STRACE,
            "-f",
            "-qq",
            "-o",
            trace.string(),
            "-E",
            "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") +
                ":detect_leaks=0"};
        command.insert(command.end(), options.begin(), options.end());
        const std::vector<std::string> tool = tool_command(arguments(work));
        command.insert(command.end(), tool.begin(), tool.end());
        return run_with_input(command, "");
    }
    // Which call of its kind the point is, counted in a run of its own: the
    // last, or the first on a file of the work folder (a sanitized tool also
    // writes to pipes of its own).
    std::size_t call_number(const fs::path& work) const {
        lay_out(work);
        const fs::path trace = path("trace.txt");
        EXPECT_EQ(
            traced(work, trace, {"-y", "-e", std::string("trace=") + GetParam().call}).exit_status,
            0);
        std::istringstream lines(read_file(trace));
        std::size_t number = 0;
        std::size_t found = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            if (GetParam().last || (found == 0 && line.find(work.string()) != std::string::npos)) {
                found = number;
            }
        }
        return found;
    }
};

TEST_P(WholeAtEveryPoint, LeavesTheOldOrTheNew) {
    const point& at = GetParam();
    const fs::path work = path("work");
    const std::size_t number = call_number(work);
    ASSERT_GT(number, 0u);
    const std::set<std::string> done = entry_names(work);

    lay_out(work);
    const auto before = folder_snapshot(work);
    const run_result run = traced(work, "/dev/null",
                                  {"-e", std::string("inject=") + at.call + ":" + at.action +
                                             ":when=" + std::to_string(number)});
    if (std::string(at.action).rfind("error=", 0) == 0) {
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(folder_snapshot(work), before) << run.errors;
        return;
    }
    EXPECT_EQ(run.exit_status, -1);
    if (entry_names(work) != done) {
        const run_result again = run_tool(arguments(work));
        EXPECT_EQ(again.exit_status, 0) << again.errors;
    }
    EXPECT_EQ(entry_names(work), done);
}

INSTANTIATE_TEST_SUITE_P(
    Points, WholeAtEveryPoint,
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
