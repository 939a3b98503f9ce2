// A table the tool writes for itself (students.csv, access codes, a class
// list added to) reads back as the very fields written, whatever they hold.
#include "files/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case is checked in both directions, first the exact bytes csv_line gives and then the
// fields read_csv takes from them, so that two matching mistakes in writer and reader cannot
// cancel out.
TEST(csv_round_trip, reads_back_every_field_as_it_was_written) {
    const struct {
        std::vector<std::string> fields;
        const char* written; // with commas
    } cases[] = {
        {{"student_id", "access_code"}, "student_id,access_code\n"},
        {{"say \"hi\"", "x"}, "\"say \"\"hi\"\"\",x\n"},
        {{"\"", "\"\""}, "\"\"\"\",\"\"\"\"\"\"\n"},
        {{"Lee, Ann", "0012345"}, "\"Lee, Ann\",0012345\n"},
        {{"two\nlines", "x"}, "\"two\nlines\",x\n"},
        {{"a\r\nb", ""}, "\"a\r\nb\",\n"},
        {{"", "=1+1", "é"}, ",=1+1,é\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(testing::PrintToString(each.fields));
        const std::string line = csv_line(each.fields);
        EXPECT_EQ(line, each.written);
        // The line is read twice over to test where a record ends: a field with a line break must
        // stay inside its record, giving 2 records here and not 4.
        const std::vector<csv_record> read = read_csv(line + line);
        ASSERT_EQ(read.size(), 2U);
        EXPECT_EQ(read[0].fields, each.fields);
        EXPECT_EQ(read[1].fields, each.fields);
    }
}

// The separator in use decides the quoting: a;b is quoted in a table split at semicolons, while
// a,b stays bare there.
TEST(csv_round_trip, quotes_a_field_that_holds_the_tables_own_separator) {
    const struct {
        char separator;
        std::vector<std::string> fields;
        const char* written;
    } cases[] = {
        {';', {"a;b", "c"}, "\"a;b\";c\n"},
        {';', {"a,b", "c"}, "a,b;c\n"},
        {'\t', {"a\tb", "c d"}, "\"a\tb\"\tc d\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.written);
        EXPECT_EQ(csv_line(each.fields, each.separator), each.written);
    }
}

} // namespace
