#include "login_dialogue.h"

#include "password_check.h"
#include "standard_input.h"

namespace {

bool is_word_separator(int byte) {
    switch (byte) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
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

bool read_word(std::FILE* in, typed_word& word) {
    int byte = next_byte(in);
    while (is_word_separator(byte)) {
        byte = next_byte(in);
    }
    bool out_of_memory = false;
    byte = word.append_while(
        byte, [in] { return next_byte(in); },
        [](int next) { return next != EOF && !is_word_separator(next); }, out_of_memory);
    if (out_of_memory) {
        return false; // the byte that found no room is gone with the word
    }
    if (byte != EOF) {
        std::ungetc(byte, in);
    }
    return true;
}

int run_login_dialogue(std::FILE* in, std::FILE* out, const build_params& params) {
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
    if (input_usable && !std::feof(in) && !std::ferror(in) && next_byte(in) != EOF) {
        next_byte(in);
    }
    return 0;
}
