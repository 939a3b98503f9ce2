// `verify`: programs brought back, looked up in a batch's manifest.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A manifest naming one built program, and a row whose checksum differs
// from that program's in its last digit only.
class verify_test : public tool_workspace {
  protected:
    // Runs after the base class has made the workspace and program_ has its value, so both can be
    // used here. Each test gets a manifest written anew.
    verify_test() {
        const run_result sum =
            run_with_input({LOGIN_GATE_CMAKE, "-E", "sha256sum", program_.string()}, "");
        // sha256sum prints the digest's 64 hexadecimal digits first and the file's name after
        // them.
        const std::string checksum = sum.output.substr(0, 64);
        std::string near = checksum;
        // The last digit becomes 0, or 1 if it was 0, so it always differs and is still a
        // hexadecimal digit. The second row thus stays well formed, and a lookup that compared
        // less than the whole checksum could take one row for the other.
        near.back() = near.back() == '0' ? '1' : '0';
        manifest_ =
            write("manifest.csv", "set,student_id,file,sha256\n"
                                  "01,20240001,login_gate_01_20240001/login_gate_01," +
                                      checksum + "\n02,20240002,x/login_gate_02," + near + "\n");
    }
    const fs::path program_ = LOGIN_GATE_FIRST_PROGRAM;
    // Set in the constructor's body, since its checksums have to be computed first.
    fs::path manifest_;
};

TEST_F(verify_test, names_the_student_of_a_program_and_no_other_file) {
    std::string changed = read_file(program_);
    // Flips the lowest bit of the middle byte. The copy keeps its length and nearly all its
    // content, yet its checksum is another one.
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
    const fs::path copy = write("login_gate_01_returned", changed);

    const run_result found = run_tool({"verify", manifest_.string(), program_.string()});
    EXPECT_EQ(found.exit_status, 0) << found.errors;
    EXPECT_EQ(found.output,
              program_.string() +
                  ": set 01, student 20240001 (login_gate_01_20240001/login_gate_01)\n");

    const run_result not_found =
        run_tool({"verify", manifest_.string(), program_.string(), copy.string()});
    // One unknown file is enough for exit status 1, although the other file on the same command
    // line was found.
    EXPECT_EQ(not_found.exit_status, 1);
    // Answers come in the order of the files, so the first line is the known program's. What
    // follows its line break must be exactly the answer for the changed copy.
    EXPECT_EQ(not_found.output.substr(not_found.output.find('\n') + 1),
              copy.string() + ": not a program of this batch\n");
}

// The batch folder names its manifest, bundles/manifest.csv, as every other
// command takes the folder: both forms give the same answer. A folder that
// is no batch, or one not yet bundled, is told in one line.
TEST_F(verify_test, takes_the_batch_folder_or_its_manifest) {
    const fs::path batch = path("batch");
    const fs::path roster = write("roster.csv", "student_id\n20240001\n20240002\n");
    // `new` makes the parameter sets but no bundles/ folder, which is the unbundled state the next
    // run needs. The check is fatal because the rest of the test works inside this folder.
    ASSERT_EQ(run_tool({"new", roster.string(), batch.string()}).exit_status, 0);
    const std::string manifest = (batch / "bundles" / "manifest.csv").string();
    const run_result unbundled = run_tool({"verify", batch.string(), program_.string()});
    EXPECT_EQ(unbundled.exit_status, 2);
    EXPECT_EQ(unbundled.output, "");
    EXPECT_EQ(unbundled.errors, "login_gate_batch: " + manifest +
                                    ": cannot be read: No such file or directory; a batch has a "
                                    "manifest once it is bundled (cmake --workflow --preset "
                                    "dist), in its bundles/ folder\n");

    fs::create_directory(batch / "bundles");
    // The fixture's manifest stands in for a bundled one, so the test needs no bundling and the
    // expected set and student are known.
    fs::copy_file(manifest_, manifest);
    const std::string found =
        program_.string() + ": set 01, student 20240001 (login_gate_01_20240001/login_gate_01)\n";
    // The trailing slash is a form of its own, as shells add it when they complete a folder's
    // name.
    for (const std::string& given : {batch.string(), batch.string() + "/", manifest}) {
        const run_result run = run_tool({"verify", given, program_.string()});
        EXPECT_EQ(run.exit_status, 0) << given << ": " << run.errors;
        EXPECT_EQ(run.output, found) << given;
    }

    // The workspace itself holds roster.csv, manifest.csv and batch/, but no set file directly
    // inside. path("") ends in a slash, and the message must repeat the folder as it was given.
    const run_result no_batch = run_tool({"verify", path("").string(), program_.string()});
    EXPECT_EQ(no_batch.exit_status, 2);
    EXPECT_EQ(no_batch.output, "");
    EXPECT_EQ(no_batch.errors, "login_gate_batch: " + path("").string() +
                                   ": folder: holds no parameter sets (NN.json files)\n");
}

