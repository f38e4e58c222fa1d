#include <tavrin/OCsort.h>
#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/input_error.h>

#include "read_input.h"
#include "text_fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>
#include <string_view>

namespace tavrin {

// The readers refuse exactly what the tracker would skip for its size.
static_assert(static_cast<float>(text::kLargestValue) == ocsort::kLargestCoordinate);

namespace {

// One accepted line, before grouping by frame.
struct Row {
    int frame;
    std::array<float, 6> values;  // x1, y1, x2, y2, score, class
};

constexpr const char* kFieldNames[] = {"frame", "id", "left", "top", "width", "height", "score", "class"};

// Why field i did not read, as the fields said.
std::string field_problem(std::size_t i, text::FieldProblem problem, const char* kind) {
    const std::string field = "field " + std::to_string(i + 1) + " (" + kFieldNames[i] + ") ";
    if (problem != text::FieldProblem::OutOfRange) return field + "is not " + kind;
    if (i == 0) return field + text::kFrameOutOfRange;
    if (i == 7) return field + "is out of range (a class must fit an int)";
    return field + text::kOutOfRange;
}

// Why a box of these corners cannot be tracked (its width or height is not positive once the
// corners are floats, or its far corner is beyond text::kLargestValue), or empty when it can.
std::string box_problem(const float box[4], float x2, float y2) {
    for (const auto& [i, size, far, near] : {std::tuple{4, box[2], x2, box[0]}, std::tuple{5, box[3], y2, box[1]}}) {
        const bool too_far = std::fabs(far) > static_cast<float>(text::kLargestValue);
        if (!too_far && far > near) continue;  // the usual case: no message built
        const std::string field = "field " + std::to_string(i + 1) + " (" + kFieldNames[i] + ") ";
        if (too_far) return field + text::kOutOfRange;
        if (!(size > 0.0f)) return field + "is not above 0: a box needs a positive width and height";
        return field + "vanishes beside field " + std::to_string(i - 1) + " (" + kFieldNames[i - 2] +
               ") in float: a box needs a positive width and height";
    }
    return {};
}

// Parses one line into row; on failure returns the reason.
std::string parse_row(std::string_view line, int default_class, Row& row) {
    text::Fields fields(line);
    // A short line is reported as short, whichever field gave out first.
    const auto fail = [line, &fields](std::size_t i, const char* kind) {
        const std::size_t count = text::count_fields(line);
        if (count < 7) return "expected at least 7 fields, found " + std::to_string(count);
        return field_problem(i, fields.problem(), kind);
    };

    // Frames count from 1, as in MOTChallenge files; 0 and below are no frame.
    const std::optional<int> frame = fields.next_int(1);
    if (!frame) return fail(0, "an integer");
    float box[5];
    if (!fields.next_float(box[0])) return fail(1, "a number");
    for (std::size_t i = 2; i < 7; ++i) {
        if (!fields.next_float(box[i - 2])) return fail(i, "a finite number");
    }
    int cls = default_class;
    if (fields.more()) {
        float value = 0.0f;
        if (!fields.next_class(value)) return fail(7, "a class number");
        if (value >= 2147483647.0f) return field_problem(7, text::FieldProblem::OutOfRange, "");
        // Benchmark files carry -1 for "no class"; the tracker truncates classes toward zero.
        if (value >= 0.0f) cls = static_cast<int>(value);
    }

    row.frame = *frame;
    // Corners in single precision, as the tracker's other readers add them.
    row.values = {box[0], box[1], box[0] + box[2], box[1] + box[3], box[4], static_cast<float>(cls)};
    return box_problem(box, row.values[2], row.values[3]);
}

// A line as quoted in a message: a runaway line is cut short.
std::string quoted(std::string_view line) {
    constexpr std::size_t kLongest = 200;
    if (line.size() <= kLongest) return std::string(line);
    return std::string(line.substr(0, kLongest)) + "...";
}

// The first line is a header when its first field is not a number.
bool is_header(std::string_view line) { return !text::Fields(line).next_double(); }

std::vector<DetectionFrame> group_by_frame(std::vector<Row>& rows) {
    // Frames scattered through the file are gathered, each keeping its lines' file order.
    const auto by_frame = [](const Row& a, const Row& b) { return a.frame < b.frame; };
    if (!std::is_sorted(rows.begin(), rows.end(), by_frame)) std::stable_sort(rows.begin(), rows.end(), by_frame);
    std::vector<DetectionFrame> frames;
    for (std::size_t begin = 0; begin < rows.size();) {
        std::size_t end = begin;
        while (end < rows.size() && rows[end].frame == rows[begin].frame) ++end;
        DetectionFrame frame;
        frame.number = rows[begin].frame;
        frame.dets.resize(static_cast<Eigen::Index>(end - begin), 6);
        for (std::size_t r = begin; r < end; ++r)
            for (int c = 0; c < 6; ++c) frame.dets(static_cast<Eigen::Index>(r - begin), c) = rows[r].values[c];
        frames.push_back(std::move(frame));
        begin = end;
    }
    return frames;
}

}  // namespace

DetectionSequence parse_mot_detections(const std::string& text, const std::string& source,
                                       const DetectionReadOptions& options) {
    DetectionSequence sequence;
    std::vector<Row> rows;
    rows.reserve(text.size() / 40);  // a benchmark line is about 40 characters
    text::Lines lines(text);
    std::string_view line;
    long number = 0;
    bool first = true;
    while (lines.next(line, number)) {
        if (text::trim(line).empty()) continue;
        const bool header = first && is_header(line);
        first = false;
        if (header) continue;
        Row row;
        const std::string problem = parse_row(line, options.default_class, row);
        if (problem.empty()) {
            rows.push_back(row);
            continue;
        }
        if (options.max_bad_lines >= 0 && sequence.bad_lines.size() >= static_cast<std::size_t>(options.max_bad_lines))
            throw InputError(located_message(source, number, "more than " + std::to_string(options.max_bad_lines) +
                                                                 " bad lines (" + problem + "), giving up"));
        sequence.bad_lines.push_back(
            located_message(source, number, "Error parsing line: " + quoted(line) + " - " + problem));
    }
    if (rows.empty()) throw InputError(located_message(source, 0, "no detections"));
    sequence.detections = static_cast<long>(rows.size());
    sequence.frames = group_by_frame(rows);
    return sequence;
}

DetectionSequence read_mot_detections(const std::string& path, const DetectionReadOptions& options) {
    return parse_mot_detections(read_input(path), path, options);
}

}  // namespace tavrin
