// Arbitrary bytes as standard input to the whole dialogue, against a fixed
// parameter set. What must hold for every input: the output is the prompt
// and exactly one outcome; the word is accepted exactly when its bytes up to
// its first NUL are the password; the pause takes at most the two bytes after
// the word; no byte of the key table outside the password is read; and the
// program's own buffer, reading blocks from a file, leaves the same.
#include "login_dialogue.h"
#include "word_rule.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view key_table =
    "q7Vn)K2x=Lr$Tz9^bM*e0H!uS_Ad5(Gp#jF@3oXk%C&iZ8+t-B6sEfNh1QyaP4gWcRJm2Ok7DUv)I0l9";
constexpr std::size_t key_offset = 40; // a multiple of 8, so all before it can be poisoned
constexpr std::size_t password_length = 12;
constexpr std::string_view password = key_table.substr(key_offset, password_length);

// The table as the check gets it: the allocation ends with the password and
// everything before the password is poisoned, so that reading any byte of the
// table outside the password is an error the address sanitizer reports.
const build_params& fuzzed_build() {
    static const build_params params = [] {
        char* table = new char[key_offset + password_length];
        std::memcpy(table, key_table.data(), key_offset + password_length);
        ASAN_POISON_MEMORY_REGION(table, key_offset);
        return build_params{"00010203", table, key_offset, password_length};
    }();
    return params;
}

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    char* output_bytes = nullptr;
    std::size_t output_size = 0;
    std::FILE* out = open_memstream(&output_bytes, &output_size);
    require(in != nullptr && out != nullptr, "memory streams open");
    require(run_login_dialogue(in, out, fuzzed_build()) == 0, "the exit status is always 0");
    std::fclose(out);
    const std::string output(output_bytes, output_size);
    std::free(output_bytes);
    std::clearerr(in);
    std::string unread;
    for (int byte = std::getc(in); byte != EOF; byte = std::getc(in)) {
        unread.push_back(static_cast<char>(byte));
    }
    std::fclose(in);

    // The same input through the program's own buffer, read from a file a
    // few bytes at a time, so that blocks end anywhere in the word.
    std::FILE* file = std::tmpfile();
    require(file != nullptr && std::fwrite(input.data(), 1, size, file) == size &&
                std::fseek(file, 0, SEEK_SET) == 0,
            "a scratch file holds the input");
    char block[7];
    byte_input blocks(file, block, 1 + size % sizeof block);
    char* block_output_bytes = nullptr;
    std::size_t block_output_size = 0;
    out = open_memstream(&block_output_bytes, &block_output_size);
    require(out != nullptr, "a memory stream opens");
    require(run_login_dialogue(blocks, out, fuzzed_build()) == 0, "the exit status is always 0");
    std::fclose(out);
    const std::string block_output(block_output_bytes, block_output_size);
    std::free(block_output_bytes);
    std::string block_unread;
    for (int byte = blocks.next(); byte != EOF; byte = blocks.next()) {
        block_unread.push_back(static_cast<char>(byte));
    }
    std::fclose(file);
    require(block_output == output && block_unread == unread,
            "blocks read straight from the file give the dialogue of the stream");

    std::size_t word_start = 0;
    while (word_start < size && ends_a_word(input[word_start])) {
        ++word_start;
    }
    std::size_t word_end = word_start;
    while (word_end < size && !ends_a_word(input[word_end])) {
        ++word_end;
    }
    const std::string_view word = std::string_view(input).substr(word_start, word_end - word_start);
    const bool accepted = word.substr(0, word.find('\0')) == password;

    const std::string prompt = "Please enter password:";
    require(output == prompt + (accepted ? "Hi Student ID 00010203!\n"
                                           "You successfully logged in!!!\n"
                                         : "Access denined!\n"),
            "the output is the prompt and the outcome of the word's text");
    const bool input_ended = word_end == size;
    const std::size_t paused_to = input_ended ? size : std::min(word_end + 2, size);
    require(unread == input.substr(paused_to), "the pause takes the two bytes after the word");
    return 0;
}
