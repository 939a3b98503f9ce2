// Class lists in the shapes learning-management systems and spreadsheets
// export them, read as a batch's roster: taken, or refused naming the line.
#include "batch/roster.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

struct expected_student {
    std::string student_id;
    std::size_t line;
    std::optional<std::size_t> password_length = std::nullopt;
    std::optional<std::size_t> key_table_length = std::nullopt;

    // Compares field by field against the reader's own type, so a case need not build a student.
    // An absent length equals only an absent one: a length read where the case gave none is a
    // mismatch.
    bool operator==(const student& actual) const {
        return student_id == actual.student_id && line == actual.line &&
               password_length == actual.password_length &&
               key_table_length == actual.key_table_length;
    }
};

// One table and what must come of it, either students or a refusal. The cases fill it by position,
// so a case that needs a later member must write out those before it: "other_id_column" passes ""
// as its refusal to reach id_column.
struct roster_case {
    const char* name;
    std::string text;
    // In the order of the file's rows, because the test compares by index.
    std::vector<expected_student> students; // empty when refused
    // The whole message, with its "line N: " where the refusal names a line. Any text here sends
    // the case down the refusal path, where students and rows_without_id are not looked at.
    std::string refusal = "";
    std::string id_column = "student_id";
    // Rows that hold something but have an empty ID cell. Blank lines and rows of empty cells are
    // not counted: of ",Ann", " , " and ",Cy", two count.
    std::size_t rows_without_id = 0;

    // GoogleTest finds this by argument lookup, and PrintToStringParamName makes the test's name
    // from what it prints. A case's name must therefore be unique in the suite and hold letters,
    // digits and underscores alone.
    friend void PrintTo(const roster_case& test, std::ostream* out) {
        *out << test.name;
    }
};

class roster_test : public testing::TestWithParam<roster_case> {};

TEST_P(roster_test, is_read_or_refused) {
    const roster_case& test = GetParam();
    if (!test.refusal.empty()) {
        try {
            read_roster(test.text, test.id_column);
            // Reached when read_roster returns instead of throwing. The failure is not fatal, so
            // the code runs on to the return below and never compares students.
            ADD_FAILURE() << "was accepted";
        } catch (const roster_error& error) {
            // The refusal is a std::string, so this compares the text and not pointers. Another
            // type of exception passes this handler by and GoogleTest reports it as a failure.
            EXPECT_EQ(error.what(), test.refusal);
        }
        return;
    }
    const roster read = read_roster(test.text, test.id_column);
    const std::vector<student>& students = read.students;
    EXPECT_EQ(read.rows_without_id, test.rows_without_id);
    // Fatal on purpose: the loop below indexes both vectors by the same i, and with a student too
    // many it would read past the end of the expected ones.
    ASSERT_EQ(students.size(), test.students.size());
    for (std::size_t i = 0; i < students.size(); ++i) {
        // EXPECT_TRUE cannot show the two sides, so the message names the student that was read
        // and its line.
        EXPECT_TRUE(test.students[i] == students[i])
            << "student " << i << ": " << students[i].student_id << " on line " << students[i].line;
    }
}

// The byte-order mark in UTF-8. As a std::string it can be joined with + to the literal that
// follows it in a case.
const std::string bom = "\xEF\xBB\xBF";

