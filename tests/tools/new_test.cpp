// `new`: a batch folder for a roster, made whole or not at all, where the
// user meant it, with every secret drawn within its bounds.
#include "batch_format.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Runs `new` on rosters written into the test's workspace and checks the folder it makes, what it
// says and what it leaves beside that folder. The helpers write a roster or name a target folder,
// and entries() lists the workspace, so a leftover working folder shows as an extra name. Some
// tests check fixed bytes, names and permissions, while others make many sets and check how the
// random lengths and positions spread. The parameterized fixtures derived from this one run one
// test body over several shapes of DIR and several bad rosters. A second batch in the same test
// needs another folder, because `new` refuses one that is not empty.
class new_test : public tool_workspace {
  protected:
    fs::path roster(const std::string& text, const std::string& name = "roster.csv") const {
        return write(name, text);
    }
    // A roster of `count` students, with IDs only.
    fs::path roster_of(std::size_t count) const {
        std::string text = "student_id\n";
        for (std::size_t i = 0; i < count; ++i) {
            // Counting up from 30000000 gives eight-digit IDs without a repeat, and set n of the
            // batch belongs to 30000000 + n - 1, which a test below relies on.
            text += std::to_string(30000000 + i) + "\n";
        }
        // The count is in the name, so that classes of different sizes can stand side by side in
        // one test.
        return roster(text, "class_of_" + std::to_string(count) + ".csv");
    }
    // Gives a path and creates nothing, so it also serves for a file that must be missing.
    fs::path folder(const std::string& name) const {
        return path(name);
    }
    // What `new` says once it has made `sets` in `dir`, given as `given`:
    // where, and how to build the programs, with the folder's whole path.
    static std::string made_in(const std::string& sets, const std::string& given,
                               const fs::path& dir) {
        // `given` is repeated as it was typed, a trailing slash included. The build command needs
        // the whole path, because it first changes to the source folder, where a relative one
        // would lead elsewhere.
        return "made " + sets + " in " + given +
               "; build and bundle their programs for the students with: cd '" +
               std::string(LOGIN_GATE_SOURCE_DIR) +
               "' && cmake --workflow --preset tool && cmake --preset dist -D "
               "LOGIN_GATE_PARAMS_DIR='" +
               dir.string() + "' && cmake --workflow --preset dist\n";
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        // The iterator leaves out "." and ".." but lists other names that begin with a dot, so a
        // hidden working folder is seen, and so is a link to nothing.
        for (const fs::directory_entry& entry : fs::directory_iterator(path(""))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(new_test, makes_a_whole_batch_readable_by_its_owner_alone) {
    // Has a byte-order mark, CR LF, a quoted comma and an ID column that is not the first. The
    // first student has the smallest lengths, the last the largest, and the one between leaves
    // both to be drawn.
    const std::string students = "\xEF\xBB\xBF"
                                 "name,student_id,password_length,key_table_length\r\n"
                                 "\"Doe, Jane\",20240001,10,78\r\n"
                                 "Ann,00012345,,\r\n"
                                 "Bo,20240003,19,255\r\n";
    const fs::path made = folder("batch");
    const run_result run = run_tool({"new", roster(students).string(), made.string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, made_in("3 parameter sets", made.string(), made));
    EXPECT_EQ(run.errors, "");

    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(made)) {
        names.insert(entry.path().filename().string());
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    }
    // The whole list: a new batch has no access codes yet.
    EXPECT_EQ(names, (std::set<std::string>{"01.json", "02.json", "03.json", "roster.csv",
                                            "roster_id_column.txt"}));
    // The copy keeps the mark and the line ends, although neither may end up in the IDs read from
    // it.
    EXPECT_EQ(read_file(made / "roster.csv"), students);
    EXPECT_EQ(read_file(made / "roster_id_column.txt"), "student_id\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"batch", "roster.csv"})) << "left something beside";

    const std::vector<set_file> sets = {read_set(made / "01.json"), read_set(made / "02.json"),
                                        read_set(made / "03.json")};
    EXPECT_EQ(sets[0].student_id, "20240001");
    EXPECT_EQ(sets[1].student_id, "00012345");
    EXPECT_EQ(sets[2].student_id, "20240003");
    EXPECT_EQ(sets[0].password_length, 10U);
    EXPECT_EQ(sets[0].key_table.size(), 78U);
    EXPECT_EQ(sets[2].password_length, 19U);
    EXPECT_EQ(sets[2].key_table.size(), 255U);
    // The second student's lengths were drawn, so these bounds are the most that can be said of
    // them.
    for (const set_file& set : sets) {
        EXPECT_GE(set.password_length, batch_format::password_length.low);
        EXPECT_LE(set.password_length, batch_format::password_length.high);
        EXPECT_GE(set.key_table.size(), batch_format::key_table_length.low);
        EXPECT_LE(set.key_table.size(), batch_format::key_table_length.high);
        // The password is a stretch of the table that must end inside it: with 10 characters in a
        // table of 78, the last offset allowed is 68.
        EXPECT_LE(set.key_offset + set.password_length, set.key_table.size());
        EXPECT_EQ(set.key_table.find_first_not_of(batch_format::key_characters), std::string::npos);
    }
}

// The tool makes its process private before anything else: a folder that
// `new` makes on the way to the batch is its owner's alone too.
TEST_F(new_test, makes_the_folders_on_the_way_private_whatever_the_umask) {
    child_process::setup usual_umask;
    // With 022 alone new folders would be readable by everyone, so the checks pass only if the
    // tool narrows the permissions itself.
    usual_umask.umask = 022;
    // Neither "term" nor "batch" exists yet, so the tool has to make both.
    const fs::path made = folder("term") / "batch";
    const run_result run =
        run_tool({"new", roster("student_id\n20240001\n").string(), made.string()}, usual_umask);
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(fs::status(made.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(made / "01.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(new_test, two_batches_of_one_roster_share_no_key_table) {
    // Both batches get the same IDs, so a table worked out from the ID would come up twice.
    const fs::path students = roster_of(20);
    ASSERT_EQ(run_tool({"new", students.string(), folder("first").string()}).exit_status, 0);
    ASSERT_EQ(run_tool({"new", students.string(), folder("second").string()}).exit_status, 0);
    std::set<std::string> tables;
    for (const char* batch : {"first", "second"}) {
        for (int number = 1; number <= 20; ++number) {
            const std::string name = (number < 10 ? "0" : "") + std::to_string(number) + ".json";
            // insert reports false for a table already in the set, so this catches a repeat within
            // one batch as well as between the two.
            EXPECT_TRUE(tables.insert(read_set(folder(batch) / name).key_table).second)
                << batch << "/" << name << " repeats a key table";
        }
    }
}

// The file names' width follows the count of sets: two digits up to 99
// sets, three from 100; the tool reads back what it made.
TEST_F(new_test, numbers_ninety_nine_and_a_hundred_sets_in_their_widths) {
    for (const std::size_t count : {99U, 100U}) {
        const fs::path batch = folder("class_of_" + std::to_string(count));
        ASSERT_EQ(run_tool({"new", roster_of(count).string(), batch.string()}).exit_status, 0);
        // The two files a batch holds besides its sets.
        std::set<std::string> expected{"roster.csv", "roster_id_column.txt"};
        for (std::size_t number = 1; number <= count; ++number) {
            const std::string digits = std::to_string(number);
            // Set 7 is 07.json among 99 sets and 007.json among 100. A number has no more digits
            // than the width, so the subtraction cannot go below zero.
            expected.insert(std::string((count < 100 ? 2 : 3) - digits.size(), '0') + digits +
                            ".json");
        }
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(batch)) {
            names.insert(entry.path().filename().string());
        }
        EXPECT_EQ(names, expected) << count << " sets";
        // A file with a header and no answers is enough: grading it still has to read the batch
        // that was just made.
        const run_result read_back =
            run_tool({"grade", batch.string(), roster("student_id,answer\n", "none.csv").string()});
        EXPECT_EQ(read_back.exit_status, 0) << read_back.errors;
    }
}

// Every password's stretch lies inside its table, and reaches its last
// position: with 60 positions for a 19-character password in a table of
// 78, 1000 sets all miss one about once in 10^7 runs.
TEST_F(new_test, draws_every_position_of_the_stretch_and_none_beyond) {
    std::string text = "student_id,password_length,key_table_length\n";
    for (std::size_t i = 0; i < 1000; ++i) {
        // The longest password in the shortest table leaves the fewest positions, 78 - 19 + 1 =
        // 60, so 1000 sets are enough to meet both ends.
        text += std::to_string(40000000 + i) + ",19,78\n";
    }
    const fs::path batch = folder("batch");
    ASSERT_EQ(run_tool({"new", roster(text).string(), batch.string()}).exit_status, 0);
    std::set<std::size_t> offsets;
    for (std::size_t number = 1; number <= 1000; ++number) {
        const std::string digits = std::to_string(number);
        const set_file set =
            read_set(batch / (std::string(4 - digits.size(), '0') + digits + ".json"));
        // The largest offset expected below is worked out from these two lengths, so the tool must
        // have kept to the roster's.
        ASSERT_EQ(set.key_table.size(), 78U);
        ASSERT_EQ(set.password_length, 19U);
        offsets.insert(set.key_offset);
    }
    // The set is sorted, so its first and last members are the smallest and the largest offset
    // drawn.
    EXPECT_EQ(*offsets.begin(), 0U);
    // A password at offset 59 covers positions 59 to 77, the table's last. An offset beyond 59
    // would become the largest and fail here as well.
    EXPECT_EQ(*offsets.rbegin(), 78U - 19U);
}

// Lengths left out of the roster are drawn alike: over 2000 students each
// password length is about as common as another (chi-square, 9 degrees of
// freedom, failing a fair draw once in a million runs). The batch's width
// of 4 digits names the files.
TEST_F(new_test, draws_missing_lengths_uniformly_and_numbers_in_the_batchs_width) {
    const std::size_t count = 2000;
    const run_result run = run_tool({"new", roster_of(count).string(), folder("large").string()});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    std::map<std::size_t, std::size_t> password_lengths;
    std::size_t longest_table = 0;
    // Starts above the longest table, and longest_table below the shortest, so the first set
    // replaces both.
    std::size_t shortest_table = 1000;
    for (std::size_t number = 1; number <= count; ++number) {
        std::string name = std::to_string(number);
        name = std::string(4 - name.size(), '0') + name + ".json";
        const set_file set = read_set(folder("large") / name);
        // Sets are numbered in the roster's order. ASSERT stops at the first mismatch, as one
        // shift would make each later set fail too.
        ASSERT_EQ(set.student_id, std::to_string(30000000 + number - 1)) << name;
        ++password_lengths[set.password_length];
        longest_table = std::max(longest_table, set.key_table.size());
        shortest_table = std::min(shortest_table, set.key_table.size());
    }
    double chi_square = 0;
    // 2000 students over ten lengths make 200 each. A length seen 230 times adds 30 * 30 / 200 =
    // 4.5 to the sum.
    const double expected = static_cast<double>(count) / 10;
    for (std::size_t length = 10; length <= 19; ++length) {
        // A length that was not drawn is entered here with a count of 0 and adds 200 to the sum,
        // far over the limit.
        const double seen = static_cast<double>(password_lengths[length]);
        chi_square += (seen - expected) * (seen - expected) / expected;
    }
    // The loop has entered all of 10 to 19 by now, so a larger size means that a length outside
    // them was drawn.
    EXPECT_EQ(password_lengths.size(), 10U);
    EXPECT_LT(chi_square, 46.0);
    // 2000 draws of 178 lengths miss an end about once in 40,000 runs.
    EXPECT_EQ(shortest_table, 78U);
    EXPECT_EQ(longest_table, 255U);
}

// DIR in the shapes a shell gives it: the batch lands where the user meant,
// and a symbolic link is refused and left as it was, with what it points to.
struct dir_case {
    // Becomes part of the test's name through PrintTo, so it has to be unique among the cases and
    // made of letters, digits and underscores.
    const char* name;
    // Runs before the tool and puts at DIR whatever the case needs to find there.
    std::function<void(const fs::path& dir)> prepare;
    std::string suffix; // typed after DIR
    bool made;
    std::set<std::string> left; // in the workspace afterwards

    friend void PrintTo(const dir_case& test, std::ostream* out) {
        *out << test.name;
    }
};

void link_to_an_empty_folder(const fs::path& dir) {
    fs::create_directory(dir.parent_path() / "elsewhere");
    // The target is relative and is resolved from the link's own folder, so it means the
    // "elsewhere" made just above, next to the link.
    fs::create_directory_symlink("elsewhere", dir);
}

// new_test already brings the googletest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class new_dir_test : public new_test, public testing::WithParamInterface<dir_case> {};

TEST_P(new_dir_test, is_taken_as_the_user_meant_it) {
    const fs::path dir = folder("batch");
    GetParam().prepare(dir);
    // symlink_status looks at the link itself, where status would follow it and report on the
    // folder behind it.
    const fs::file_status before = fs::symlink_status(dir);
    // Stays empty when DIR is no link; it is compared only in the refused cases, which all have
    // one.
    const fs::path pointed_to = fs::is_symlink(before) ? fs::read_symlink(dir) : fs::path();
    // Joined as text, so the slash reaches the tool just as typed. It matters for a link: with a
    // slash at the end, the system looks up the folder behind it, and the link could go unnoticed.
    const std::string given = dir.string() + GetParam().suffix;

    const run_result run = run_tool({"new", roster("student_id\n20240001\n").string(), given});
    if (GetParam().made) {
        EXPECT_EQ(run.exit_status, 0) << run.errors;
        // The message repeats DIR with its slash, while the build command in it names the folder
        // without one.
        EXPECT_EQ(run.output, made_in("1 parameter set", given, dir));
        // An empty folder that was there before must end up private too, not just one the tool
        // makes.
        EXPECT_EQ(fs::symlink_status(dir).permissions(), fs::perms::owner_all);
        EXPECT_EQ(read_set(dir / "01.json").student_id, "20240001");
    } else {
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.errors, "login_gate_batch: " + given +
                                  ": is a symbolic link; it was left as it is (give the folder "
                                  "itself)\n");
        // The link must still be there and point to the same place.
        EXPECT_EQ(fs::read_symlink(dir), pointed_to);
    }
    EXPECT_EQ(entries(), GetParam().left);
    // Only some cases make this folder; where it exists, nothing may have been written through the
    // link.
    if (fs::exists(path("elsewhere"))) {
        EXPECT_TRUE(fs::is_empty(path("elsewhere")));
    }
}

// For link_to_nothing, "batch" is among the names left because the link itself is listed, while
// "elsewhere" was not made at all.
INSTANTIATE_TEST_SUITE_P(
    shapes, new_dir_test,
    testing::Values(
        dir_case{"new_folder", [](const fs::path&) {}, "", true, {"batch", "roster.csv"}},
        dir_case{"trailing_slash", [](const fs::path&) {}, "/", true, {"batch", "roster.csv"}},
        dir_case{"empty_folder",
                 [](const fs::path& dir) { fs::create_directory(dir); },
                 "",
                 true,
                 {"batch", "roster.csv"}},
        dir_case{"link_to_an_empty_folder",
                 link_to_an_empty_folder,
                 "",
                 false,
                 {"batch", "elsewhere", "roster.csv"}},
        dir_case{"link_with_a_trailing_slash",
                 link_to_an_empty_folder,
                 "/",
                 false,
                 {"batch", "elsewhere", "roster.csv"}},
        dir_case{"link_to_nothing",
                 [](const fs::path& dir) { fs::create_directory_symlink("elsewhere", dir); },
                 "",
                 false,
                 {"batch", "roster.csv"}}),
    testing::PrintToStringParamName());

TEST_F(new_test, leaves_a_folder_that_is_not_empty_as_it_is) {
    const fs::path last_term = folder("last_term");
    ASSERT_EQ(run_tool({"new", roster_of(3).string(), last_term.string()}).exit_status, 0);
    // A file the tool did not make, which has to survive along with the sets.
    std::ofstream(last_term / "notes.txt") << "handed out in March\n";
    const auto before = folder_snapshot(last_term);

    // A larger class than the first, so that writing over the folder would change the sets or add
    // new ones.
    const run_result run = run_tool({"new", roster_of(5).string(), last_term.string()});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, "login_gate_batch: " + last_term.string() +
                              ": already exists and is not an empty folder; it was left as it is "
                              "(a new batch needs a folder of its own)\n");
    EXPECT_EQ(folder_snapshot(last_term), before);
}

TEST_F(new_test, a_failed_write_leaves_no_batch_and_nothing_beside) {
    const fs::path students = roster_of(3);
    // Taken once the roster is written, so the roster is in both lists and any difference comes
    // from the tool.
    const auto before = entries();
    child_process::setup small_files;
    // The roster takes 11 + 3 * 9 = 38 bytes and fits under the limit, so the first file too large
    // to write is a set, and the message must name 01.json.
    small_files.file_size_limit = 100; // a set is larger
    const run_result run =
        run_tool({"new", students.string(), folder("batch").string()}, small_files);
    EXPECT_EQ(run.exit_status, 1);
    // One line break means one line: the failure is reported once, not again for each set.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_NE(run.errors.find("01.json"), std::string::npos) << run.errors;
    EXPECT_EQ(entries(), before);
}

// Stopped while it writes, it leaves either no batch or a whole one, and no
// half-made folder beside it.
TEST_F(new_test, an_interrupt_leaves_no_batch_or_a_whole_one) {
    // Enough sets that the signal has a good chance of arriving while they are being written.
    const fs::path students = roster_of(4000);
    const auto before = entries();
    // Started without waiting for its end, since the signal has to be sent while it runs.
    child_process run(tool_command({"new", students.string(), folder("batch").string()}));
    // The batch is built in a hidden folder beside its target, with a name that starts with
    // ".batch."; a file inside it shows that writing has begun.
    const auto staging_has_a_file = [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(students.parent_path())) {
            if (entry.path().filename().string().rfind(".batch.", 0) == 0 &&
                !fs::is_empty(entry.path())) {
                return true;
            }
        }
        return false;
    };
    // Waits up to 10000 times 100 microseconds, a second or a little more, and stops early if the
    // finished batch appears first. Running out of tries is no failure: the signal is sent anyway,
    // and either outcome is checked below.
    for (int tries = 0; tries < 10000 && !staging_has_a_file() && !fs::exists(folder("batch"));
         ++tries) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    run.send_signal(SIGINT);
    ASSERT_TRUE(run.ends_within(ends_promptly));
    // The batch was finished before the signal could stop it, so it must be complete.
    if (run.exit_status() == 0) {
        EXPECT_TRUE(fs::exists(folder("batch") / "4000.json"));
        // 4000 sets, the roster and roster_id_column.txt.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder("batch")), {}), 4002);
    } else {
        // 128 plus 2, the number of SIGINT, as a shell reports a program ended by that signal.
        EXPECT_EQ(run.exit_status(), 130);
        EXPECT_EQ(run.errors(), "login_gate_batch: stopped by a signal; nothing was made\n");
        EXPECT_EQ(entries(), before);
    }
}

struct refusal_case {
    const char* name;
    const char* roster; // nullptr: no such file
    // The part after the file's name; the test adds the tool's name, the path and the line's end.
    const char* message;

    friend void PrintTo(const refusal_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class new_refuses_test : public new_test, public testing::WithParamInterface<refusal_case> {};

TEST_P(new_refuses_test, a_roster_in_one_line_naming_the_file_and_makes_nothing) {
    // A case without a roster gets a path at which nothing was written.
    const fs::path file =
        GetParam().roster != nullptr ? roster(GetParam().roster) : folder("missing.csv");
    const run_result run = run_tool({"new", file.string(), folder("batch").string()});
    EXPECT_EQ(run.exit_status, 1);
    // Compares all of standard error, so a second line or a missing file name would fail.
    EXPECT_EQ(run.errors, "login_gate_batch: " + file.string() + ": " + GetParam().message + "\n");
    EXPECT_FALSE(fs::exists(folder("batch")));
}

INSTANTIATE_TEST_SUITE_P(
    rosters, new_refuses_test,
    testing::Values(refusal_case{"missing", nullptr, "cannot be read: No such file or directory"},
                    refusal_case{"short_id", "student_id\n0012345\n",
                                 "line 2: student_id: 0012345 has 7 digits, not 8; a spreadsheet "
                                 "may have dropped its leading zeros (format the column as text "
                                 "and export again); if another column holds the student IDs, "
                                 "name it with --id-column"},
                    refusal_case{"repeated_id", "student_id,name\n20240001,A\n20240001,B\n",
                                 "line 3: student_id: 20240001 is already on line 2; each student "
                                 "needs a line of their own"}),
    testing::PrintToStringParamName());

} // namespace
