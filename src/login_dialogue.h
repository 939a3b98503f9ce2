#pragma once

#include "build_params.h"

#include <istream>
#include <ostream>
#include <string>

// Reads one word: skips the six whitespace bytes (space, \t, \n, \v, \f, \r),
// then takes every other byte up to the next of them, which stays unread. The
// set is fixed, so no locale can change what a word is. An input that ends
// before a word, or memory running out, leaves `in` failed and `word` empty.
void read_word(std::istream& in, std::string& word);

// The whole run of a deliverable: prompt, one attempt, outcome, pause.
// Returns the exit status, which is always 0.
int run_login_dialogue(std::istream& in, std::ostream& out, const build_params& params);
