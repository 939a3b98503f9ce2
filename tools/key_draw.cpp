/*
 * Turns 32-bit values, from the random device or a seeded Mersenne Twister, into bounded numbers,
 * and those into table characters. Seeded draws share one engine state, so their order matters.
 */
#include "key_draw.h"

#include <string_view>

namespace {

constexpr std::string_view key_characters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXZabcdefghijklmnopqrstuvxyz!#$%&()*+-=@^_";
static_assert(key_characters.size() == 74);

} // namespace

key_draw::key_draw(const std::optional<std::string>& seed) {
    if (seed) {
        std::seed_seq sequence(seed->begin(), seed->end());
        seeded_.emplace(sequence);
    }
}

std::uint32_t key_draw::next() {
    return seeded_ ? static_cast<std::uint32_t>((*seeded_)())
                   : static_cast<std::uint32_t>(device_());
}

std::size_t key_draw::below(std::size_t bound) {
    // Rejects the top few values so that every remainder is equally likely.
    constexpr std::uint64_t range = std::uint64_t{1} << 32;
    // For a bound of 74 this is 4294967252, so the top 44 values are redrawn. The bound must be
    // from 1 to 2^32: zero divides by zero, and more leaves nothing usable.
    const std::uint64_t usable = range - range % bound;
    for (;;) {
        const std::uint64_t value = next();
        if (value < usable) {
            return static_cast<std::size_t>(value % bound);
        }
    }
}

std::string key_draw::key_table(std::size_t length) {
    std::string table;
    for (std::size_t i = 0; i < length; ++i) {
        table += key_characters[below(key_characters.size())];
    }
    return table;
}
