#include "grading/judge.h"

#include "build_params.h"
#include "login_dialogue.h"
#include "password_check.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

typed_answer::typed_answer(std::string_view answer) {
    // The reader takes a C stream, as the program does; a scratch file gives
    // it the answer's bytes exactly, NUL bytes and all.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> typed(std::tmpfile(), std::fclose);
    if (!typed || std::fwrite(answer.data(), 1, answer.size(), typed.get()) != answer.size() ||
        std::fseek(typed.get(), 0, SEEK_SET) != 0) {
        throw std::runtime_error("no scratch file for judging an answer");
    }
    read_ = read_word(typed.get(), word_);
}

bool typed_answer::accepted_by(const parameter_set& set) const {
    const build_params params{set.student_id.c_str(), set.key_table.c_str(), set.key_offset,
                              set.password_length};
    return read_ && password_matches(word_.view(), params);
}
