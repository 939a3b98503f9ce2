// A word read from a C stream leaves the stream just after the word: the
// separator that ended it and the rest are there for the next reader.
#include "c_streams.h"
#include "login_dialogue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(read_word_from_a_stream, leaves_the_stream_just_after_the_word) {
    const struct {
        const char* input;
        const char* word;
        const char* rest;
    } cases[] = {
        {"word rest", "word", " rest"},
        {"  \n\tword\nnext line\n", "word", "\nnext line\n"},
        {"word\r\n", "word", "\r\n"},
        {"word", "word", ""},
        {" \n", "", ""},
        {"", "", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(each.input)));
        c_stream in = stream_of(each.input);
        typed_word word;
        EXPECT_TRUE(read_word(in.get(), word));
        EXPECT_EQ(std::string(word.view()), each.word);
        EXPECT_EQ(rest_of(in.get()), each.rest);
    }
}

} // namespace
