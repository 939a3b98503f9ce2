#include "batch/key_draw.h"

#include "batch_format.h"

#include <random>

std::size_t key_draw::between(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(source_);
}

std::string key_draw::key_table(std::size_t length) {
    std::string table;
    for (std::size_t i = 0; i < length; ++i) {
        table += batch_format::key_characters[between(0, batch_format::key_characters.size() - 1)];
    }
    return table;
}
