// A term as a Canvas course runs it: the gradebook exported as it is (a
// byte-order mark, CR LF, a Points Possible row, a test student without an
// ID), a batch made from it, bundled, and the answers graded; what the tool
// writes goes back to the learning-management system under its own ID
// header, in the class list's own style.
#include "files/csv.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the batch tool over class lists shaped like a Canvas gradebook, a Moodle export and a
// UTF-16 text file, and compares what it writes with expected text byte for byte. Each test makes
// a batch with `new`, then passes answers to `grade`; passwords and access codes are drawn at
// random, so the expected text takes them from the batch's own files. `new` leaves no
// access_codes.csv, so bundling or `mapping` has to run before a test reads the codes. The Canvas
// test goes through the real bundling script, the UTF-16 test through `mapping`, and the Moodle
// test needs no codes.
const fs::path project = fs::path(LOGIN_GATE_TOOL_TESTS_DIR).parent_path().parent_path();
// The mark in UTF-8. Output made from a list that began with it must begin with it too, and the
// Moodle list, which has none, must get none back.
const std::string bom = "\xEF\xBB\xBF";

class lms_round_trip_test : public tool_workspace {
  protected:
    // The batch bundled by the bundling script, with stand-in programs:
    // bundling only copies them.
    void bundle(const fs::path& batch) const {
        for (const char* system : {"linux", "windows", "arm64"}) {
            fs::create_directory(path(system));
        }
        // One line a set, its number and then its student's ID: for the Canvas class below, "01
        // 00012345" and "02 20270002".
        std::string sets;
        // Fits a batch of two sets, whose files are numbered with two digits; a third set would
        // get no program here.
        for (const char* number : {"01", "02"}) {
            const std::string program = std::string("login_gate_") + number;
            sets += std::string(number) + " " +
                    read_set(batch / (std::string(number) + ".json")).student_id + "\n";
            write("linux/" + program, "linux\n");
            write("windows/" + program + ".exe", "windows\n");
            write("arm64/" + program, "arm64\n");
        }
        // CMake's script mode sees the definitions that stand before -P, so the script's path
        // comes last. The script and the note template are the project's own, found two folders
        // above the tests' directory.
        const run_result run = run_with_input(
            {LOGIN_GATE_CMAKE, "-D", "BATCH=" + write("batch.txt", sets).string(), "-D",
             "LINUX_BIN_DIR=" + path("linux").string(), "-D",
             "WINDOWS_BIN_DIR=" + path("windows").string(), "-D",
             "ARM64_BIN_DIR=" + path("arm64").string(), "-D",
             "BUNDLES_DIR=" + (batch / "bundles").string(), "-D",
             "NOTE_TEMPLATE=" + (project / "bundle" / "note.txt.in").string(), "-D",
             "TOOL=" + std::string(LOGIN_GATE_BATCH_TOOL), "-D", "PARAMS_DIR=" + batch.string(),
             "-P", (project / "bundle" / "make_bundles.cmake").string()},
            "");
        // ASSERT_EQ returns without a value when it fails, which is why this helper returns void;
        // the return leaves the helper, not the test that called it.
        ASSERT_EQ(run.exit_status, 0) << run.errors;
    }
};

