// The CSV that people open: no piece of a cell that a spreadsheet of any
// locale may cut it into is run as a formula, and the value stays readable.
#include "files/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Whether `line`, cut at every `at` as a spreadsheet splitting there would,
// has a piece that starts, after spaces and double quotes, a formula.
bool runs_a_formula_split_at(const std::string& line, char at) {
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t end =
            std::min(line.find_first_of(std::string{at, '\r', '\n'}, start), line.size());
        const std::string piece = line.substr(start, end - start);
        const std::size_t first = piece.find_first_not_of(" \"");
        if (first != std::string::npos &&
            std::string_view("=+-@\t\r").find(piece[first]) != std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Each piece that starts with a formula character, after spaces and
// quotes, gets a ' before that character; a field with a separator, a quote
// or a line break is quoted, its quotes doubled.
TEST(spreadsheet_line_test, writes_no_piece_that_a_spreadsheet_would_run) {
    const struct {
        std::string field;
        std::string written; // the cell, in a comma-separated table
    } cases[] = {
        {"=1+1", "'=1+1"},
        {"x;=1+1", "\"x;'=1+1\""},
        {"x, =1", "\"x, '=1\""},
        {"x\t@SUM(A1)", "\"x\t'@SUM(A1)\""},
        {"a;b", "\"a;b\""},
        {"-5", "'-5"},
        {"+", "'+"},
        {"plain text", "plain text"},
        {"a-b+c=d@e", "a-b+c=d@e"},
        {"  =1", "  '=1"},
        {"\"=1", "\"\"\"'=1\""},
        {"x,\" -1\"", "\"x,\"\" '-1\"\"\""},
        {"x\n=1", "\"x\n'=1\""},
        {"x\r\n@A1", "\"x\r\n'@A1\""},
        {"\tx", "\"'\tx\""},
        {"x;\t+1", "\"x;'\t'+1\""},
        {"\rx", "\"'\rx\""},
        {std::string("x\0=1", 4), "x\xEF\xBF\xBD=1"},
        {"", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(testing::PrintToString(each.field));
        EXPECT_EQ(spreadsheet_line({each.field}), each.written + "\n");
        EXPECT_EQ(spreadsheet_line({"a", each.field, "b"}), "a," + each.written + ",b\n");
        for (const char separator : {',', ';', '\t'}) {
            const std::string line = spreadsheet_line({"a", each.field, "b"}, separator);
            for (const char split_at : {',', ';', '\t'}) {
                EXPECT_FALSE(runs_a_formula_split_at(line, split_at))
                    << testing::PrintToString(line) << " split at "
                    << testing::PrintToString(split_at);
            }
        }
    }
}

// The separator is the one the header line holds most often outside
// quotes: quoted ones and those of later lines do not count, whatever ends
// the header (LF, CR LF or a lone CR).
TEST(csv_reader_test, takes_the_separator_from_the_header_alone) {
    const struct {
        const char* text;
        char separator;
    } cases[] = {
        {"\"x;y;z\",w\n", ','},
        {"a,b\nc;d;e;f\n", ','},
        {"a,b\r\nc;d;e;f\r\n", ','},
        {"a,b\rc;d;e;f\r", ','},
        {"a;b;c\n", ';'},
        {"a\tb,c\td\n", '\t'},
        {"a\n", ','},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(field_separator(each.text), each.separator) << testing::PrintToString(each.text);
    }
}

// A lone CR ends a line inside a quoted field too: a fault after it is told
// on its own line.
TEST(csv_reader_test, counts_each_kind_of_line_end_inside_quotes) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        const std::string text = std::string("a") + end + "\"x" + end + "y\"" + end + "b,c" + end;
        try {
            read_csv_table(text);
            ADD_FAILURE() << "a row of two fields under a header of one was taken";
        } catch (const csv_error& error) {
            EXPECT_EQ(error.line, 4U);
        }
    }
}

// UTF-16 that is cut short or holds a lone surrogate is read with U+FFFD in
// its place, as a spreadsheet shows it; a pair is one character.
TEST(csv_reader_test, reads_broken_utf16_with_replacement_characters) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string text;
        std::string utf8;
    } cases[] = {
        {"an odd byte at the end",
         std::string("\xFF\xFE"
                     "a\0"
                     "b",
                     5),
         bom + "a" + replacement},
        {"a pair", std::string("\xFE\xFF\xD8\x3D\xDC\x00", 6), bom + "\xF0\x9F\x90\x80"},
        {"a high surrogate and an odd byte", std::string("\xFE\xFF\xD8\x3D\xDC", 5),
         bom + replacement + replacement},
        {"a lone low surrogate",
         std::string("\xFF\xFE\x00\xDC"
                     "a\0",
                     6),
         bom + replacement + "a"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(as_utf8(each.text), each.utf8) << each.name;
    }
}

// A field is quoted where it holds the separator, a quote or any line
// break, a lone CR included: read again, it is the same field.
TEST(csv_reader_test, quotes_a_field_with_any_line_break) {
    for (const std::string field : {"a\rb", "a\nb", "a\r\nb", "a,b", "a\"b"}) {
        const std::string line = csv_line({field, "z"});
        const std::vector<csv_record> read = read_csv(line);
        ASSERT_EQ(read.size(), 1U) << testing::PrintToString(line);
        EXPECT_EQ(read.front().fields, (std::vector<std::string>{field, "z"}))
            << testing::PrintToString(line);
    }
}

} // namespace
