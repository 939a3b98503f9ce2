// The CSV that people open: no piece of a cell that a spreadsheet of any
// locale may cut it into is run as a formula, and the value stays readable.
#include "files/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

} // namespace
