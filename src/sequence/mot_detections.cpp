#include <tavrin/OCsort.h>
#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/input_error.h>

#include "mot_detection_line.h"
#include "text_fields.h"

#include <algorithm>
#include <array>
#include <optional>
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
        text::MotDetection det;
        const std::optional<std::string> problem =
            text::read_detection_line(line, text::DetectionRules::Strict, options.default_class, det);
        if (!problem) {
            rows.push_back({det.frame, det.tracker_row()});
            continue;
        }
        if (options.max_bad_lines >= 0 && sequence.bad_lines.size() >= static_cast<std::size_t>(options.max_bad_lines))
            throw InputError(located_message(source, number, "more than " + std::to_string(options.max_bad_lines) +
                                                                 " bad lines (" + *problem + "), giving up"));
        sequence.bad_lines.push_back(
            located_message(source, number, "Error parsing line: " + quoted(line) + " - " + *problem));
    }
    if (rows.empty()) throw InputError(located_message(source, 0, "no detections"));
    sequence.detections = static_cast<long>(rows.size());
    sequence.frames = group_by_frame(rows);
    return sequence;
}

DetectionSequence read_mot_detections(const std::string& path, const DetectionReadOptions& options) {
    return parse_mot_detections(text::read_input(path), path, options);
}

}  // namespace tavrin
