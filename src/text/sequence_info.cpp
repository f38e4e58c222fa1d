/*
 * Reads a sequence's ini file into a SequenceInfo, one trimmed line at a time, taking five known
 * keys and ignoring every other key. Section headers, comment lines and lines without '=' are
 * skipped, and a key given twice keeps its last value. Keys that never appear keep SequenceInfo's
 * defaults. Numeric values go through positive, which throws InputError naming the file and line
 * when a value is not a positive number up to 1e9.
 */
#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/sequence_info.h>

#include "text_fields.h"

#include <type_traits>

namespace tavrin {

namespace {

// A positive number of `what` from an ini value.
template <typename Number>
Number positive(std::string_view value, const std::string& path, long line, const std::string& key) {
    const std::optional<double> number = text::to_double(value);
    // For an integer kind, "25.0" passes and "25.5" fails, since the value must survive a round
    // trip through long long; the 1e9 cap keeps the later cast within an int.
    if (!number || *number <= 0.0 || (std::is_integral_v<Number> && *number != static_cast<double>(static_cast<long long>(*number))) ||
        *number > 1.0e9)
        throw InputError(located_message(path, line, key + " is not a positive " +
                                                         (std::is_integral_v<Number> ? "integer" : "number") + ": " +
                                                         std::string(value)));
    return static_cast<Number>(*number);
}

}  // namespace

SequenceInfo read_sequence_info(const std::string& path) {
    const std::string contents = text::read_input(path);
    SequenceInfo info;
    text::Lines lines(contents);
    std::string_view line;
    long number = 0;
    while (lines.next(line, number)) {
        line = text::trim(line);
        // A leading '[' marks a section header, and ';' or '#' a comment.
        if (line.empty() || line.front() == '[' || line.front() == ';' || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // The key is cut at the first '=', so a value may itself hold '='.
        const std::string key(text::trim(line.substr(0, equals)));
        const std::string_view value = text::trim(line.substr(equals + 1));
        if (key == "name") {
            info.name = std::string(value);
        } else if (key == "frameRate") {
            info.frame_rate = positive<double>(value, path, number, key);
        } else if (key == "seqLength") {
            info.length = positive<int>(value, path, number, key);
        } else if (key == "imWidth") {
            info.image_width = positive<int>(value, path, number, key);
        } else if (key == "imHeight") {
            info.image_height = positive<int>(value, path, number, key);
        }
    }
    return info;
}

}  // namespace tavrin
