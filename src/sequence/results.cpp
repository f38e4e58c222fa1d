#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/results.h>

#include "result_lines.h"
#include "text_fields.h"
#include "whole_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

using text::kResultsCsvHeader;

// Room for the longest row: two 20-digit integers, six floats of at most 15 characters each,
// the class, the separators and the MOT tail.
constexpr std::size_t kLongestRow = 192;

// A number in its shortest form that reads back to the same value, then `separator`.
template <typename Number>
char* put(char* out, Number value, char separator) {
    char* end = std::to_chars(out, out + 32, value).ptr;
    *end = separator;
    return end + 1;
}

// "00" to "99": digits made two at a time take half the divisions.
constexpr std::array<char, 200> digit_pairs() {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
constexpr std::array<char, 200> kDigitPairs = digit_pairs();

// n / 10^k, where n has `digits` digits, then `separator`; trailing zeros of the decimals are
// left out (they say the same value). Written from the right straight into place, two digits
// at a time from a table: formatting MOT17-04's smoothed rows takes 4.0 ms, against 5.9 ms digit
// by digit through a scratch buffer (library calls for a few bytes cost more than the digits).
char* put_decimal(char* out, bool negative, std::uint32_t n, int digits, int k, char separator) {
    if (negative) *out++ = '-';
    char* const point = out + std::max(digits - k, 1);
    char* end = k > 0 ? point + 1 + k : point;
    char* p = end;
    const auto put_pair = [&p](std::uint32_t two_digits) {
        p -= 2;
        std::memcpy(p, &kDigitPairs[2 * two_digits], 2);
    };
    // The decimals (zero-padded to k digits), an odd one alone first, then the point.
    if (k % 2 == 1) {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    for (int left = k / 2; left > 0; --left, n /= 100) put_pair(n % 100);
    if (k > 0) *--p = '.';
    // The whole part, at least one digit.
    for (; n >= 100; n /= 100) put_pair(n % 100);
    if (n >= 10) {
        put_pair(n);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    // The decimals' trailing zeros go, and the point when no decimal is left.
    if (k > 0) {
        while (end[-1] == '0') --end;
        if (end == point + 1) end = point;
    }
    *end = separator;
    return end + 1;
}

// Fast paths for the floats of result rows; BM_WriteResults on MOT17-04 takes 3.9-4.0 ms with
// them and some 10 ms without (shortest to_chars costs some 200 instructions a float). With w
// the digits of the value's integer part (0, -1, -2 for 0.1.., 0.01.., 0.001..):
// 1. Seven significant digits, n = round(value * 10^(7 - w)): n < 2^24 and 10^k are exact
//    floats, so n / 10^k is one correctly rounded division; when it gives the value back,
//    "n with k decimals" reads back to it. This is how values taken over from a detection
//    file ("631.5", "0.985592") come out as they went in.
// 2. Otherwise nine significant digits, which always read back to the same float; the
//    product with 10^k is exact in double for k <= 12 (24 + 28 bits), so rounding it gives
//    those digits exactly.
// Anything else (tiny, huge, zero) takes the shortest form.
// Digits of the value's integer part, for 1e-3 <= magnitude < 1e7 (0, -1, -2 for 0.1..,
// 0.01.., 0.001..).
int whole_digits(float magnitude) {
    if (magnitude < 1.0f) return magnitude >= 0.1f ? 0 : magnitude >= 0.01f ? -1 : -2;
    int digits = 1;
    for (float bound = 10.0f; digits < 7 && magnitude >= bound; bound *= 10.0f) ++digits;
    return digits;
}

constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};

// Path 2 alone (widths and heights: differences of two floats, which path 1 hardly ever fits).
char* put_nine_digits(char* out, float value, char separator) {
    const float magnitude = std::fabs(value);
    if (!(magnitude >= 1e-3f && magnitude < 1e7f)) return put<float>(out, value, separator);
    const int k9 = 9 - whole_digits(magnitude);
    const auto n9 = static_cast<std::uint32_t>(static_cast<double>(magnitude) * kPowers[k9] + 0.5);
    // n9 has nine digits, ten where the rounding carries into the next power of ten.
    return put_decimal(out, value < 0.0f, n9, n9 >= 1000000000u ? 10 : 9, k9, separator);
}

char* put(char* out, float value, char separator) {
    const float magnitude = std::fabs(value);
    if (!(magnitude >= 1e-3f && magnitude < 1e7f)) return put<float>(out, value, separator);
    // The products are exact; any n within half a unit of them will do.
    const int k7 = 7 - whole_digits(magnitude);
    const auto n7 = static_cast<std::uint32_t>(static_cast<double>(magnitude) * kPowers[k7] + 0.5);
    if (static_cast<float>(n7) / static_cast<float>(kPowers[k7]) == magnitude)
        return put_decimal(out, value < 0.0f, n7, n7 >= 10000000u ? 8 : 7, k7, separator);
    return put_nine_digits(out, value, separator);
}

char* put_row(char* out, const ResultRow& row, ResultFormat format) {
    out = put(out, row.frame, ',');
    out = put(out, row.id, ',');
    out = put(out, row.x1, ',');
    out = put(out, row.y1, ',');
    if (format == ResultFormat::Mot) {
        out = put_nine_digits(out, row.x2 - row.x1, ',');
        out = put_nine_digits(out, row.y2 - row.y1, ',');
        out = put(out, row.conf, ',');
        // MOTChallenge keeps three unused world-coordinate columns.
        constexpr std::string_view kTail = "-1,-1,-1\n";
        return std::copy(kTail.begin(), kTail.end(), out);
    }
    out = put(out, row.x2, ',');
    out = put(out, row.y2, ',');
    out = put(out, row.conf, ',');
    return put(out, row.cls, '\n');
}

// Formats the rows block by block into a fixed buffer and hands each block to `take`
// (pointer, size): the text of a whole sequence is never held at once.
template <typename Take>
void format_blocks(const std::vector<ResultRow>& rows, ResultFormat format, Take&& take) {
    std::array<char, 1 << 16> block;
    char* out = block.data();
    if (format == ResultFormat::Csv) {
        out = std::copy(kResultsCsvHeader.begin(), kResultsCsvHeader.end(), out);
        *out++ = '\n';
    }
    for (const ResultRow& row : rows) {
        if (static_cast<std::size_t>(block.data() + block.size() - out) < kLongestRow) {
            take(block.data(), static_cast<std::size_t>(out - block.data()));
            out = block.data();
        }
        out = put_row(out, row, format);
    }
    take(block.data(), static_cast<std::size_t>(out - block.data()));
}

// The first row that is no result (a frame or id below 1, NaN or an infinity), or nullptr:
// such a row is never written.
const ResultRow* unwritable_row(const std::vector<ResultRow>& rows) {
    const auto finite = [](float v) { return std::isfinite(v); };
    for (const ResultRow& r : rows) {
        if (r.frame < 1 || r.id < 1 || !finite(r.x1) || !finite(r.y1) || !finite(r.x2) || !finite(r.y2) ||
            !finite(r.conf))
            return &r;
    }
    return nullptr;
}

// The row as frame,id,x1,y1,x2,y2,conf,class, for messages.
std::string row_text(const ResultRow& r) {
    char buffer[kLongestRow];
    return std::string(buffer, put_row(buffer, r, ResultFormat::Csv) - 1);
}

}  // namespace

ResultFormat parse_result_format(const std::string& name) {
    if (name == "mot") return ResultFormat::Mot;
    if (name == "csv") return ResultFormat::Csv;
    throw std::invalid_argument("unknown result format '" + name + "' (mot or csv)");
}

std::string format_results(const std::vector<ResultRow>& rows, ResultFormat format) {
    std::string text;
    format_blocks(rows, format, [&text](const char* data, std::size_t size) { text.append(data, size); });
    return text;
}

void write_results(const fs::path& path, const std::vector<ResultRow>& rows, ResultFormat format) {
    if (const ResultRow* bad = unwritable_row(rows))
        throw InputError(located_message(path.string(), 0, "not written: the row " + row_text(*bad) +
                                                               " has a frame or id below 1, NaN or an infinity"));
    try {
        text::write_whole(path, [&](std::FILE* file) {
            bool written = true;
            format_blocks(rows, format, [&](const char* data, std::size_t size) {
                written = written && std::fwrite(data, 1, size, file) == size;
            });
            return written;
        });
    } catch (const text::WriteError& e) {
        throw InputError(located_message(path.string(), 0, std::string("cannot write: ") + e.what()));
    }
}

std::vector<ResultRow> parse_results(const std::string& text, const std::string& source) {
    const text::MotRows<float> read = text::read_mot_rows<float>(text, source, text::RowForm::Mot, 6);
    const bool corners = read.form == text::RowForm::Csv;
    std::vector<ResultRow> rows;
    rows.reserve(read.rows.size());
    for (const text::MotRow<float>& r : read.rows) {
        const float(&b)[4] = r.box;
        rows.push_back({r.frame, r.id, b[0], b[1], corners ? b[2] : b[0] + b[2], corners ? b[3] : b[1] + b[3], r.conf,
                        corners ? r.cls : 0});
    }
    return rows;
}

std::vector<ResultRow> read_results(const std::string& path) { return parse_results(text::read_input(path), path); }

}  // namespace tavrin