// `text` as a file in UTF-16 with its byte-order mark.
std::string utf16(std::u16string_view text, bool big_endian) {
    // The mark is U+FEFF in the byte order of the text after it: FE FF for big-endian, FF FE for
    // little-endian.
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        // Splits the unit by value, so the result does not depend on the byte order of the machine
        // running the test. For 's', 0x0073, high is 00 and low is 73, written 00 73 big-endian
        // and 73 00 little-endian.
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // The braces build a string of exactly two characters, so the zero byte that is half of
        // every ASCII letter here is kept and does not end the string.
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    shapes, roster_test,
    testing::Values(
        roster_case{
            "ids_only", "student_id\n20240001\n00012345\n", {{"20240001", 2}, {"00012345", 3}}},
        roster_case{"byte_order_mark_and_cr_lf",
                    bom + "student_id,name\r\n20240001,Ann\r\n20240002,Bob\r\n",
                    {{"20240001", 2}, {"20240002", 3}}},
        roster_case{"quoted_commas_quotes_and_line_breaks",
                    "name,student_id,email\n"
                    "\"Doe, Jane\",20240001,\"jane@example.org\"\n"
                    "\"Said \"\"Al\"\"\r\nSmith\",\"20240002\",al@example.org\n"
                    "Bo,20240003,bo@example.org\n",
                    {{"20240001", 2}, {"20240002", 3}, {"20240003", 5}}},
        roster_case{
            "other_id_column", "Name,Matrikel\nAnn,20240001\n", {{"20240001", 2}}, "", "Matrikel"},
        roster_case{"lengths_given_or_left_empty",
                    "student_id,password_length,key_table_length\n"
                    "20240001,10,78\n20240002,,\n20240003,19,\n20240004,,255\n",
                    {{"20240001", 2, 10, 78},
                     {"20240002", 3},
                     {"20240003", 4, 19},
                     {"20240004", 5, std::nullopt, 255}}},
        roster_case{"blank_lines_and_rows_of_empty_cells",
                    "student_id,name\n\n20240001,Ann\n\r\n,\n , \n",
                    {{"20240001", 3}}},
        roster_case{"cr_line_ends_and_no_last_line_end",
                    "student_id\r20240001\r20240002",
                    {{"20240001", 2}, {"20240002", 3}}},
        roster_case{"spaces_around_fields_and_headers",
                    " student_id ,name\n 20240001 ,Ann\n",
                    {{"20240001", 2}}},
        roster_case{"id_that_lost_its_leading_zeros",
                    "student_id\n20240001\n12345\n",
                    {},
                    "line 3: student_id: 12345 has 5 digits, not 8; a spreadsheet may have "
                    "dropped its leading zeros (format the column as text and export again); if "
                    "another column holds the student IDs, name it with --id-column"},
        roster_case{"id_with_a_letter",
                    "student_id\n2024000A\n",
                    {},
                    "line 2: student_id: must be exactly 8 decimal digits; if another column "
                    "holds the student IDs, name it with --id-column"},
        roster_case{"id_too_long",
                    "student_id\n202400011\n",
                    {},
                    "line 2: student_id: must be exactly 8 decimal digits; if another column "
                    "holds the student IDs, name it with --id-column"},
        roster_case{"rows_without_an_id_skipped_and_counted",
                    "student_id,name\n,Ann\n20240001,Bo\n , \n,Cy\n",
                    {{"20240001", 3}},
                    "",
                    "student_id",
                    2},
        roster_case{"repeated_id",
                    "student_id\n20240001\n20240002\n20240001\n",
                    {},
                    "line 4: student_id: 20240001 is already on line 2; each student needs a "
                    "line of their own"},
        roster_case{"row_with_a_field_too_many",
                    "student_id,name\n20240001,Ann\n20240002,Bo,b\n",
                    {},
                    "line 3: has 3 fields, but the header has 2"},
        roster_case{"row_with_a_field_too_few",
                    "student_id,name\n20240001\n",
                    {},
                    "line 2: has 1 field, but the header has 2"},
        roster_case{"no_id_column",
                    "Name,ID\nAnn,20240001\n",
                    {},
                    "line 1: student_id: no column has this header (the headers are Name, ID); "
                    "name the column with --id-column"},
        roster_case{"id_column_twice",
                    "student_id,student_id\n20240001,20240001\n",
                    {},
                    "line 1: student_id: heads two columns; a column needs a name of its own"},
        roster_case{"quote_never_closed",
                    "student_id,name\n20240001,\"Ann\n20240002,Bo\n",
                    {},
                    "line 2: a quoted field is not closed"},
        roster_case{"text_after_a_closing_quote",
                    "student_id,name\n20240001,\"Ann\"e\n",
                    {},
                    "line 2: a quoted field must end at its closing quote"},
        roster_case{"password_length_out_of_range",
                    "student_id,password_length\n20240001,20\n",
                    {},
                    "line 2: password_length: must be empty or a whole number from 10 to 19"},
        roster_case{"key_table_length_out_of_range",
                    "student_id,key_table_length\n20240001,77\n",
                    {},
                    "line 2: key_table_length: must be empty or a whole number from 78 to 255"},
        roster_case{"length_beyond_any_integer",
                    "student_id,key_table_length\n20240001,99999999999999999999999\n",
                    {},
                    "line 2: key_table_length: must be empty or a whole number from 78 to 255"},
        roster_case{"empty_file",
                    "",
                    {},
                    "is empty; a roster starts with a header row naming its columns, one of them "
                    "student_id"},
        roster_case{"byte_order_mark_only",
                    bom,
                    {},
                    "is empty; a roster starts with a header row naming its columns, one of them "
                    "student_id"},
        roster_case{"header_only",
                    "student_id,name\r\n",
                    {},
                    "names no student: no row has a student ID in student_id"},
        roster_case{
            "header_case_and_blanks", "Name, Student_ID \nAnn,20240001\n", {{"20240001", 2}}},
        roster_case{"semicolons_from_a_european_spreadsheet",
                    bom + "Name;student_id;email\r\n\"Doe; Jane\";00012345;j@example.org\r\n",
                    {{"00012345", 2}}},
        roster_case{"tabs", "name\tstudent_id\nDoe, Jane\t20240001\n", {{"20240001", 2}}},
        roster_case{"utf16_little_endian_as_unicode_text",
                    utf16(u"student_id\tname\r\n20240001\tM\u00fcller\r\n", false),
                    {{"20240001", 2}}},
        roster_case{"utf16_big_endian", utf16(u"student_id\n20240001\n", true), {{"20240001", 2}}},
        roster_case{"canvas_gradebook_with_points_possible_and_a_test_student",
                    "Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (12)\n"
                    "    Points Possible,,,,,10.00\n"
                    "\"Student, Test\",99,,,Section A,0.00\n"
                    "\"Doe, Jane\",23,20240001,jdoe,Section A,8.00\n",
                    {{"20240001", 4}},
                    "",
                    "SIS User ID",
                    2},
        roster_case{"canvas_internal_id_column_picked",
                    "Student,ID,SIS User ID\n\"Doe, Jane\",23456,20240001\n",
                    {},
                    "line 2: ID: 23456 has 5 digits, not 8; a spreadsheet may have dropped its "
                    "leading zeros (format the column as text and export again); if another "
                    "column holds the student IDs, name it with --id-column",
                    "ID"},
        roster_case{"moodle_participants",
                    "First name,Last name,ID number,Email address\n"
                    "Jane,Doe,20240001,jane@example.org\n",
                    {{"20240001", 2}},
                    "",
                    "ID number"}),
    testing::PrintToStringParamName());

} // namespace
