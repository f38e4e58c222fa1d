/*
 * Scans texts already held in memory: read_file loads a whole file, Lines walks it line by line
 * with running numbers, split_fields and trim cut a line into comma fields as views into that
 * text, and the to_ functions accept a field only when all of it is a number. The views stay valid
 * only while the loaded string lives. located_message builds the file and line prefix of every
 * InputError text.
 */
#include "text_fields.h"

#include <tavrin/sequence/input_error.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace tavrin {

std::string located_message(const std::string& file, long line, const std::string& problem) {
    // A line of 0 or less means the whole file, so ("a.txt", 0, "x") gives "a.txt: x" while
    // ("a.txt", 4, "x") gives "a.txt:4: x".
    if (line <= 0) return file + ": " + problem;
    return file + ":" + std::to_string(line) + ": " + problem;
}

namespace text {

bool Lines::next(std::string_view& line, long& number) {
    // A text ending in a newline yields no empty last line, while "a\n\nb" yields "a", "", "b".
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    number = ++number_;
    return true;
}

std::size_t split_fields(std::string_view line, std::string_view* fields, std::size_t max) {
    std::size_t count = 0, start = 0;
    // An empty line gives 0 fields and "1,2," gives 2, while ",x" gives "" and "x".
    while (start < line.size()) {
        std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) comma = line.size();
        if (count < max) fields[count] = line.substr(start, comma - start);
        ++count;
        start = comma + 1;
    }
    return count;
}

std::string_view trim(std::string_view field) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!field.empty() && space(field.front())) field.remove_prefix(1);
    while (!field.empty() && space(field.back())) field.remove_suffix(1);
    return field;
}

namespace {

template <typename Number>
std::optional<Number> to_finite(std::string_view field) {
    field = trim(field);
    // from_chars takes no leading '+', which hand-written files do carry.
    if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
    Number value{};
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Trailing text such as "3x", out-of-range values and the inf or nan that from_chars accepts
    // all give nullopt.
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<float> to_float(std::string_view field) { return to_finite<float>(field); }
std::optional<double> to_double(std::string_view field) { return to_finite<double>(field); }

std::optional<long long> to_integer(std::string_view field) {
    field = trim(field);
    if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec == std::errc() && end == field.data() + field.size()) return value;
    // Some tools write every number as a float.
    const std::optional<double> real = to_double(field);
    // Only whole values within 9e15, where a double holds every integer exactly, are kept: "3.0"
    // gives 3, while "3.5" and "1e20" give nullopt.
    if (!real || std::trunc(*real) != *real || std::fabs(*real) > 9.0e15) return std::nullopt;
    return static_cast<long long>(*real);
}

std::string read_file(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw InputError(located_message(path, 0, "cannot read: is a folder"));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(located_message(path, 0, std::string("cannot read: ") + std::strerror(errno)));
    std::string contents;
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec) contents.reserve(size);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) contents.append(buffer, static_cast<std::size_t>(in.gcount()));
    // bad() tells a real read error apart from the end of file that stops the loop.
    if (in.bad()) throw InputError(located_message(path, 0, std::string("cannot read: ") + std::strerror(errno)));
    return contents;
}

}  // namespace text
}  // namespace tavrin
