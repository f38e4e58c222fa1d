#ifndef TAVRIN_SRC_TEXT_MOT_DETECTION_LINE_H
#define TAVRIN_SRC_TEXT_MOT_DETECTION_LINE_H

// The one reader of MOT detection lines, frame,id,left,top,width,height,score[,class[,...]]:
// strict for the tools (tavrin track, render, Python), lenient for the mot_tracker program,
// which keeps what it has always accepted.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::text {

// One detection line's fields.
struct MotDetection {
    int frame = 0;
    int object_id = 0;  // lenient rules only: no tool uses it
    float bb_left = 0, bb_top = 0, bb_width = 0, bb_height = 0;
    float confidence = 0;
    int class_id = 0;
    float visibility = 1.0f;  // lenient rules only

    // x1, y1, x2, y2, score, class: the tracker's detection row; the far corners are
    // single-precision sums, as every reader has made them.
    std::array<float, 6> tracker_row() const {
        return {bb_left, bb_top, bb_left + bb_width, bb_top + bb_height, confidence, static_cast<float>(class_id)};
    }
};

enum class DetectionRules {
    // Every field whole and a finite number within kLargestValue, frames from 1, a box with a
    // positive width and height in float; a missing, empty or negative class is the default
    // class; fields after the eighth are not read.
    Strict,
    // mot_tracker's: each field's numeric prefix as std::stoi / std::stof take it (NaN,
    // infinities and any box are fine); class 0 and visibility 1 when missing or empty;
    // fields after the ninth are not read.
    Lenient,
};

// Reads one line into `det`: nullopt when it is a detection, else why not ("field 4 (top) is
// not a finite number"; under lenient rules the conversion's name, "stof"). A line of fewer
// than seven fields is "expected at least 7 fields, found N", or empty under lenient rules,
// which skip it without a word.
std::optional<std::string> read_detection_line(std::string_view line, DetectionRules rules, int default_class,
                                               MotDetection& det);

}  // namespace tavrin::text

#endif
