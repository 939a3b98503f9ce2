// The dialogue when memory runs out part-way through the word: realloc is
// wrapped at link time (--wrap=realloc) so that it fails once the word has
// grown to a set size, as it would under a tight memory limit.
#include "c_streams.h"
#include "login_dialogue.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::size_t fail_from_bytes = 0; // 0: realloc works as usual

} // namespace

extern "C" void* __real_realloc(void* memory, std::size_t bytes);

extern "C" void* __wrap_realloc(void* memory, std::size_t bytes) {
    if (fail_from_bytes != 0 && bytes >= fail_from_bytes) {
        return nullptr;
    }
    return __real_realloc(memory, bytes);
}

namespace {

const build_params sample{"00420042", "abcdSecret+Pass1xyz", 4, 12};

// Memory runs out while the word is read: the bytes read so far are dropped,
// the word is refused, and the pause reads nothing, so all of the input
// after the failing byte is still there.
TEST(memory_runs_out_test, while_the_word_is_read_refuses_it_and_skips_the_pause) {
    const std::string word(100, 'a');
    c_stream in = stream_of(word + "\n\nnext line\n");
    c_stream out(std::tmpfile(), std::fclose);
    fail_from_bytes = 128;
    const int status = run_login_dialogue(in.get(), out.get(), sample);
    fail_from_bytes = 0;
    EXPECT_EQ(status, 0);
    std::rewind(out.get());
    EXPECT_EQ(rest_of(out.get()), "Please enter password:Access denined!\n");
    // The word held 64 bytes; the byte that found no room is gone.
    EXPECT_EQ(rest_of(in.get()), word.substr(65) + "\n\nnext line\n");
}

} // namespace
