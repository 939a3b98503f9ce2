#pragma once

#include "files/text.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One record of a CSV text and the line it starts on (counting from 1).
struct csv_record {
    std::size_t line;
    std::vector<std::string> fields;
};

// A text that is not CSV; `line` is where the fault is.
struct csv_error : std::runtime_error {
    csv_error(std::size_t at, const std::string& rule) : std::runtime_error(rule), line(at) {}
    std::size_t line;
};

// `text` in UTF-8: a UTF-16 text with its byte-order mark (what a
// spreadsheet saves as "Unicode text") decoded, with a UTF-8 byte-order mark
// in place of its own; any other text as it is.
std::string as_utf8(std::string_view text);

// The character between the fields of a table: a comma, a semicolon (a
// spreadsheet in a European locale) or a tab, whichever of them the header
// line holds most often outside quotes; a comma when it holds none.
char field_separator(std::string_view text);

// Reads CSV as spreadsheets and learning-management systems write it (RFC
// 4180, in UTF-8 or, with its byte-order mark, UTF-16): fields split by the
// text's field_separator; a field in double quotes may hold separators,
// line breaks and doubled quotes; lines end in CR LF, LF or CR; a
// byte-order mark is dropped. Blank lines are skipped. Throws csv_error.
std::vector<csv_record> read_csv(std::string_view text);

// As read_csv, for a table: the first record is the header, and every other
// record must have as many fields. Throws csv_error.
std::vector<csv_record> read_csv_table(std::string_view text);

// Whether two headers name the same column: whatever their case and the
// blanks around them.
bool same_header(const std::string& one, const std::string& other);
// A header as same_header compares it: lower case, without those blanks.
std::string folded_header(std::string header);

// Where the column headed `name` is, if the header has one: headers match
// whatever their case and the blanks around them. Throws csv_error when two
// columns have that header.
std::optional<std::size_t> find_column(const csv_record& header, const std::string& name);

// As find_column, for a column that must be there: the refusal lists the
// headers the table has, and the `option` that names another column.
std::size_t column_named(const csv_record& header, const std::string& name,
                         const std::string& option);

// The encodings a table is read in: UTF-8, and UTF-16 either way round.
enum class text_encoding { utf8, utf16_little_endian, utf16_big_endian };

// `utf8` in `encoding`: as it is, or in UTF-16 (a byte-order mark at its
// start, U+FEFF, is written as UTF-16's own). Converted by ICU.
std::string encoded_as(std::string_view utf8, text_encoding encoding);

// How a table's text is laid out, so that what is written for a person
// opens in their spreadsheet as the table it came from did.
struct table_style {
    bool byte_order_mark = false;
    std::string line_end = "\n";
    char separator = ',';
    text_encoding encoding = text_encoding::utf8;
};

// The style of the table `text`: its encoding (UTF-16 by its byte-order
// mark), its byte-order mark, its first line end, its field_separator.
table_style style_of(std::string_view text);

// `rows` as the text of a table in `style`, each written by spreadsheet_line,
// in the style's encoding.
std::string table_text(const std::vector<std::vector<std::string>>& rows, const table_style& style);

// One CSV record of `fields`, ended by a line feed: a field is quoted where
// it holds the separator, a quote or a line break.
std::string csv_line(const std::vector<std::string>& fields, char separator = ',');

// As csv_line, for a person to open in a spreadsheet, whatever separator it
// splits at. A spreadsheet of another locale, or one that takes no quotes
// in the middle of a field, may cut a field at any comma, semicolon, tab or
// line break in it: each piece it may start a cell with, the field's start
// and what follows each of those, is shown, never run as a formula. The
// rule: where a piece starts, after any spaces and double quotes, with =,
// +, -, @, a tab or a carriage return, that character gets a ' before it
// (x;=1+1 is written "x;'=1+1", -5 '-5). A field that holds a comma, a
// semicolon, a tab, a quote or a line break is quoted; a NUL byte, which
// cuts a cell short in some spreadsheets, is written as U+FFFD.
std::string spreadsheet_line(const std::vector<std::string>& fields, char separator = ',');
