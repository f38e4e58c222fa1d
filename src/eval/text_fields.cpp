#include "text_fields.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace tavrin::eval::detail {

std::string read_file(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overload keeps is_directory from throwing; a path that cannot be inspected
    // falls through to the open check below.
    if (std::filesystem::is_directory(file, ec)) throw InputError(file.string() + ": is a folder, not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputError(file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    // bad() catches a read that failed partway through, after the open succeeded.
    if (in.bad()) throw InputError(file.string() + ": cannot be read");
    return std::move(text).str();
}

std::string location(const std::string& source, int line) {
    return line > 0 ? source + ":" + std::to_string(line) + ": " : source + ": ";
}

bool LineReader::next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    // A last line without a newline is still returned, and a trailing newline leaves nothing
    // behind: "a\nb\n" gives "a" and "b" with no empty third line.
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    // Dropping the CR makes CRLF lines read the same as LF lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number_;
    return true;
}

namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
        const std::size_t comma = line.find(',');
        // An empty line gives one empty field; "a,,b" gives three fields with an empty middle, and
        // "a," ends with an empty field.
        fields.push_back(trim(line.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        line.remove_prefix(comma + 1);
    }
}

double parse_number(std::string_view field, const std::string& source, int line, int column) {
    // from_chars takes no leading '+'; some writers put one.
    std::string_view digits = field;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Rejects an empty field, trailing text such as "1x", a lone "+" and infinities or NaN that
    // from_chars would accept.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        throw InputError(location(source, line) + "field " + std::to_string(column) + " is not a number: \"" +
                         std::string(field) + "\"");
    }
    return value;
}

std::int64_t parse_integer(std::string_view field, const std::string& source, int line, int column) {
    const double value = parse_number(field, source, line, column);
    // Beyond 2^53 a double no longer tells neighbouring integers apart.
    if (value != std::floor(value) || std::fabs(value) > 9007199254740992.0) {
        throw InputError(location(source, line) + "field " + std::to_string(column) + " is not a whole number: \"" +
                         std::string(field) + "\"");
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace tavrin::eval::detail
