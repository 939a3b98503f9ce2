#pragma once

#include "batch/parameter_set.h"
#include "typed_word.h"

#include <string_view>

// An answer as a program reads it at its prompt: its first word, taken by
// the programs' own word reader, and judged by their own password check.
class typed_answer {
  public:
    // Throws std::runtime_error when no scratch file can be made for the reader.
    explicit typed_answer(std::string_view answer);

    // Whether the set's own program would accept it.
    bool accepted_by(const parameter_set& set) const;

  private:
    typed_word word_;
    bool read_ = false; // false as the program refuses a word larger than its memory
};
