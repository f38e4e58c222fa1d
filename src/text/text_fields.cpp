#include "text_fields.h"

#include <tavrin/sequence/input_error.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tavrin::text {

bool Lines::next(std::string_view& line, long& number) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    number = ++number_;
    return true;
}

namespace {

const char* skip_spaces(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

// from_chars takes no leading '+', which hand-written files do carry.
const char* skip_plus(const char* p, const char* end) { return end - p > 1 && *p == '+' && p[1] != '-' ? p + 1 : p; }

template <typename Number>
bool is_finite(Number value) {
    if constexpr (std::is_floating_point_v<Number>) {
        return std::isfinite(value);
    } else {
        return true;
    }
}

// Powers of ten up to 10^10: exact in float (5^10 < 2^24).
constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Fast path for the short decimals of detection files ("631.5", "0.95"): with at most 7 digits
// the value is n / 10^k with n and 10^k exact floats, so one IEEE division rounds it correctly,
// as from_chars would. Anything else (more digits, exponents, inf, nan) goes to from_chars;
// nullptr then. With it and the integer path of next_integer, BM_ReadDetections on MOT17-04
// takes 4.0-4.3 ms (57 M instructions), against 14 ms when every field goes through from_chars.
const char* short_decimal(const char* p, const char* end, float& value) {
    const bool negative = p < end && *p == '-';
    const char* q = p + (negative ? 1 : 0);
    std::uint32_t n = 0;  // wraps on a long run of digits, which is refused below
    const auto digits_from = [&](const char* first) {
        for (q = first; q < end && is_digit(*q); ++q) n = n * 10 + static_cast<std::uint32_t>(*q - '0');
        return q - first;
    };
    const auto whole = digits_from(q);
    const auto decimals = q < end && *q == '.' ? digits_from(q + 1) : 0;
    if (whole + decimals == 0 || whole + decimals > 7 || (q < end && (*q == 'e' || *q == 'E'))) return nullptr;
    const float magnitude = static_cast<float>(n) / kPowersOfTen[decimals];
    value = negative ? -magnitude : magnitude;
    return q;
}

// The end of a field's text when it ends at the field's comma (or the line's end) with no
// space before it; nullptr otherwise.
const char* field_end(const char* stop, const char* end) {
    return stop != nullptr && (stop == end || *stop == ',') ? stop : nullptr;
}

// For a number from_chars found out of range: whether it is too small (rather than too large)
// for its type. A double tells for floats; beyond a double, the exponent's sign does.
bool below_smallest(const char* p, const char* stop) {
    double wide = 0.0;
    if (std::from_chars(p, stop, wide).ec == std::errc()) return std::fabs(wide) < 1.0;
    const std::string_view number(p, static_cast<std::size_t>(stop - p));
    return number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos;
}

}  // namespace

template <typename Number>
bool Fields::next_number(Number& value) {
    const char* p = skip_plus(skip_spaces(pos_, end_), end_);
    const std::from_chars_result result = std::from_chars(p, end_, value);
    const char* stop = result.ptr;
    std::errc ec = result.ec;
    if constexpr (std::is_floating_point_v<Number>) {
        if (ec == std::errc::result_out_of_range && below_smallest(p, stop)) {
            value = *p == '-' ? -Number(0) : Number(0);
            ec = std::errc();
        }
    }
    const char* after = skip_spaces(stop, end_);
    const bool whole_field = stop != p && (after == end_ || *after == ',');
    if (ec != std::errc() || !whole_field || !is_finite(value)) {
        problem_ = whole_field && ec == std::errc::result_out_of_range ? FieldProblem::OutOfRange
                                                                       : FieldProblem::NotNumber;
        next_raw();
        return false;
    }
    pos_ = after < end_ ? after + 1 : end_;
    return true;
}

template <typename Number>
bool Fields::next_bounded(Number& value) {
    // Most fields of a detection file: a short decimal right up to its comma, within the bound
    // by its size; the general path below costs a third more instructions per file.
    if constexpr (std::is_same_v<Number, float>) {
        if (const char* stop = field_end(short_decimal(pos_, end_, value), end_)) {
            pos_ = stop < end_ ? stop + 1 : end_;
            return true;
        }
    }
    if (!next_number(value)) return false;
    if (std::fabs(value) <= static_cast<Number>(kLargestValue)) return true;
    problem_ = FieldProblem::OutOfRange;
    return false;
}
template bool Fields::next_bounded(float&);
template bool Fields::next_bounded(double&);

std::optional<double> Fields::next_double() {
    double value = 0.0;
    return next_number(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<long long> Fields::next_integer() {
    // Frame numbers and ids: a few digits right up to the comma.
    long long quick = 0;
    const char* q = pos_;
    for (; q < end_ && q - pos_ < 18 && is_digit(*q); ++q) quick = quick * 10 + (*q - '0');
    if (q != pos_ && field_end(q, end_)) {
        pos_ = q < end_ ? q + 1 : end_;
        return quick;
    }
    const char* start = pos_;
    if (long long value = 0; next_number(value)) return value;
    // Some tools write every number as a float.
    pos_ = start;
    const std::optional<double> real = next_double();
    if (!real) return std::nullopt;
    if (std::trunc(*real) != *real) {
        problem_ = FieldProblem::NotWhole;
        return std::nullopt;
    }
    if (std::fabs(*real) > 9.0e15) {
        problem_ = FieldProblem::OutOfRange;
        return std::nullopt;
    }
    return static_cast<long long>(*real);
}

bool Fields::next_class(float& value) {
    const char* p = skip_spaces(pos_, end_);
    if (p == end_ || *p == ',') {
        pos_ = p == end_ ? end_ : p + 1;
        value = -1.0f;
        return true;
    }
    return next_float(value);
}

std::string_view Fields::next_raw() {
    const char* start = pos_;
    const void* comma = std::memchr(start, ',', static_cast<std::size_t>(end_ - start));
    const char* stop = comma == nullptr ? end_ : static_cast<const char*>(comma);
    pos_ = comma == nullptr ? end_ : stop + 1;
    return std::string_view(start, static_cast<std::size_t>(stop - start));
}

std::size_t count_fields(std::string_view line) {
    if (line.empty()) return 0;
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + (line.back() == ',' ? 0 : 1);
}

std::optional<double> to_double(std::string_view text) {
    // A whole text is a line with one field, when it holds no comma.
    return Fields(text.find(',') == std::string_view::npos ? text : std::string_view()).next_double();
}

bool read_rest(std::istream& in, std::string& text) {
    // Line by line: getline keeps what it took before a failing buffer's exception (it sets
    // badbit), where read would lose a whole block; a line cut short by the failure is not kept.
    for (std::string line; std::getline(in, line);) {
        text += line;
        if (!in.eof()) text += '\n';
    }
    return !in.bad();
}

std::string read_input(const std::string& path) {
    const auto fail = [&path](const std::string& reason) {
        return InputError(located_message(path, 0, "cannot read: " + reason));
    };
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw fail("is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fail(std::strerror(errno));
    std::string contents;
    // One read of the whole file where its size is known; pipes and growing files go on below.
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > 0) {
        contents.resize(size);
        in.read(contents.data(), static_cast<std::streamsize>(size));
        contents.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!read_rest(in, contents)) throw fail(std::strerror(errno));
    return contents;
}

}  // namespace tavrin::text