// Each FILE that cannot be read is named on standard error, with why, and
// the FILE after it is still looked up.
struct unreadable_case {
    const char* name;
    // A function and not a path, because the workspace does not exist until the fixture is built,
    // after this table. It returns the path as the command line gets it, whether or not something
    // is there.
    std::function<std::string(const fs::path& workspace)> make; // the FILE, made
    // The end of the message, after "cannot be read: ".
    const char* why;

    friend void PrintTo(const unreadable_case& test, std::ostream* out) {
        *out << test.name;
    }
};

// verify_test already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second testing::Test.
class verify_unreadable_test : public verify_test,
                               public testing::WithParamInterface<unreadable_case> {};

// The tool as an ordinary user runs it: root reads every file unless it
// gives up its right to override permissions.
run_result run_unprivileged(const std::vector<std::string>& arguments) {
    if (::geteuid() != 0) {
        return run_tool(arguments);
    }
    // A program started by root gets no capability that is missing from the bounding set. Without
    // these two, the file's permission bits apply to the tool even though its user is still root.
    std::vector<std::string> command{LOGIN_GATE_SETPRIV,
                                     "--bounding-set=-dac_override,-dac_read_search"};
    const std::vector<std::string> tool = tool_command(arguments);
    command.insert(command.end(), tool.begin(), tool.end());
    return run_with_input(command, "");
}

TEST_P(verify_unreadable_test, exits_with2_and_looks_up_the_rest) {
    const std::string file = GetParam().make(path(""));
    // The unreadable file goes before the good program, so the answer for the program shows that
    // the tool went on after the error.
    const run_result run =
        run_unprivileged({"verify", manifest_.string(), file, program_.string()});
    // Status 2 stands even though the other file was found. The error goes to standard error
    // alone, and standard output holds just the answer.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.errors,
              "login_gate_batch: " + file + ": cannot be read: " + GetParam().why + "\n");
    EXPECT_EQ(run.output, program_.string() + ": set 01, student 20240001 "
                                              "(login_gate_01_20240001/login_gate_01)\n");
}

// The temporary folder test runs this suite's "mistyped" case by its full name,
// paths/verify_unreadable_test.exits_with2_and_looks_up_the_rest/mistyped. Renaming the prefix,
// the suite, the test or the case means changing that filter too, or it selects nothing and that
// test fails.
INSTANTIATE_TEST_SUITE_P(
    paths, verify_unreadable_test,
    testing::Values(
        unreadable_case{"mistyped",
                        [](const fs::path& at) { return (at / "login_gate_01.exee").string(); },
                        "No such file or directory"},
        unreadable_case{"a_folder",
                        [](const fs::path& at) {
                            fs::create_directory(at / "returned");
                            return (at / "returned").string();
                        },
                        "is a folder"},
        unreadable_case{"a_dangling_link",
                        [](const fs::path& at) {
                            // The link exists but its target does not, so opening it fails as for
                            // a missing file.
                            fs::create_symlink("gone", at / "login_gate_01");
                            return (at / "login_gate_01").string();
                        },
                        "No such file or directory"},
        unreadable_case{"a_loop_of_links",
                        [](const fs::path& at) {
                            // A link may be made before its target exists, so a can point to b
                            // first. Following a then leads to b, back to a, and on until the
                            // system gives up.
                            fs::create_symlink("b", at / "a");
                            fs::create_symlink("a", at / "b");
                            return (at / "a").string();
                        },
                        "Too many levels of symbolic links"},
        unreadable_case{"no_permission",
                        [](const fs::path& at) {
                            // The stream is a temporary that closes at the end of this statement,
                            // so the bytes are written before the next line takes the permissions
                            // away.
                            std::ofstream(at / "locked") << "a program\n";
                            // Cleaning up still works, because removing a file needs rights on its
                            // folder and not on the file.
                            fs::permissions(at / "locked", fs::perms::none);
                            return (at / "locked").string();
                        },
                        "Permission denied"},
        unreadable_case{"a_name_too_long",
                        [](const fs::path& at) { return (at / std::string(300, 'x')).string(); },
                        "File name too long"}),
    testing::PrintToStringParamName());

