/*
 * Grows a typed_word byte by byte beside a std::string given the same bytes and compares the two,
 * then checks that a cleared word fills again.
 */
#include "typed_word.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Growing moves the bytes, never loses or reorders one, NUL and 255 included.
TEST(typed_word_test, keeps_every_byte_in_order_as_it_grows) {
    typed_word word;
    std::string expected;
    for (std::size_t i = 0; i < (std::size_t{1} << 20) + 3; ++i) {
        // 7 shares no factor with 256, so each run of 256 steps gives every byte value once.
        const char byte = static_cast<char>(i * 7 % 256);
        ASSERT_TRUE(word.push_back(byte));
        expected.push_back(byte);
    }
    EXPECT_EQ(word.view(), expected);
}

TEST(typed_word_test, clear_leaves_an_empty_word_that_grows_again) {
    typed_word word;
    ASSERT_TRUE(word.push_back('a'));
    word.clear();
    EXPECT_TRUE(word.view().empty());
    ASSERT_TRUE(word.push_back('b'));
    EXPECT_EQ(word.view(), "b");
}

} // namespace
