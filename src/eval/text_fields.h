#ifndef TAVRIN_EVAL_TEXT_FIELDS_H
#define TAVRIN_EVAL_TEXT_FIELDS_H

#include <tavrin/eval/data.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::eval::detail {

// The whole file, or InputError "<file>: cannot be read".
std::string read_file(const std::filesystem::path& file);

// Where a message points: "<file>:<line>: " (the line left out when 0).
std::string location(const std::string& source, int line);

// Walks a text line by line (LF or CRLF), numbering from 1.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}
    bool next(std::string_view& line);
    int number() const { return number_; }

private:
    std::string_view rest_;
    int number_ = 0;
};

// The comma-separated fields of a line with the blanks around each removed.
void split_fields(std::string_view line, std::vector<std::string_view>& fields);

// Parses a whole field as a finite number, or throws InputError naming file, line and field.
double parse_number(std::string_view field, const std::string& source, int line, int column);

// parse_number for a field that must hold a whole number ("7" or "7.0").
std::int64_t parse_integer(std::string_view field, const std::string& source, int line, int column);

}  // namespace tavrin::eval::detail

#endif
