#include "mot_detection_line.h"

#include "text_fields.h"

#include <cmath>
#include <stdexcept>
#include <tuple>

namespace tavrin::text {

namespace {

constexpr std::size_t kLeastFields = 7;
constexpr const char* kFieldNames[] = {"frame", "id", "left", "top", "width", "height", "score", "class"};

std::string field_name(std::size_t i) { return "field " + std::to_string(i + 1) + " (" + kFieldNames[i] + ") "; }

// Why field i did not read, as the fields said.
std::string field_problem(std::size_t i, FieldProblem problem, const char* kind) {
    if (problem != FieldProblem::OutOfRange) return field_name(i) + "is not " + kind;
    if (i == 0) return field_name(i) + kFrameOutOfRange;
    if (i == 7) return field_name(i) + "is out of range (a class must fit an int)";
    return field_name(i) + kOutOfRange;
}

// Why a box cannot be tracked (its width or height is not positive once the corners are
// floats, or its far corner is beyond kLargestValue), or empty when it can.
std::string box_problem(const MotDetection& det) {
    const std::array<float, 6> row = det.tracker_row();
    for (const auto& [i, size, far, near] : {std::tuple{4, det.bb_width, row[2], row[0]}, std::tuple{5, det.bb_height, row[3], row[1]}}) {
        if (std::fabs(far) > static_cast<float>(kLargestValue)) return field_name(i) + kOutOfRange;
        if (far > near) continue;
        if (!(size > 0.0f)) return field_name(i) + "is not above 0: a box needs a positive width and height";
        return field_name(i) + "vanishes beside field " + std::to_string(i - 1) + " (" + kFieldNames[i - 2] +
               ") in float: a box needs a positive width and height";
    }
    return {};
}

// The tools' rules; the reason on failure. Fields are read straight from the text: this is
// the hot path of reading a detection file.
std::string read_strict(std::string_view line, int default_class, MotDetection& det) {
    Fields fields(line);
    const std::optional<int> frame = fields.next_int(1);
    if (!frame) return field_problem(0, fields.problem(), "an integer");
    det.frame = *frame;
    float id = 0.0f;
    if (!fields.next_float(id)) return field_problem(1, fields.problem(), "a number");
    float* const numbers[] = {&det.bb_left, &det.bb_top, &det.bb_width, &det.bb_height, &det.confidence};
    for (std::size_t i = 2; i < 7; ++i) {
        if (!fields.next_float(*numbers[i - 2])) return field_problem(i, fields.problem(), "a finite number");
    }
    det.class_id = default_class;
    if (fields.more()) {
        float value = 0.0f;
        if (!fields.next_class(value)) return field_problem(7, fields.problem(), "a class number");
        if (value >= 2147483647.0f) return field_problem(7, FieldProblem::OutOfRange, "");
        // Benchmark files carry -1 for "no class"; the tracker truncates classes toward zero.
        if (value >= 0.0f) det.class_id = static_cast<int>(value);
    }
    return box_problem(det);
}

// mot_tracker's rules: nullopt for a detection, empty for a short line, else the failed
// conversion's name.
std::optional<std::string> read_lenient(std::string_view line, MotDetection& det) {
    // Only the first nine fields are read, so splitting stops there: a line of millions of
    // fields costs no more than the line itself.
    std::string tokens[9];
    std::size_t count = 0;
    for (Fields fields(line); fields.more() && count < 9; ++count) tokens[count] = fields.next_raw();
    if (count < kLeastFields) return std::string();
    try {
        det.frame = std::stoi(tokens[0]);
        det.object_id = std::stoi(tokens[1]);
        float* const numbers[] = {&det.bb_left, &det.bb_top, &det.bb_width, &det.bb_height, &det.confidence};
        for (std::size_t i = 2; i < 7; ++i) *numbers[i - 2] = std::stof(tokens[i]);
        det.class_id = count >= 8 && !tokens[7].empty() ? std::stoi(tokens[7]) : 0;
        det.visibility = count >= 9 && !tokens[8].empty() ? std::stof(tokens[8]) : 1.0f;
    } catch (const std::logic_error& e) {
        // stoi/stof raise invalid_argument (no number) or out_of_range.
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_detection_line(std::string_view line, DetectionRules rules, int default_class,
                                               MotDetection& det) {
    if (rules == DetectionRules::Lenient) return read_lenient(line, det);
    std::string problem = read_strict(line, default_class, det);
    if (problem.empty()) return std::nullopt;
    // A short line is reported as short, whichever field gave out first.
    if (const std::size_t count = count_fields(line); count < kLeastFields)
        return "expected at least 7 fields, found " + std::to_string(count);
    return problem;
}

}  // namespace tavrin::text
