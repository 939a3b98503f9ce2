/*
 * Parses the command line of a subcommand and writes its text output. parse_arguments turns short
 * forms into long ones, checks every option against the valued and flag names it is given, and
 * stores the accepted ones as pairs in their order; option, given and values then search those
 * pairs by long name. write_output sends text to a stream or a file.
 */
#include "commands/command.h"

#include "files/whole_folder.h"

#include <iostream>

#include <algorithm>

std::string parsed_arguments::option(const std::string& name, const std::string& otherwise) const {
    for (const auto& [given, value] : options) {
        // The first match wins; for an option that may be repeated, values gives the others too.
        if (given == name) {
            return value;
        }
    }
    return otherwise;
}

bool parsed_arguments::given(const std::string& name) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto& option) { return option.first == name; });
}

std::vector<std::string> parsed_arguments::values(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& [each, value] : options) {
        if (each == name) {
            found.push_back(value);
        }
    }
    return found;
}

parsed_arguments parse_arguments(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& valued,
                                 const std::vector<std::string>& flags,
                                 const std::map<std::string, std::string>& short_forms,
                                 const std::vector<std::string>& repeatable) {
    const auto is_one_of = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    parsed_arguments parsed;
    for (auto at = arguments.begin(); at != arguments.end(); ++at) {
        if (*at == "--") {
            parsed.operands.insert(parsed.operands.end(), at + 1, arguments.end());
            break;
        }
        if (at->size() < 2 || at->compare(0, 1, "-") != 0) {
            parsed.operands.push_back(*at);
            continue;
        }
        const std::size_t equals = at->find('=');
        std::string name = at->substr(0, equals);
        if (const auto long_form = short_forms.find(name); long_form != short_forms.end()) {
            // From here on the long name alone is used, so a short form and its long form together
            // count as given twice, and error messages name the long one.
            name = long_form->second;
        }
        if (!is_one_of(valued, name) && !is_one_of(flags, name)) {
            throw usage_error("unknown option " + name);
        }
        if (parsed.given(name) && !is_one_of(repeatable, name)) {
            throw usage_error(name + " is given twice");
        }
        if (is_one_of(flags, name)) {
            if (equals != std::string::npos) {
                throw usage_error(name + " takes no value");
            }
            // A flag is kept with an empty value, which no valued option can have; ask for it with
            // given, as option would return the empty text.
            parsed.options.emplace_back(name, "");
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = at->substr(equals + 1);
        } else if (at + 1 != arguments.end()) {
            value = *++at;
        }
        if (value.empty()) {
            throw usage_error(name + " needs a value");
        }
        parsed.options.emplace_back(name, value);
    }
    return parsed;
}

void write_output(const std::string& file, const std::string& text, std::ostream& out) {
    // "-" can arrive here as an ordinary operand or value, since parse_arguments does not take it
    // for an option.
    if (file == "-") {
        out << text << std::flush;
    } else {
        write_whole_file(file, text, std::cerr);
    }
}