// One gradebook goes through `new`, bundling and three runs of `grade`: the full table, the
// assignment's own column, and that column with other points.
TEST_F(lms_round_trip_test, goes_back_under_the_lmss_own_header_and_style) {
    // Two of the four rows below the header have no SIS User ID. Jane's ID starts with zeros,
    // which reading it as a number would lose, and the last student's grade cell is empty.
    const fs::path gradebook =
        write("gradebook.csv",
              bom + "Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (12)\r\n"
                    "    Points Possible,,,,,10.00\r\n"
                    "\"Student, Test\",99,,,Section A,0.00\r\n"
                    "\"Doe, Jane\",23,00012345,jdoe,Section A,8.00\r\n"
                    "\"M\xC3\xBCller, J\xC3\xB6rg\",24,20270002,jmueller,Section A,\r\n");
    const fs::path batch = path("batch");
    // The column is asked for in lower case and must still match the header "SIS User ID".
    const run_result made =
        run_tool({"new", "--id-column", "sis user id", gradebook.string(), batch.string()});
    ASSERT_EQ(made.exit_status, 0) << made.errors;
    // Skipping rows is no failure: the status stays 0 and the note goes to standard error, naming
    // the column as it was typed.
    EXPECT_EQ(made.errors, "skipped 2 rows of " + gradebook.string() +
                               " without a student ID in sis user id (such as a Points Possible "
                               "row or a test student)\n");

    // Has to come before the codes are read, and it also writes the bundles/students.csv compared
    // below.
    bundle(batch);
    // The codes drawn for the two, as the batch keeps them.
    const std::vector<csv_record> codes = read_csv_table(read_file(batch / "access_codes.csv"));
    // The header and two students; the indexes 1 and 2 used below depend on it.
    ASSERT_EQ(codes.size(), 3u);
    // The ID column moves to the front, the others keep their order, and the two new columns go to
    // the end. The skipped rows are gone, while the CR LF line ends and the quotes around names
    // with a comma stay.
    EXPECT_EQ(read_file(batch / "bundles" / "students.csv"),
              bom +
                  "SIS User ID,Student,ID,SIS Login ID,Section,Lab 1 (12),bundle,access_code\r\n"
                  "00012345,\"Doe, Jane\",23,jdoe,Section A,8.00,login_gate_01_00012345.zip," +
                  codes[1].fields[1] +
                  "\r\n"
                  "20270002,\"M\xC3\xBCller, J\xC3\xB6rg\",24,jmueller,Section A,,"
                  "login_gate_02_20270002.zip," +
                  codes[2].fields[1] + "\r\n");
    // The comparison above took the codes by position; this ties each position to its student.
    EXPECT_EQ(codes[1].fields[0], "00012345");
    EXPECT_EQ(codes[2].fields[0], "20270002");

    // A quiz export: its own header's case, and a row of no student.
    const fs::path answers = write("answers.csv", "name,sis user id,Answer\n"
                                                  "Jane Doe,00012345," +
                                                      read_set(batch / "01.json").password() +
                                                      "\n"
                                                      "Points Possible,,1\n");
    const run_result graded =
        run_tool({"grade", "--per-student", batch.string(), answers.string()});
    ASSERT_EQ(graded.exit_status, 0) << graded.errors;
    // Jane's password makes the 1 correct and the student missing from the answers makes the 1 no
    // answer. The Points Possible row is in neither count. The column has the class list's
    // spelling here, not the lower case of the answers file.
    EXPECT_EQ(graded.errors, "skipped 1 row of " + answers.string() +
                                 " without a student ID in SIS User ID (such as a Points Possible "
                                 "row or a test student)\n1 correct, 0 wrong, 0 another student's "
                                 "password, 0 not in batch, 1 no answer; 0 students handed in "
                                 "another student's password\n");
    // The answers file has plain line feeds and no mark, yet the table follows the class list.
    // Jane's row ends in one answer and one point, the other in none and 0.
    EXPECT_EQ(graded.output,
              bom + "SIS User ID,Student,ID,SIS Login ID,Section,Lab 1 (12),set,result,owner_set,"
                    "shared_password_of,answers,points\r\n"
                    "00012345,\"Doe, Jane\",23,jdoe,Section A,8.00,01,correct,,,1,1\r\n"
                    "20270002,\"M\xC3\xBCller, J\xC3\xB6rg\",24,jmueller,Section A,,02,no "
                    "answer,,,0,0\r\n");

    // Into the assignment's own column, with only the columns Canvas
    // matches students by, scaled to its Points Possible.
    const run_result imported = run_tool(
        {"grade", "--per-student", "--lms-column", "Lab 1 (12)", batch.string(), answers.string()});
    ASSERT_EQ(imported.exit_status, 0) << imported.errors;
    // Here the columns stand in the gradebook's order again, with Student first. The 10 comes from
    // the Points Possible row, which was skipped as a student but still gives the scale; it
    // replaces Jane's old 8.00, and the empty cell becomes 0.
    EXPECT_EQ(imported.output, bom + "Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (12)\r\n"
                                     "\"Doe, Jane\",23,00012345,jdoe,Section A,10\r\n"
                                     "\"M\xC3\xBCller, J\xC3\xB6rg\",24,20270002,jmueller,"
                                     "Section A,0\r\n");

    // The assignment's points as the instructor gives them, over the list's.
    const run_result overridden =
        run_tool({"grade", "--per-student", "--lms-column", "Lab 1 (12)", "--points-possible", "4",
                  batch.string(), answers.string()});
    ASSERT_EQ(overridden.exit_status, 0) << overridden.errors;
    // A correct answer now gets 4 instead of the list's 10; no answer stays at 0.
    EXPECT_EQ(overridden.output, bom + "Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (12)\r\n"
                                       "\"Doe, Jane\",23,00012345,jdoe,Section A,4\r\n"
                                       "\"M\xC3\xBCller, J\xC3\xB6rg\",24,20270002,jmueller,"
                                       "Section A,0\r\n");
}

