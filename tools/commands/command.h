#pragma once

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// A mistake in how the tool was called: told in one line on standard error,
// with where the command's help is, and the exit status is 2.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One subcommand of login_gate_batch.
struct command {
    const char* name;
    const char* summary; // one line, for the tool's own help
    const char* usage;   // the whole help text of the subcommand
    // Runs with the arguments after the subcommand's name; returns the exit
    // status, or throws usage_error, refusal or interrupted.
    int (*run)(const std::vector<std::string>& arguments, std::ostream& out);
};

// Splits `arguments` into options that take a value (`--name VALUE` or
// `--name=VALUE`, those in `valued`), flags (those in `flags`) and operands;
// an option in `short_forms` (`-o`) stands for its long form (`--output`).
// Each option at most once, but those in `repeatable`; "--" ends the
// options. Throws usage_error.
struct parsed_arguments {
    std::vector<std::pair<std::string, std::string>> options; // a flag's value is empty
    std::vector<std::string> operands;

    std::string option(const std::string& name, const std::string& otherwise) const;
    bool given(const std::string& name) const;
    // Each value of a repeatable option, in the order given.
    std::vector<std::string> values(const std::string& name) const;
};
parsed_arguments parse_arguments(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& valued,
                                 const std::vector<std::string>& flags = {},
                                 const std::map<std::string, std::string>& short_forms = {},
                                 const std::vector<std::string>& repeatable = {});

// Writes `text` into `file` whole (write_whole_file), or to `out` when
// `file` is "-". Hidden leftovers it removes are told on standard error.
void write_output(const std::string& file, const std::string& text, std::ostream& out);
