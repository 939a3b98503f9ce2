/*
 * Reads tables of separated text into records and writes rows back as text. Reading brings the
 * bytes to UTF-8, picks the separator from the first line and splits the text in one pass; each
 * record keeps the line it starts on, which the width and column checks use in their errors.
 * Writing quotes the fields, guards those a spreadsheet would run as formulas when it goes through
 * spreadsheet_line, and encodes the finished text last. style_of takes the outward form of a given
 * table so that table_text can write other rows in the same form. Nothing is kept between calls.
 */
#include "files/csv.h"

#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// The order decides ties in field_separator, where the comma wins as the first.
constexpr std::string_view separators = ",;\t";

// A cell starting with one of these is a formula to a spreadsheet.
constexpr std::string_view formula_starts = "=+-@\t\r";
// Where a spreadsheet may cut a field into cells, whatever its separator.
constexpr std::string_view piece_ends = ",;\t\r\n";

// CR LF counts as one line end, at its LF.
bool ends_line(std::string_view text, std::size_t at) {
    // At a CR that is the last character compare sees only "\r", so it counts as a line end of its
    // own.
    return text[at] == '\n' || (text[at] == '\r' && text.compare(at, 2, "\r\n") != 0);
}

// A line holding only "" is blank too, while one holding only a separator has two fields and is
// not.
bool is_blank(const csv_record& record) {
    return record.fields.size() == 1 && record.fields.front().empty();
}

// Takes a code point up to 0x10FFFF that is no surrogate; decoded_utf16 replaces lone surrogates
// before calling. U+20AC, for one, takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 after its byte-order mark, as UTF-8; what is not UTF-16 (an odd
// byte, a lone surrogate) becomes U+FFFD, as a spreadsheet would show it.
std::string decoded_utf16(std::string_view units, bool big_endian) {
    // Reads the two bytes at `at`, so at + 1 must be in range; the callers below test that first.
    const auto unit = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(units[at]);
        const auto second = static_cast<unsigned char>(units[at + 1]);
        return static_cast<char32_t>(big_endian ? first << 8 | second : second << 8 | first);
    };
    constexpr char32_t replacement = 0xFFFD;
    // The mark is put back as UTF-8, so read_csv strips it as from any marked text and style_of
    // still sees that there was one.
    std::string out(byte_order_mark);
    for (std::size_t at = 0; at + 1 < units.size(); at += 2) {
        const char32_t code = unit(at);
        // The second unit is looked at only when both its bytes are there. A high surrogate
        // without a low one after it becomes U+FFFD alone, and the next unit is read on its own.
        if (code >= 0xD800 && code < 0xDC00 && at + 3 < units.size() && unit(at + 2) >= 0xDC00 &&
            unit(at + 2) < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step below passes the second half.
            append_utf8(out, 0x10000 + ((code - 0xD800) << 10) + (unit(at + 2) - 0xDC00));
            at += 2;
        } else {
            append_utf8(out, code >= 0xD800 && code < 0xE000 ? replacement : code);
        }
    }
    if (units.size() % 2 != 0) {
        append_utf8(out, replacement);
    }
    return out;
}

} // namespace

// UTF-16 is known only by its byte-order mark; text without one is copied as it is, with no check
// that it is UTF-8.
std::string as_utf8(std::string_view text) {
    if (text.substr(0, 2) == "\xFF\xFE") {
        return decoded_utf16(text.substr(2), false);
    }
    if (text.substr(0, 2) == "\xFE\xFF") {
        return decoded_utf16(text.substr(2), true);
    }
    return std::string(text);
}

// Counts separators outside quotes up to the first line end: "a,b";c;d has two semicolons and no
// comma that counts. A doubled quote flips the state twice and so leaves it unchanged.
char field_separator(std::string_view text) {
    std::size_t count[separators.size()] = {};
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\r' || c == '\n')) {
            break;
        } else if (!quoted && separators.find(c) != std::string_view::npos) {
            ++count[separators.find(c)];
        }
    }
    // max_element returns the first of equal counts, so a line without separators gives a comma.
    return separators[static_cast<std::size_t>(std::max_element(count, count + separators.size()) -
                                               count)];
}

