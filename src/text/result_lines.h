#ifndef TAVRIN_SRC_TEXT_RESULT_LINES_H
#define TAVRIN_SRC_TEXT_RESULT_LINES_H

// The one reader of MOTChallenge rows: tracker results in both forms (tavrin track, render
// and eval read them) and ground truth, which is the MOT form with its own later fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::text {

// The first line of a result file in the CSV form (tavrin track --format csv); the MOT form
// has none.
inline constexpr std::string_view kResultsCsvHeader = "frame,id,x1,y1,x2,y2,conf,class";

enum class RowForm {
    Mot,          // frame,id,left,top,width,height[,conf,...]; track ids count from 1
    Csv,          // frame,id,x1,y1,x2,y2,conf,class; track ids count from 1
    GroundTruth,  // frame,id,left,top,width,height,consider[,class,...]; any id
};

// One row; Number is float for the tools (the tracker's own values) and double for the
// evaluation (the official scorer's precision).
template <typename Number>
struct MotRow {
    int frame = 0;
    std::int64_t id = 0;
    Number box[4] = {};  // as written: left, top, width, height, or x1, y1, x2, y2 in the CSV form
    Number conf = 1;     // the consider flag of ground truth; 1 where a MOT line ends after the box
    int cls = -1;        // CSV form and ground truth; -1 where there is none or beyond an int (gt)
    long line = 0;       // its line in the file
};

// The rows of a whole text, blank lines skipped.
template <typename Number>
struct MotRows {
    RowForm form;
    std::vector<MotRow<Number>> rows;
};

// Reads every row of a text of `form`: a result file when Mot (the CSV form when it starts
// with kResultsCsvHeader), or ground truth. Throws InputError naming source and line at the
// first row that does not read.
template <typename Number>
MotRows<Number> read_mot_rows(std::string_view text, const std::string& source, RowForm form,
                              std::size_t least_fields);

}  // namespace tavrin::text

#endif