TEST_F(lms_round_trip_test, goes_into_a_moodle_grade_column_by_its_id_number) {
    // The dash in the grade column is a cell the tool must replace, not keep.
    const fs::path export_file =
        write("moodle.csv", "First name,Surname,ID number,Email address,Assignment: Lab 1 (Real)\n"
                            "Jane,Doe,20270001,jdoe@example.edu,-\n"
                            "Jo,Roe,20270002,jroe@example.edu,-\n");
    const fs::path batch = path("batch");
    ASSERT_EQ(run_tool({"new", "--id-column", "ID number", export_file.string(), batch.string()})
                  .exit_status,
              0);
    // The second student alone answers, with the password of the second set, so 20270001 gets 0 in
    // each case below.
    const fs::path answers =
        write("answers.csv",
              "ID number,answer\n20270002," + read_set(batch / "02.json").password() + "\n");
    const struct {
        std::vector<std::string> points_possible;
        std::string correct_gets;
    } cases[] = {
        {{}, "1"}, // Moodle's export has no Points Possible row: from 0 to 1
        {{"--points-possible", "10"}, "10"},
        {{"--points-possible", "2.5"}, "2.5"},
        {{"--points-possible", "12.50"}, "12.5"},
    };
    for (const auto& each : cases) {
        std::vector<std::string> arguments{"grade", "--per-student", "--lms-column",
                                           "Assignment: Lab 1 (Real)"};
        // The first case inserts nothing here, so it runs without the option and shows the
        // default.
        arguments.insert(arguments.end(), each.points_possible.begin(), each.points_possible.end());
        arguments.insert(arguments.end(), {batch.string(), answers.string()});
        const run_result imported = run_tool(arguments);
        ASSERT_EQ(imported.exit_status, 0) << imported.errors;
        // Just the ID and the grade column go out, with line feeds as in the export. A zero at the
        // end of the points is dropped: 12.50 gives 12.5.
        EXPECT_EQ(imported.output, "ID number,Assignment: Lab 1 (Real)\n20270001,0\n20270002," +
                                       each.correct_gets + "\n");
    }
    // A sign, an exponent, an empty value, or a point without digits on both sides is refused with
    // status 2, as a wrong command line.
    for (const char* refused : {"ten", "-1", "1.", ".5", "1e3", ""}) {
        EXPECT_EQ(run_tool({"grade", "--per-student", "--lms-column", "Assignment: Lab 1 (Real)",
                            "--points-possible", refused, batch.string(), answers.string()})
                      .exit_status,
                  2)
            << refused;
    }
}

