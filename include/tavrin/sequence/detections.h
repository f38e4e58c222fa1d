#ifndef TAVRIN_SEQUENCE_DETECTIONS_H
#define TAVRIN_SEQUENCE_DETECTIONS_H

#include <Eigen/Dense>

#include <string>
#include <vector>

namespace tavrin {

// One frame's detections as the tracker takes them: rows of x1, y1, x2, y2, score, class.
struct DetectionFrame {
    int number = 0;
    Eigen::MatrixXf dets;
};

// A detection file loaded: the frames that have detections, ascending, rows in file order;
// and one message per line that was skipped.
struct DetectionSequence {
    std::vector<DetectionFrame> frames;
    std::vector<std::string> bad_lines;
    long detections = 0;
};

struct DetectionReadOptions {
    // Class of rows whose class field is missing, empty or negative.
    int default_class = 0;
    // More skipped lines than this fail the file; -1: no limit.
    int max_bad_lines = 10;
};

// Reads a MOT detection file: frame,id,left,top,width,height,score[,class[,...]]. A first line
// that does not start with a number is a header and skipped, as are empty lines. A line is
// skipped with a message "file:line: Error parsing line: <line> - <reason>" when it has fewer
// than seven fields, a field that is not a finite number, a frame outside 1..2147483647, a
// number beyond 1e18 in magnitude (the tracker's box arithmetic would overflow float), a
// class beyond an int, or a box without a positive width and height (in float). Throws
// InputError when the file cannot be read, holds no detection, or has more bad lines than
// the limit.
DetectionSequence read_mot_detections(const std::string& path, const DetectionReadOptions& options = {});
// The same from text already in memory; `source` names it in messages.
DetectionSequence parse_mot_detections(const std::string& text, const std::string& source,
                                       const DetectionReadOptions& options = {});

}  // namespace tavrin

#endif
