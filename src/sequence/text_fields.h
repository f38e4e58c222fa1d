#ifndef TAVRIN_SRC_SEQUENCE_TEXT_FIELDS_H
#define TAVRIN_SRC_SEQUENCE_TEXT_FIELDS_H

// Line and field scanning shared by the readers: no streams and no copies, numbers through
// std::from_chars.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::text {

// Walks a text line by line; a line's "\r\n" ending counts as its end.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The next line and its 1-based number; false at the end.
    bool next(std::string_view& line, long& number);

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    long number_ = 0;
};

// Splits at commas into at most `max` fields (later ones are dropped); returns how many there
// are, counting those past `max`. A comma ending the line opens no further field.
std::size_t split_fields(std::string_view line, std::string_view* fields, std::size_t max);

std::string_view trim(std::string_view field);

// The whole field (spaces around it allowed) as a finite number; nullopt otherwise.
std::optional<float> to_float(std::string_view field);
std::optional<double> to_double(std::string_view field);
// The whole field as an integer; "3.0" counts as 3, "3.5" does not.
std::optional<long long> to_integer(std::string_view field);

// The whole file's contents; throws InputError "path: cannot read: <reason>".
std::string read_file(const std::string& path);

}  // namespace tavrin::text

#endif
