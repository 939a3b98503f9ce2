#pragma once

#include "batch/parameter_set.h"
#include "batch/roster.h"
#include "files/kernel_random.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

// Draws the secret parts of parameter sets from the kernel's random source.
// Nothing can be given to repeat a draw: a seed a person can type, another
// person can guess, and with it redraw every classmate's key table.
class key_draw {
  public:
    // A number from `low` to `high`, each equally likely.
    std::size_t between(std::size_t low, std::size_t high);

    // `length` characters, each drawn from the 74 a key table may hold.
    std::string key_table(std::size_t length);

  private:
    kernel_random source_;
};

// A parameter set for each of `students`, in order: the lengths the roster
// gives, or drawn; the key table and the password's position drawn. No key
// table is one of `taken` or another's.
std::vector<parameter_set> draw_sets(const std::vector<student>& students,
                                     std::unordered_set<std::string> taken);
