// Makes a new batch of parameter sets from a roster: one NN.json per student,
// with a freshly drawn key table and password offset.
#include "key_draw.h"
#include "roster.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

struct parameter_set {
    std::string student_id;
    std::string key_table;
    std::size_t key_offset;
    std::size_t password_length;
};

// Each student takes a table, then an offset, from the one generator in roster order. With a seed,
// changing that order or a student's sizes therefore changes the sets that follow.
std::vector<parameter_set> draw_batch(const std::vector<roster_entry>& roster, key_draw& draw) {
    std::vector<parameter_set> batch;
    std::set<std::string> tables;
    for (const roster_entry& student : roster) {
        std::string table;
        // insert reports false for a table already in the batch, so a duplicate is drawn again and
        // no two students share one.
        do {
            table = draw.key_table(student.key_table_length);
        } while (!tables.insert(table).second);
        // A table of 78 and a password of 10 leave 69 starting places, 0 to 68. The password must
        // be no longer than the table, or the unsigned subtraction wraps; read_roster's ranges
        // ensure that.
        const std::size_t offset =
            draw.below(student.key_table_length - student.password_length + 1);
        batch.push_back({student.student_id, table, offset, student.password_length});
    }
    return batch;
}

// Pads to the width of the count, two digits at least: set 7 of 30 is 07.json, of 120 it is
// 007.json. The number must not exceed the count, or the padding length could wrap.
std::string set_file_name(std::size_t number, std::size_t count) {
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    std::string digits = std::to_string(number);
    return std::string(width - digits.size(), '0') + digits + ".json";
}

// Every value is digits or key characters, none of which JSON needs escaped.
void write_set(const fs::path& file, const parameter_set& set) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "{\n"
        << "  \"student_id\": \"" << set.student_id << "\",\n"
        << "  \"key_table\": \"" << set.key_table << "\",\n"
        << "  \"key_offset\": " << set.key_offset << ",\n"
        << "  \"password_length\": " << set.password_length << "\n"
        << "}\n";
    // Closing flushes what is buffered, so a full disk shows in the stream state tested next.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Sets of an earlier, larger batch would otherwise become deliverables too.
void remove_other_sets(const fs::path& dir, const std::set<std::string>& kept) {
    // Only names made of two or more digits and .json match; other files in the folder are left
    // alone.
    static const std::regex set_file("[0-9][0-9]+\\.json");
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, set_file) && kept.count(name) == 0) {
            fs::remove(entry.path());
        }
    }
}

int make_batch(const fs::path& roster_file, const fs::path& dir,
               const std::optional<std::string>& seed) {
    std::ifstream roster_in(roster_file);
    if (!roster_in) {
        throw std::runtime_error(roster_file.string() + ": cannot be read");
    }
    std::vector<roster_entry> roster;
    try {
        roster = read_roster(roster_in);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(roster_file.string() + ": " + error.what());
    }

    // Reached only with a complete, valid roster, so a bad one leaves the folder untouched.
    key_draw draw(seed);
    const std::vector<parameter_set> batch = draw_batch(roster, draw);
    fs::create_directories(dir);
    std::set<std::string> written;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::string name = set_file_name(i + 1, batch.size());
        write_set(dir / name, batch[i]);
        written.insert(name);
    }
    // Runs last, so a failed write throws before any leftover set is removed. After a batch of
    // 120, a batch of 30 writes 01.json to 30.json and removes 001.json to 120.json.
    remove_other_sets(dir, written);
    std::cout << "wrote " << batch.size()
              << (batch.size() == 1 ? " parameter set" : " parameter sets") << " to "
              << dir.string() << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: " << argv[0] << " ROSTER.csv PARAMS_DIR [SEED]\n"
                  << "  ROSTER.csv: one student a line: student_id,password_length,"
                     "key_table_length\n"
                  << "  SEED: any text; the same seed and roster give the same batch\n";
        return 2;
    }
    try {
        return make_batch(argv[1], argv[2],
                          argc == 4 ? std::optional<std::string>(argv[3]) : std::nullopt);
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << '\n';
        return 1;
    }
}
