#pragma once

#include "batch/kernel_random.h"

#include <cstddef>
#include <string>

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
