// What an LMS's user wrote of themselves, made one plain line before it is
// printed: no control character reaches a terminal, and every letter stays.
#include "serve/lti/class_list.h"

#include <gtest/gtest.h>

namespace {

TEST(plain_line, keeps_every_letter_and_no_control_character) {
    const struct {
        std::string written;
        std::string printed;
    } cases[] = {
        {"Dana Doe", "Dana Doe"},
        {"  Dana \t Doe  ", "Dana Doe"},
        {"Ångström", "Ångström"},
        {"Dvořák ě", "Dvořák ě"}, // a C1 code's byte (9B) inside a letter stays
        {"Eve\x1b[31mRed", "Eve [31mRed"},
        {"Eve\x1b]0;title\x07", "Eve ]0;title"},
        {"Eve\r\nforged line", "Eve forged line"},
        {"Eve\x7f", "Eve"},
        {"Eve\xc2\x9b"
         "1m",
         "Eve 1m"}, // U+009B, a CSI
        {std::string("Eve\0Zero", 8), "Eve Zero"},
        {"\n\r\t ", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(plain_line(each.written), each.printed) << each.written;
    }
}

} // namespace
