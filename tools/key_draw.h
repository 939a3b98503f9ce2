#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

// Draws the secret parts of parameter sets. Without a seed every draw comes
// from the system's random device; with one, the same seed gives the same
// draws on every machine (the engine and the mapping below are both fixed by
// the language, unlike the standard distributions).
class key_draw {
  public:
    explicit key_draw(const std::optional<std::string>& seed);

    // A number from 0 to bound - 1, each equally likely.
    std::size_t below(std::size_t bound);

    // `length` characters, each drawn from the 74 a key table may hold.
    std::string key_table(std::size_t length);

  private:
    std::uint32_t next();

    std::random_device device_;
    std::optional<std::mt19937> seeded_;
};