// `text`, ASCII and U+00FC alone, in UTF-16 with its byte-order mark.
std::string utf16_of(const std::string& text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (std::size_t at = 0; at < text.size(); ++at) {
        char unit = text[at];
        // compare stops at the end of the text, so asking for two bytes at the last character is
        // allowed.
        if (text.compare(at, 2, "\xC3\xBC") == 0) { // \u00fc in UTF-8
            unit = '\xFC';
            // Two bytes of UTF-8 become one unit, so the second must not be converted again.
            ++at;
        }
        // "a" becomes 00 61 in big-endian order and 61 00 in little-endian. The braces build the
        // string from two characters, so the zero byte counts as one of them and does not end the
        // string.
        bytes += big_endian ? std::string{'\0', unit} : std::string{unit, '\0'};
    }
    return bytes;
}

// A class list saved as "Unicode text" (UTF-16, tabs) comes back in UTF-16,
// the same way round, with its byte-order mark: the batch's copy of it byte
// for byte, and what mapping, grade and add write in the same encoding.
TEST_F(lms_round_trip_test, a_utf16_class_list_comes_back_in_utf16) {
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
        // Both rounds share one workspace, so each needs file and folder names of its own.
        const std::string name = big_endian ? "be" : "le";
        const std::string list = utf16_of("student_id\tname\r\n20270001\tM\xC3\xBCller\r\n"
                                          "20270002\tRoe\r\n",
                                          big_endian);
        const fs::path batch = path("batch_" + name);
        ASSERT_EQ(
            run_tool({"new", write(name + ".txt", list).string(), batch.string()}).exit_status, 0);
        EXPECT_EQ(read_file(batch / "roster.csv"), list) << "a copy";
        const run_result mapped = run_tool({"mapping", batch.string(), "-"});
        EXPECT_EQ(mapped.exit_status, 0) << mapped.errors;
        // The codes mapping drew, as the batch keeps them.
        const std::vector<csv_record> codes = read_csv_table(read_file(batch / "access_codes.csv"));
        ASSERT_EQ(codes.size(), 3u);
        EXPECT_EQ(mapped.output, utf16_of("student_id\tname\tbundle\taccess_code\r\n"
                                          "20270001\tM\xC3\xBCller\tlogin_gate_01_20270001.zip\t" +
                                              codes[1].fields[1] +
                                              "\r\n20270002\tRoe\tlogin_gate_02_20270002.zip\t" +
                                              codes[2].fields[1] + "\r\n",
                                          big_endian));

        // The answers are plain ASCII with commas; the graded table must follow the class list's
        // encoding and tabs all the same.
        const fs::path answers = write(name + "_answers.csv", "student_id,answer\n20270001,x\n");
        const run_result graded =
            run_tool({"grade", "--per-student", batch.string(), answers.string()});
        EXPECT_EQ(graded.exit_status, 0) << graded.errors;
        // The answer "x" is wrong but still counts as one answer, with 0 points.
        EXPECT_EQ(graded.output,
                  utf16_of("student_id\tname\tset\tresult\towner_set\tshared_password_of\t"
                           "answers\tpoints\r\n20270001\tM\xC3\xBCller\t01\twrong\t\t\t1\t0\r\n"
                           "20270002\tRoe\t02\tno answer\t\t\t0\t0\r\n",
                           big_endian));

        const std::string grown = utf16_of("student_id\tname\r\n20270003\tNew\r\n", big_endian);
        ASSERT_EQ(run_tool({"add", write(name + "_more.txt", grown).string(), batch.string()})
                      .exit_status,
                  0);
        // The added file has a mark and a header of its own, and neither may turn up in the middle
        // of the copy: the expected text is built without the header, and substr(2) cuts the two
        // bytes of the mark.
        EXPECT_EQ(read_file(batch / "roster.csv"),
                  list + utf16_of("20270003\tNew\r\n", big_endian).substr(2))
            << "a row added in the copy's own encoding";
    }
}

} // namespace
