#ifndef TAVRIN_SEQUENCE_SEQUENCE_INFO_H
#define TAVRIN_SEQUENCE_SEQUENCE_INFO_H

#include <optional>
#include <string>

namespace tavrin {

// What a benchmark sequence's seqinfo.ini says about it; each entry only when given.
struct SequenceInfo {
    std::optional<std::string> name;
    std::optional<double> frame_rate;
    std::optional<int> length;
    std::optional<int> image_width;
    std::optional<int> image_height;
};

// Reads seqinfo.ini (key=value lines, [sections] and ;/# comments ignored). Throws InputError
// naming the file and line when it cannot be read or frameRate, seqLength, imWidth or
// imHeight is not a positive number.
SequenceInfo read_sequence_info(const std::string& path);

}  // namespace tavrin

#endif