// A FILE that cannot be read beside one that is no program of the batch:
// the unread one decides, for its answer is not known.
TEST_F(verify_test, exits_with2_when_one_file_is_unreadable_and_another_unknown) {
    const fs::path unknown = write("login_gate_01_returned", "not a program of this batch\n");
    const std::string missing = path("login_gate_01.exee").string();
    // Both orders are run because a status taken from the first or the last file alone would pass
    // one of them. Alone, the unknown file would give 1; with the missing one it must be 2 either
    // way.
    for (const auto& order : {std::vector<std::string>{missing, unknown.string()},
                              std::vector<std::string>{unknown.string(), missing}}) {
        std::vector<std::string> arguments{"verify", manifest_.string()};
        arguments.insert(arguments.end(), order.begin(), order.end());
        const run_result run = run_tool(arguments);
        EXPECT_EQ(run.exit_status, 2) << order.front();
        // The unknown file gets its answer in both orders, also when the missing file comes first.
        EXPECT_EQ(run.output, unknown.string() + ": not a program of this batch\n");
        EXPECT_EQ(run.errors,
                  "login_gate_batch: " + missing + ": cannot be read: No such file or directory\n");
    }
}

// Any other table given as the manifest is refused in one line: every row
// is checked, not only the header.
struct not_a_manifest_case {
    const char* name;
    const char* text;
    const char* rule; // after "line N: "

    friend void PrintTo(const not_a_manifest_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class verify_refuses_test : public verify_test,
                            public testing::WithParamInterface<not_a_manifest_case> {};

TEST_P(verify_refuses_test, a_table_that_is_not_a_manifest) {
    const fs::path table = write("table.csv", GetParam().text);
    // The program is a real one that can be read, so the refusal can come from the table alone.
    const run_result run = run_tool({"verify", table.string(), program_.string()});
    EXPECT_EQ(run.exit_status, 2);
    // Nothing may be answered from a table that is then refused.
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "login_gate_batch: " + table.string() + ": " + GetParam().rule + "\n");
}

// The rows differ from good ones in chosen places. The row with "Ann" also has "none" as its
// checksum, and the refusal names student_id, so that column is checked first. The ID 202700011
// starts with 8 valid digits, which catches a check that stops after the eighth.
INSTANTIATE_TEST_SUITE_P(
    tables, verify_refuses_test,
    testing::Values(
        not_a_manifest_case{"a_roster", "name,student_id\nAnn,20270001\n",
                            "line 1: must be the header set,student_id,file,sha256 of a batch's "
                            "manifest"},
        not_a_manifest_case{"rows_of_two_columns", "set,student_id,file,sha256\n01,20270001\n",
                            "line 2: has 2 fields, but the header has 4"},
        not_a_manifest_case{"a_row_without_a_checksum",
                            "set,student_id,file,sha256\n01,20270001,a/login_gate_01,none\n",
                            "line 2: sha256: must be 64 lower-case hexadecimal digits; this is "
                            "not a batch's manifest"},
        not_a_manifest_case{"a_row_without_a_student",
                            "set,student_id,file,sha256\n01,Ann,a/login_gate_01,none\n",
                            "line 2: student_id: must be 8 digits; this is not a batch's "
                            "manifest"},
        not_a_manifest_case{"a_student_id_of_9_digits",
                            "set,student_id,file,sha256\n01,202700011,a/login_gate_01,none\n",
                            "line 2: student_id: must be 8 digits; this is not a batch's "
                            "manifest"}),
    testing::PrintToStringParamName());

} // namespace
