#ifndef TAVRIN_SRC_TEXT_TEXT_FIELDS_H
#define TAVRIN_SRC_TEXT_TEXT_FIELDS_H

// Line and field scanning for every reader of text files (detections, results, seqinfo.ini,
// ground truth, seqmaps, the programs' CSV files): no copies, numbers through std::from_chars
// straight from the text. Each format's module words its messages; this one finds what is wrong.

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::text {

// Walks a text line by line; a line's "\r\n" ending counts as its end, and a UTF-8 byte-order
// mark that some editors put first is not part of the first line.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }
    // The next line and its 1-based number; false at the end.
    bool next(std::string_view& line, long& number);

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    long number_ = 0;
};

// Numbers of detection and result rows (coordinates, sizes, scores) must stay within this
// magnitude: a box of such corners keeps its area, aspect ratio, centre distances and
// interpolated corners finite in float, where a larger one gives infinities and NaN.
inline constexpr double kLargestValue = 1e18;
// What a reader says of a number beyond kLargestValue (after the field's name).
inline constexpr const char* kOutOfRange = "is out of range (magnitude above 1e18, where box arithmetic overflows float)";

// What a reader says of a frame number below 1 or beyond an int (after the field's name):
// frames count from 1, as in MOTChallenge files.
inline constexpr const char* kFrameOutOfRange = "is out of range (frames count from 1 to 2147483647)";

// The text without the spaces and tabs around it. Inline: the readers call it for every field.
inline std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Why a field did not read as the number asked for.
enum class FieldProblem {
    None,
    NotNumber,   // not a number, or not finite
    NotWhole,    // a number, but an integer was asked for
    OutOfRange,  // a number, but beyond what the kind holds (kLargestValue for floats)
};

// Reads a line's comma-separated fields in order. Each next_... takes one field whole
// (spaces around it allowed) and gives nullopt (false) when it is not such a number, with
// problem() saying why; either way the cursor moves on to the next field. A number too
// small for a float or double reads as zero.
class Fields {
public:
    explicit Fields(std::string_view line) : pos_(line.data()), end_(line.data() + line.size()) {}
    // Whether a field is left; a comma ending the line opens none.
    bool more() const { return pos_ < end_; }
    // A float or double within kLargestValue (beyond: OutOfRange). Through a reference: an
    // optional<float> returned through memory stalls the load that reads it back, a fifth of
    // a detection file's reading.
    template <typename Number>
    bool next_bounded(Number& value);
    bool next_float(float& value) { return next_bounded(value); }
    // Any finite double.
    std::optional<double> next_double();
    // An integer; "3.0" counts as 3, "3.5" is NotWhole; beyond 9e15 (where a double written
    // for it stops telling integers apart) OutOfRange.
    std::optional<long long> next_integer();
    // next_integer for a field that must lie in [least, INT_MAX] (INT_MIN left out: it has no
    // negation); OutOfRange outside. Inline: every detection line starts with one.
    std::optional<int> next_int(long long least = -2147483647LL) {
        const std::optional<long long> value = next_integer();
        if (!value) return std::nullopt;
        if (*value < least || *value > 2147483647LL) {
            problem_ = FieldProblem::OutOfRange;
            return std::nullopt;
        }
        return static_cast<int>(*value);
    }
    // Why the last next_... gave nothing.
    FieldProblem problem() const { return problem_; }
    // A class field: a number, or -1 (none) when the field is empty.
    bool next_class(float& value);
    // The next field as text, spaces around it removed; next_raw keeps them.
    std::string_view next_text() { return trim(next_raw()); }
    std::string_view next_raw();

private:
    template <typename Number>
    bool next_number(Number& value);

    const char* pos_;
    const char* end_;
    FieldProblem problem_ = FieldProblem::None;
};

// How many fields a line has (as Fields walks them).
std::size_t count_fields(std::string_view line);

// A whole text as one finite number; nullopt otherwise.
std::optional<double> to_double(std::string_view text);

// Appends what is left of the stream to `text`; false when a read failed part-way (the whole
// lines before it are kept).
bool read_rest(std::istream& in, std::string& text);

// The whole file, as the readers take it; InputError "<path>: cannot read: <reason>".
std::string read_input(const std::string& path);

}  // namespace tavrin::text

#endif
