// Bundling again always works: a class list with or without e-mail
// addresses, in UTF-8 or UTF-16, bundled before and after the course server
// was given its public address (which adds a column sign_in_url to
// students.csv), passes the bundle check each time. Stand-in programs are
// enough: bundling only copies them.
#include "tool_process.h"

#include "files/csv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct class_list_case {
    const char* name;
    const char* id_column;
    std::string text;

    friend void PrintTo(const class_list_case& test, std::ostream* out) {
        *out << test.name;
    }
};

// UTF-16 little-endian with its byte-order mark, as a spreadsheet saves
// "Unicode text"; `text` holds ASCII only.
std::string utf16_of(const std::string& text) {
    std::string units = "\xFF\xFE";
    for (char c : text) {
        units += c;
        units += '\0';
    }
    return units;
}

class bundled_twice_test : public tool_workspace,
                           public testing::WithParamInterface<class_list_case> {
  protected:
    // Runs bundle/make_bundles.cmake, then bundle/check_bundles.cmake, on
    // the batch; fails the test, saying why, when either fails.
    void bundle_and_check(const std::string& when) {
        const std::string bundle_dir = std::string(LOGIN_GATE_SOURCE_DIR) + "/bundle";
        const std::vector<std::string> names = {
            "-D", "BATCH=" + path("batch.txt").string(),
            "-D", "LINUX_BIN_DIR=" + path("linux").string(),
            "-D", "WINDOWS_BIN_DIR=" + path("windows").string(),
            "-D", "ARM64_BIN_DIR=" + path("arm64").string(),
            "-D", "BUNDLES_DIR=" + (batch_ / "bundles").string(),
            "-D", "PARAMS_DIR=" + batch_.string()};
        std::vector<std::string> make{LOGIN_GATE_CMAKE};
        make.insert(make.end(), names.begin(), names.end());
        make.insert(make.end(), {"-D", "NOTE_TEMPLATE=" + bundle_dir + "/note.txt.in", "-D",
                                 std::string("TOOL=") + LOGIN_GATE_BATCH_TOOL, "-P",
                                 bundle_dir + "/make_bundles.cmake"});
        const run_result made = run_with_input(make, "");
        ASSERT_EQ(made.exit_status, 0) << when << ": bundling failed:\n"
                                       << made.output << made.errors;
        std::vector<std::string> check{LOGIN_GATE_CMAKE};
        check.insert(check.end(), names.begin(), names.end());
        check.insert(check.end(), {"-D", "WORK_DIR=" + path("check").string(), "-P",
                                   bundle_dir + "/check_bundles.cmake"});
        const run_result checked = run_with_input(check, "");
        EXPECT_EQ(checked.exit_status, 0) << when << ": the bundle check failed:\n"
                                          << checked.output << checked.errors;
    }

    const fs::path batch_ = path("batch");
};

TEST_P(bundled_twice_test, before_and_after_the_public_address_is_kept) {
    const fs::path list = write("class_list.csv", GetParam().text);
    const run_result made =
        run_tool({"new", "--id-column", GetParam().id_column, list.string(), batch_.string()});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    write("batch.txt", "01 20240001\n02 20240002\n");
    for (const char* number : {"01", "02"}) {
        for (const char* system : {"linux", "windows", "arm64"}) {
            fs::create_directories(path(system));
            write(std::string(system) + "/login_gate_" + number +
                      (std::string(system) == "windows" ? ".exe" : ""),
                  std::string(system) + " program " + number + "\n");
        }
    }
    bundle_and_check("before serve --public-url");
    if (HasFatalFailure()) {
        return;
    }

    // The server keeps its public address with the batch and lists it in
    // students.csv once it listens; a stop then ends it.
    child_process server({"/bin/sh", "-c",
                          "exec \"$0\" serve --listen 127.0.0.1:0 --public-url "
                          "https://course.example.edu/lab1/ \"$1\" 2>&1",
                          LOGIN_GATE_BATCH_TOOL, batch_.string()},
                         {});
    ASSERT_TRUE(server.wait_for_output("the instructor's token: ", ends_promptly))
        << server.output();
    server.send_signal(SIGTERM);
    ASSERT_TRUE(server.ends_within(ends_promptly));
    EXPECT_EQ(server.exit_status(), 0) << server.output();
    const std::vector<csv_record> listed =
        read_csv_table(read_file(batch_ / "bundles" / "students.csv"));
    ASSERT_FALSE(listed.empty());
    const std::optional<std::size_t> url = find_column(listed.front(), "sign_in_url");
    ASSERT_TRUE(url) << "no sign_in_url in students.csv";
    for (auto row = listed.begin() + 1; row != listed.end(); ++row) {
        EXPECT_EQ(row->fields[*url], "https://course.example.edu/lab1/");
    }

    bundle_and_check("after serve --public-url");
}

// A Canvas gradebook export has no e-mail column: sign_in_url goes last,
// after access_code. Moodle's participants list has one: sign_in_url goes
// beside it. The same Canvas export saved as "Unicode text" (UTF-16, tabs).
const std::string canvas_export = "Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (1001)\r\n"
                                  "    Points Possible,,,,,10.00\r\n"
                                  "\"Doe, Jane\",7001,20240001,jdoe,Section A,\r\n"
                                  "\"Roe, Rick\",7002,20240002,rroe,Section A,\r\n";
const std::string moodle_participants = "First name,Last name,ID number,Email address\n"
                                        "Jane,Doe,20240001,jane.doe@example.edu\n"
                                        "Rick,Roe,20240002,rick.roe@example.edu\n";
const std::string canvas_as_unicode_text = "Student\tID\tSIS User ID\tSIS Login ID\tSection\r\n"
                                           "Doe, Jane\t7001\t20240001\tjdoe\tSection A\r\n"
                                           "Roe, Rick\t7002\t20240002\trroe\tSection A\r\n";

INSTANTIATE_TEST_SUITE_P(
    class_lists, bundled_twice_test,
    testing::Values(class_list_case{"canvas_without_emails", "SIS User ID", canvas_export},
                    class_list_case{"moodle_with_emails", "ID number", moodle_participants},
                    class_list_case{"canvas_in_utf16_with_tabs", "SIS User ID",
                                    utf16_of(canvas_as_unicode_text)}),
    testing::PrintToStringParamName());

} // namespace
