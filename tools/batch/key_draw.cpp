/*
 * Draws parameter sets for the students of a roster, with one random source for the whole run and
 * each finished table added to `taken`.
 */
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

std::vector<parameter_set> draw_sets(const std::vector<student>& students,
                                     std::unordered_set<std::string> taken) {
    key_draw draw;
    std::vector<parameter_set> sets;
    for (const student& next : students) {
        // value_or evaluates its argument first, so a length is drawn even when the roster gives
        // one, and then ignored.
        const std::size_t password_length = next.password_length.value_or(
            draw.between(batch_format::password_length.low, batch_format::password_length.high));
        const std::size_t table_length = next.key_table_length.value_or(
            draw.between(batch_format::key_table_length.low, batch_format::key_table_length.high));
        std::string table;
        do {
            table = draw.key_table(table_length);
        } while (!taken.insert(table).second);
        // Needs password_length to be at most table_length, or the subtraction wraps. For 100 and
        // 20 the offset is 0 to 80, and 80 ends on the last character.
        const std::size_t offset = draw.between(0, table_length - password_length);
        sets.push_back({next.student_id, std::move(table), offset, password_length});
    }
    return sets;
}
