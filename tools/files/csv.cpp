#include "files/csv.h"

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A cell starting with one of these is a formula to a spreadsheet.
constexpr std::string_view formula_starts = "=+-@\t\r";

// CR LF counts as one line end, at its LF.
bool ends_line(std::string_view text, std::size_t at) {
    return text[at] == '\n' || (text[at] == '\r' && text.compare(at, 2, "\r\n") != 0);
}

bool is_blank(const csv_record& record) {
    return record.fields.size() == 1 && record.fields.front().empty();
}

} // namespace

std::vector<csv_record> read_csv(std::string_view text) {
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) {
        text.remove_prefix(byte_order_mark.size());
    }
    std::vector<csv_record> records;
    std::size_t line = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        csv_record record{line, {std::string()}};
        bool record_ended = false;
        while (!record_ended) {
            std::string& field = record.fields.back();
            if (at < text.size() && text[at] == '"') {
                const std::size_t opened_on = line;
                for (++at;; ++at) {
                    if (at == text.size()) {
                        throw csv_error(opened_on, "a quoted field is not closed");
                    }
                    if (text[at] == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                        field += '"';
                        ++at;
                    } else if (text[at] == '"') {
                        ++at;
                        break;
                    } else {
                        line += ends_line(text, at) ? 1U : 0U;
                        field += text[at];
                    }
                }
                if (at < text.size() && text.find_first_of(",\r\n", at) != at) {
                    throw csv_error(line, "a quoted field must end at its closing quote");
                }
            } else {
                const std::size_t end = std::min(text.find_first_of(",\r\n", at), text.size());
                field.assign(text.substr(at, end - at));
                at = end;
            }
            if (at == text.size()) {
                record_ended = true;
            } else if (text[at] == ',') {
                record.fields.emplace_back();
                ++at;
            } else {
                at += text.compare(at, 2, "\r\n") == 0 ? 2U : 1U;
                ++line;
                record_ended = true;
            }
        }
        if (!is_blank(record)) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::vector<csv_record> read_csv_table(std::string_view text) {
    std::vector<csv_record> records = read_csv(text);
    for (const csv_record& record : records) {
        const std::size_t width = records.front().fields.size();
        if (record.fields.size() != width) {
            const std::size_t count = record.fields.size();
            throw csv_error(record.line, "has " + std::to_string(count) +
                                             (count == 1 ? " field" : " fields") +
                                             ", but the header has " + std::to_string(width));
        }
    }
    return records;
}

std::string csv_line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        line += i == 0 ? "" : ",";
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            line += field;
            continue;
        }
        line += '"';
        for (char c : field) {
            line += c == '"' ? "\"\"" : std::string(1, c);
        }
        line += '"';
    }
    return line + '\n';
}

std::string spreadsheet_line(std::vector<std::string> fields) {
    for (std::string& field : fields) {
        if (!field.empty() && formula_starts.find(field.front()) != std::string_view::npos) {
            field.insert(0, 1, '\'');
        }
    }
    return csv_line(fields);
}

std::string trimmed(const std::string& field) {
    const auto first = field.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return field.substr(first, field.find_last_not_of(" \t") - first + 1);
}