std::vector<csv_record> read_csv(std::string_view given) {
    const std::string utf8 = as_utf8(given);
    std::string_view text = utf8;
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) {
        text.remove_prefix(byte_order_mark.size());
    }
    // Found after the mark is gone and then kept for the whole text, whatever later lines hold.
    const char separator = field_separator(text);
    const std::string field_end = {separator, '\r', '\n'};
    std::vector<csv_record> records;
    std::size_t line = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        // Starts with one empty field, which the loop fills through back(). A separator adds the
        // next, so "a," at the end of the text gives two fields, the second empty.
        csv_record record{line, {std::string()}};
        bool record_ended = false;
        while (!record_ended) {
            std::string& field = record.fields.back();
            // Only a quote at the very start opens a quoted field; in a"b it is an ordinary
            // character.
            if (at < text.size() && text[at] == '"') {
                // Kept because `line` moves on through line ends inside the quotes, and an
                // unclosed field is reported where it opened.
                const std::size_t opened_on = line;
                for (++at;; ++at) {
                    if (at == text.size()) {
                        throw csv_error(opened_on, "a quoted field is not closed");
                    }
                    // The doubled quote must be tested before the closing one, or "a""b" would end
                    // after the a instead of giving a"b.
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
                // After the closing quote only a separator, a line end or the end of the text may
                // follow; "a"b is refused, and so is a space there.
                if (at < text.size() && text.find_first_of(field_end, at) != at) {
                    throw csv_error(line, "a quoted field must end at its closing quote");
                }
            } else {
                const std::size_t end = std::min(text.find_first_of(field_end, at), text.size());
                field.assign(text.substr(at, end - at));
                at = end;
            }
            if (at == text.size()) {
                record_ended = true;
            } else if (text[at] == separator) {
                record.fields.emplace_back();
                ++at;
            } else {
                at += text.compare(at, 2, "\r\n") == 0 ? 2U : 1U;
                ++line;
                record_ended = true;
            }
        }
        // Blank lines are dropped but were counted, so the line numbers of later records still
        // match the text.
        if (!is_blank(record)) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

// The first record that is not blank sets the width, and the first to differ from it throws. An
// empty text gives no records and no error.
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

std::string folded_header(std::string header) {
    // tolower is undefined for negative values, which a plain char may have for bytes above 0x7F,
    // hence the unsigned char.
    std::transform(header.begin(), header.end(), header.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return trimmed(header);
}

bool same_header(const std::string& one, const std::string& other) {
    return folded_header(one) == folded_header(other);
}

std::optional<std::size_t> find_column(const csv_record& header, const std::string& name) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        // The search goes on after a match so that a second one is noticed. Headers that differ
        // only in letter case, such as Name and name, count as the same.
        if (same_header(header.fields[i], name)) {
            if (found) {
                throw csv_error(header.line,
                                name + ": heads two columns; a column needs a name of its own");
            }
            found = i;
        }
    }
    return found;
}

std::size_t column_named(const csv_record& header, const std::string& name,
                         const std::string& option) {
    const std::optional<std::size_t> found = find_column(header, name);
    if (!found) {
        std::string headers;
        for (const std::string& field : header.fields) {
            headers += (headers.empty() ? "" : ", ") + trimmed(field);
        }
        throw csv_error(header.line, name + ": no column has this header (the headers are " +
                                         headers + "); name the column with " + option);
    }
    return *found;
}

