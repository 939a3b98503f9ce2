#include "login_dialogue.h"

#include "password_check.h"

namespace {

bool is_word_separator(std::istream::int_type byte) {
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

} // namespace

void read_word(std::istream& in, std::string& word) {
    using traits = std::istream::traits_type;
    word.clear();
    const std::istream::sentry ready(in, /*noskipws=*/true);
    if (!ready) {
        return;
    }
    std::ios::iostate state = std::ios::goodbit;
    try {
        std::streambuf& input = *in.rdbuf();
        auto byte = input.sgetc();
        while (!traits::eq_int_type(byte, traits::eof()) && is_word_separator(byte)) {
            byte = input.snextc();
        }
        while (!traits::eq_int_type(byte, traits::eof()) && !is_word_separator(byte)) {
            word.push_back(traits::to_char_type(byte));
            byte = input.snextc();
        }
        if (traits::eq_int_type(byte, traits::eof())) {
            state |= std::ios::eofbit;
        }
        if (word.empty()) {
            state |= std::ios::failbit;
        }
    } catch (...) {
        // Out of memory (or a failing stream buffer): a partial word must not
        // be judged, and the rest of it is still waiting in the input.
        std::string().swap(word);
        state |= std::ios::badbit;
    }
    in.setstate(state);
}

int run_login_dialogue(std::istream& in, std::ostream& out, const build_params& params) {
    std::string typed_word;
    out << "Please enter password:" << std::flush;
    read_word(in, typed_word);
    if (password_matches(typed_word, params)) {
        out << "Hi Student ID " << params.student_id << '!' << std::endl;
        out << "You successfully logged in!!!" << std::endl;
    } else {
        out << "Access denined!" << std::endl;
    }
    // Holds a console window open until Enter: the first byte is normally the
    // line end that closed the word, the second waits for the next one.
    in.ignore(1);
    in.get();
    return 0;
}
