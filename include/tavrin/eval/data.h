#ifndef TAVRIN_EVAL_DATA_H
#define TAVRIN_EVAL_DATA_H

#include <tavrin/sequence/input_error.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::eval {

// Which benchmark's ground-truth rules apply: MOT15 scores every gt row with a non-zero
// confidence; MOT17 and MOT20 first drop tracker boxes that sit on distractors (MOT20 counts
// non-motorised vehicles among them) and then score pedestrians marked to be considered.
enum class Benchmark { MOT15, MOT17, MOT20 };

// The name as written on the command line ("MOT17"); parse_benchmark is its inverse, in any
// case ("mot17" too).
const char* benchmark_name(Benchmark benchmark);
std::optional<Benchmark> parse_benchmark(std::string_view name);

// A box as MOT files give it: left, top, width, height in pixels.
struct Box {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// One row of a ground-truth file. `consider` is column 7 (MOT15: the confidence, MOT17/20:
// the consider flag), `cls` column 8 (MOT17/20 only, -1 elsewhere). `line` is the row's line
// in its file, 0 for rows made in memory.
struct GroundTruthRow {
    int frame = 0;
    std::int64_t id = 0;
    Box box;
    double consider = 1;
    int cls = -1;
    int line = 0;
};

// One row of a tracker's result file.
struct TrackerRow {
    int frame = 0;
    std::int64_t id = 0;
    Box box;
    int line = 0;
};

// Everything needed to score one sequence. Frames run from 1 to `length`. The sources name
// where the rows came from (a file path), so that an error can point at file and line.
struct SequenceData {
    std::string name;
    int length = 0;
    std::vector<GroundTruthRow> gt;
    std::vector<TrackerRow> tracker;
    std::string gt_source = "ground truth";
    std::string tracker_source = "results";
};

// Bad input: a file that cannot be read, a malformed or impossible row, a missing sequence.
// The message starts with the file (and line, where there is one). The tools' one error
// class for input, under the name this library has always given it.
using InputError = tavrin::InputError;

}  // namespace tavrin::eval

#endif
