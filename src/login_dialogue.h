#pragma once

#include "build_params.h"
#include "standard_input.h"
#include "typed_word.h"

#include <cstdio>

// Reads one word: skips the six whitespace bytes (space, \t, \n, \v, \f, \r),
// then takes every other byte up to the next of them, which stays unread. The
// set is fixed, so no locale can change what a word is. An input that ends
// before a word leaves `word` empty and `in` at its end. Returns false when
// memory ran out: the bytes read so far are dropped and `word` is empty.
// The separator that ends the word is the next byte `in` holds.
bool read_word(byte_input& in, typed_word& word);
// The same over a C stream, which is left just after the word.
bool read_word(std::FILE* in, typed_word& word);

// The whole run of a program: prompt, one attempt, outcome, pause.
// Returns the exit status, which is always 0.
int run_login_dialogue(byte_input& in, std::FILE* out, const build_params& params);
// The same over a C stream, which is left just after the bytes the pause took.
int run_login_dialogue(std::FILE* in, std::FILE* out, const build_params& params);
