#ifndef TAVRIN_MOTPARSER_H
#define TAVRIN_MOTPARSER_H

#include "mot_detection_line.h"

#include <Eigen/Dense>

#include <istream>
#include <map>
#include <string>
#include <vector>

// Loads a MOT benchmark detection text file into per-frame detection matrices in the
// tracker's input layout. Throws nothing: bad lines are reported on standard error and skipped.
class MOTParser {
public:
    // One accepted line: frame,id,left,top,width,height,score[,class[,visibility]], read by
    // the tools' one reader of these lines under its lenient rules.
    struct Detection : tavrin::text::MotDetection {
        // x1, y1, x2, y2, score, class: one row of the tracker's detection matrix.
        std::vector<float> to_ocsort_format() const;
    };

    // Adds the file's accepted lines to what is stored; false when the file cannot be opened
    // or a read fails part-way (the lines before stay stored). A UTF-8 byte-order mark and
    // Windows line ends are not part of the lines.
    bool load_from_file(const std::string& filename);

    // The same from an opened stream; filename names it in messages.
    bool load_from_stream(std::istream& in, const std::string& filename);

    // Fills det from one line; false (with a message on standard error for a field that
    // does not convert) when the line is rejected.
    bool parse_line(const std::string& line, Detection& det);

    // One row per stored detection of the frame, in file order; 0 x 6 for an unknown frame.
    Eigen::Matrix<float, -1, 6> get_frame_detections(int frame_id) const;

    // Stored frame numbers, ascending.
    std::vector<int> get_frame_ids() const;

    // Frame, detection and per-class counts of everything loaded, on standard output.
    void print_statistics() const;

    std::map<int, std::vector<Detection> > detections_by_frame;
};

#endif
