/*
 * Splits a command line into options with values and plain operands, and looks an option up again
 * by name. parse_arguments makes one pass from left to right and throws usage_error at the first
 * option that is unknown, repeated or without a value. Its result keeps the options as pairs in
 * the order given, which option then searches.
 */
#include "command.h"

#include <algorithm>

std::string parsed_arguments::option(const std::string& name, const std::string& otherwise) const {
    for (const auto& [given, value] : options) {
        if (given == name) {
            return value;
        }
    }
    return otherwise;
}

parsed_arguments parse_arguments(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& known) {
    parsed_arguments parsed;
    for (auto at = arguments.begin(); at != arguments.end(); ++at) {
        if (*at == "--") {
            parsed.operands.insert(parsed.operands.end(), at + 1, arguments.end());
            break;
        }
        // A lone "-" is an operand, and so is an empty argument; "-5" is read as an option.
        if (at->size() < 2 || at->compare(0, 1, "-") != 0) {
            parsed.operands.push_back(*at);
            continue;
        }
        const std::size_t equals = at->find('=');
        const std::string name = at->substr(0, equals);
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw usage_error("unknown option " + name);
        }
        const bool given_before =
            std::any_of(parsed.options.begin(), parsed.options.end(),
                        [&](const auto& option) { return option.first == name; });
        if (given_before) {
            throw usage_error(name + " is given twice");
        }
        std::string value;
        if (equals != std::string::npos) {
            value = at->substr(equals + 1);
        } else if (at + 1 != arguments.end()) {
            // Steps the loop's own iterator, so the value is not parsed as an argument too, even
            // if it starts with a dash.
            value = *++at;
        }
        if (value.empty()) {
            throw usage_error(name + " needs a value");
        }
        parsed.options.emplace_back(name, value);
    }
    return parsed;
}
