#include "login_dialogue.h"

#include "password_check.h"
#include "standard_input.h"

namespace {

bool is_word_separator(unsigned char byte) {
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

// The first separator in [from, to), or `to`. A long word is looked at 32
// bytes at a time, the bytes' tests or'ed together in an unsigned (a bool
// keeps GCC from it), which compilers turn into vector instructions.
const char* first_separator(const char* from, const char* to) {
    constexpr std::ptrdiff_t stride = 32;
    while (to - from >= stride) {
        unsigned any = 0;
        for (std::ptrdiff_t i = 0; i < stride; ++i) {
            any |= static_cast<unsigned>(is_word_separator(static_cast<unsigned char>(from[i])));
        }
        if (any != 0) {
            break;
        }
        from += stride;
    }
    while (from != to && !is_word_separator(static_cast<unsigned char>(*from))) {
        ++from;
    }
    return from;
}

// Each line is flushed as soon as it is written; a failed write is not
// reported and does not stop the run.
void write_line(std::FILE* out, const char* first, const char* second = "",
                const char* third = "") {
    std::fputs(first, out);
    std::fputs(second, out);
    std::fputs(third, out);
    std::fputs("\n", out);
    std::fflush(out);
}

} // namespace

bool read_word(byte_input& in, typed_word& word) {
    for (;;) {
        if (in.begin() == in.end() && !in.fill()) {
            return true; // the input ended before a word
        }
        const char* at = in.begin();
        while (at != in.end() && is_word_separator(static_cast<unsigned char>(*at))) {
            ++at;
        }
        in.take(static_cast<std::size_t>(at - in.begin()));
        if (at != in.end()) {
            break;
        }
    }
    for (;;) {
        const char* stop = first_separator(in.begin(), in.end());
        const auto count = static_cast<std::size_t>(stop - in.begin());
        const bool kept = word.append(in.begin(), count);
        in.take(count);
        if (!kept) {
            return false; // the bytes that found no room are gone with the word
        }
        if (stop != in.end()) {
            return true; // the separator stays in the input
        }
        // Where the word has room left, the next bytes are read straight
        // into it, as a buffer that grows with fread would be filled; the
        // word grows only for a byte that is sure to be part of it.
        if (word.room_size() == 0) {
            if (!in.fill()) {
                return true;
            }
            continue;
        }
        char* const read = word.room();
        const std::size_t got = in.read_into(read, word.room_size());
        stop = first_separator(read, read + got);
        word.keep_room(static_cast<std::size_t>(stop - read));
        if (stop != read + got) {
            in.hold(stop, static_cast<std::size_t>(read + got - stop));
            return true;
        }
        if (got == 0) {
            return true; // the input ended the word
        }
    }
}

bool read_word(std::FILE* in, typed_word& word) {
    byte_input input(in);
    const bool kept = read_word(input, word);
    input.give_back();
    return kept;
}

int run_login_dialogue(byte_input& in, std::FILE* out, const build_params& params) {
    typed_word word;
    std::fputs("Please enter password:", out);
    std::fflush(out);
    const bool input_usable = read_word(in, word);
    if (password_matches(word.view(), params)) {
        write_line(out, "Hi Student ID ", params.student_id, "!");
        write_line(out, "You successfully logged in!!!");
    } else {
        write_line(out, "Access denined!");
    }
    // Holds a console window open until Enter: the first byte is normally the
    // line end that closed the word, the second waits for the next one. An
    // input that has ended or failed is not read again: glibc keeps end of
    // input once met, but a Windows console does not, and reading on after
    // Ctrl-Z would wait there. No test here can show that case: under Wine,
    // Ctrl-Z typed at a console on a pseudo-terminal does not end the input.
    if (input_usable && !in.ended() && in.next() != EOF) {
        in.next();
    }
    return 0;
}

int run_login_dialogue(std::FILE* in, std::FILE* out, const build_params& params) {
    byte_input input(in);
    const int status = run_login_dialogue(input, out, params);
    input.give_back();
    return status;
}
