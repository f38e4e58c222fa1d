#ifndef TAVRIN_SEQUENCE_SEQUENCE_SOURCES_H
#define TAVRIN_SEQUENCE_SEQUENCE_SOURCES_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// Where one sequence's input lives.
struct SequenceSource {
    std::string name;
    std::filesystem::path detections;
    // seqinfo.ini of a sequence folder, when the folder has one.
    std::optional<std::filesystem::path> info;
};

// The sequences an input names: a detection file (named by its stem), a sequence folder in
// the MOTChallenge layout (det/det.txt, optional seqinfo.ini; named by the folder) or a folder
// of sequence folders (a benchmark split; its sequences in name order). In a split, every
// folder holding det, seqinfo.ini, gt or img1 is a sequence, also when its det/det.txt is
// missing or a folder (reading it then fails, naming the file). Throws InputError when the
// path does not exist or holds no sequence.
std::vector<SequenceSource> find_sequences(const std::filesystem::path& input);

}  // namespace tavrin

#endif