// Quotes a field only where it would otherwise be misread: a"b,c becomes "a""b,c". Text that looks
// like a formula is left as it is, unlike in spreadsheet_line.
std::string csv_line(const std::vector<std::string>& fields, char separator) {
    const std::string needs_quotes = {separator, '"', '\r', '\n'};
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        line += i == 0 ? "" : std::string(1, separator);
        if (field.find_first_of(needs_quotes) == std::string::npos) {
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

// Puts an apostrophe before a formula character at the start of a field or of a piece of it: =1
// becomes '=1, and a;=b becomes "a;'=b". The text is changed by this, so -5 reads back as '-5.
std::string spreadsheet_line(const std::vector<std::string>& fields, char separator) {
    // Quoted where it holds any separator, not only the table's, so that a
    // spreadsheet that splits at the table's keeps it whole.
    constexpr std::string_view needs_quotes = ",;\t\"\r\n";
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string field;
        bool piece_starts = true;
        for (const char c : fields[i]) {
            if (piece_starts && formula_starts.find(c) != std::string_view::npos) {
                field += '\'';
            }
            field += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c); // U+FFFD
            if (piece_ends.find(c) != std::string_view::npos) {
                // A space or quote leaves the piece at its start, so an = after leading spaces is
                // still guarded. A tab is both a formula start and a piece end, so a tab and =1
                // get an apostrophe each.
                piece_starts = true;
            } else if (c != ' ' && c != '"') {
                piece_starts = false;
            }
        }
        line += i == 0 ? "" : std::string(1, separator);
        if (field.find_first_of(needs_quotes) == std::string::npos) {
            line += field;
            continue;
        }
        line += '"';
        for (const char c : field) {
            line += c == '"' ? "\"\"" : std::string(1, c);
        }
        line += '"';
    }
    return line + '\n';
}

std::string encoded_as(std::string_view utf8, text_encoding encoding) {
    // An empty text needs no room, so the sizing call below would not report an overflow and the
    // text would be refused.
    if (encoding == text_encoding::utf8 || utf8.empty()) {
        return std::string(utf8);
    }
    const char* name = encoding == text_encoding::utf16_little_endian ? "UTF-16LE" : "UTF-16BE";
    const auto length = static_cast<int32_t>(utf8.size());
    UErrorCode status = U_ZERO_ERROR;
    // With no room given, ICU returns the length needed and reports an overflow, which is the
    // expected outcome here; another status means the conversion failed.
    const int32_t needed = ucnv_convert(name, "UTF-8", nullptr, 0, utf8.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) {
        throw std::runtime_error(std::string("the text cannot be written in ") + name + ": " +
                                 u_errorName(status));
    }
    std::string encoded(static_cast<std::size_t>(needed), '\0');
    // ICU functions return at once when handed a failed status, so the overflow has to be cleared
    // before the second call.
    status = U_ZERO_ERROR;
    ucnv_convert(name, "UTF-8", encoded.data(), needed, utf8.data(), length, &status);
    // The buffer has no room for a terminating zero; ICU reports that as a warning, which
    // U_FAILURE does not count.
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("the text cannot be written in ") + name + ": " +
                                 u_errorName(status));
    }
    return encoded;
}

table_style style_of(std::string_view given) {
    const std::string text = as_utf8(given);
    table_style style;
    // Taken from the bytes as given, since the converted text no longer shows which encoding it
    // had.
    style.encoding = given.substr(0, 2) == "\xFF\xFE"   ? text_encoding::utf16_little_endian
                     : given.substr(0, 2) == "\xFE\xFF" ? text_encoding::utf16_big_endian
                                                        : text_encoding::utf8;
    style.byte_order_mark = text.compare(0, byte_order_mark.size(), byte_order_mark) == 0;
    const std::size_t end = text.find_first_of("\r\n");
    // A text without a line end keeps the line end that table_style starts with.
    if (end != std::string::npos) {
        style.line_end = text.compare(end, 2, "\r\n") == 0 ? "\r\n" : text.substr(end, 1);
    }
    style.separator = field_separator(text);
    return style;
}

std::string table_text(const std::vector<std::vector<std::string>>& rows,
                       const table_style& style) {
    std::string text = style.byte_order_mark ? std::string(byte_order_mark) : "";
    for (const std::vector<std::string>& row : rows) {
        const std::string line = spreadsheet_line(row, style.separator);
        // Swaps the line feed spreadsheet_line adds for the style's line end; line ends inside
        // fields stay as they are.
        text += line.substr(0, line.size() - 1) + style.line_end;
    }
    // Encoding comes last and once, so the mark, separators and line ends are converted along with
    // the fields.
    return encoded_as(text, style.encoding);
}
