#pragma once

// The rule the tests hold the programs to, stated once and apart from the
// code under test: a word ends at one of six bytes, space, \t, \n, \v, \f
// and \r; every other byte value, NUL and those above 127 included, is a
// word character.
inline bool ends_a_word(int byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}
