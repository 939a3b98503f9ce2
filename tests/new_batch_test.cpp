// The instructor's batch maker, run as a process on rosters written by the test.
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so a set that was not written fails the search that
// follows rather than throwing.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command is started with execv, which does not search PATH, so the fallback name is looked up
// in the current directory.
std::string tool_path() {
    const char* path = std::getenv("LOGIN_GATE_NEW_BATCH");
    return path != nullptr ? path : "login_gate_new_batch";
}

// Gives each test an empty folder, cleared before and after. The process ID in its name keeps test
// processes running side by side apart.
class NewBatch : public testing::Test {
  protected:
    NewBatch()
        : dir_(fs::temp_directory_path() / ("login_gate_new_batch_" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~NewBatch() override {
        fs::remove_all(dir_);
    }

    fs::path roster(const std::string& text) {
        const fs::path file = dir_ / "roster.csv";
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the tool runs. A second call replaces the first roster.
        std::ofstream(file) << text;
        return file;
    }
    // Only names the path and creates nothing, so a test can tell whether the tool made the
    // folder.
    fs::path folder(const std::string& name) const {
        return dir_ / name;
    }
    static run_result make_batch(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{tool_path()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_with_input(command, "");
    }

    // The first two students sit on the limits: 10 and 78 are the lowest lengths accepted, 19 and
    // 255 the highest. The comment, the blank line and the spaces around 19 must not matter,
    // leaving three sets.
    static constexpr const char* three_students = "# student_id,password_length,key_table_length\n"
                                                  "20240001,10,78\n"
                                                  "00012345, 19 , 255\n"
                                                  "\n"
                                                  "20240003,15,100\n";

  private:
    fs::path dir_;
};

TEST_F(NewBatch, WritesOneSetPerStudentInRosterOrder) {
    const run_result run = make_batch({roster(three_students), folder("params"), "seed"});
    ASSERT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, "wrote 3 parameter sets to " + folder("params").string() + "\n");
    EXPECT_NE(read_file(folder("params") / "01.json").find("\"student_id\": \"20240001\""),
              std::string::npos);
    // The leading zeros must survive, so the ID has to come through as text, not as a number.
    EXPECT_NE(read_file(folder("params") / "02.json").find("\"student_id\": \"00012345\""),
              std::string::npos);
    EXPECT_NE(read_file(folder("params") / "03.json").find("\"password_length\": 15"),
              std::string::npos);
}

TEST_F(NewBatch, TheSameSeedMakesTheSameBatchAndNoSeedAFreshOne) {
    const fs::path students = roster(three_students);
    // Runs the tool with one seed or none and returns the second student's set. The folder differs
    // each time, so equal results also show that its name does not affect the set.
    const auto set_made_with = [&](const std::string& name, const std::vector<std::string>& seed) {
        std::vector<std::string> arguments{students.string(), folder(name).string()};
        arguments.insert(arguments.end(), seed.begin(), seed.end());
        EXPECT_EQ(make_batch(arguments).exit_status, 0);
        return read_file(folder(name) / "02.json");
    };
    const std::string seeded = set_made_with("seeded", {"term 2027"});
    EXPECT_EQ(set_made_with("same_seed", {"term 2027"}), seeded);
    EXPECT_NE(set_made_with("other_seed", {"term 2028"}), seeded);
    EXPECT_NE(set_made_with("unseeded", {}), set_made_with("unseeded_again", {}));
}

TEST_F(NewBatch, ReplacesTheSetsOfAnEarlierLargerBatchOnly) {
    ASSERT_EQ(make_batch({roster(three_students), folder("params")}).exit_status, 0);
    std::ofstream(folder("params") / "notes.txt") << "kept\n";
    // This roster has one student, so 01.json is written again, while 02.json and 03.json are left
    // from the first run and must go.
    ASSERT_EQ(make_batch({roster("20240009,12,90\n"), folder("params")}).exit_status, 0);
    EXPECT_TRUE(fs::exists(folder("params") / "01.json"));
    EXPECT_FALSE(fs::exists(folder("params") / "02.json"));
    EXPECT_FALSE(fs::exists(folder("params") / "03.json"));
    EXPECT_TRUE(fs::exists(folder("params") / "notes.txt"));
}

struct refusal_case {
    const char* name;
    const char* roster;
    const char* message;

    // PrintToStringParamName makes the test's name from this text, so each name may hold only
    // letters, digits and underscores.
    friend void PrintTo(const refusal_case& test, std::ostream* out) {
        *out << test.name;
    }
};

// NewBatch already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NewBatchRefuses : public NewBatch, public testing::WithParamInterface<refusal_case> {};

TEST_P(NewBatchRefuses, ABadRosterAndWritesNothing) {
    const run_result run = make_batch({roster(GetParam().roster), folder("params")});
    EXPECT_EQ(run.exit_status, 1);
    // A substring search, so the table can leave out the end of a message.
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(folder("params")));
}

// The bad lengths lie one step outside the limits: 9 and 20 around 10 to 19, 77 and 256 around 78
// to 255. The huge number does not fit in 64 bits. The repeated student has different lengths, so
// the ID alone must make it a duplicate.
INSTANTIATE_TEST_SUITE_P(
    Rosters, NewBatchRefuses,
    testing::Values(
        refusal_case{"duplicate_student", "20240001,12,100\n20240002,12,100\n20240001,13,90\n",
                     "line 3: student ID 20240001 is already on line 1"},
        refusal_case{"short_password", "20240001,9,100\n",
                     "line 1: password length must be a whole number from 10 to 19, not '9'"},
        refusal_case{"long_password", "20240001,20,100\n",
                     "line 1: password length must be a whole number from 10 to 19, not '20'"},
        refusal_case{"short_key_table", "20240001,12,77\n",
                     "line 1: key table length must be a whole number from 78 to 255"},
        refusal_case{"long_key_table", "20240001,12,256\n",
                     "line 1: key table length must be a whole number from 78 to 255"},
        refusal_case{"huge_number", "20240001,12,99999999999999999999\n",
                     "line 1: key table length must be a whole number from 78 to 255"},
        refusal_case{"short_student_id", "2024001,12,100\n",
                     "line 1: student ID must be 8 decimal digits, not '2024001'"},
        refusal_case{"missing_field", "20240001,12\n",
                     "line 1: expected student_id,password_length,key_table_length"},
        refusal_case{"no_students", "# nobody yet\n", "the roster names no student"}),
    testing::PrintToStringParamName());

} // namespace
