#ifndef TAVRIN_EVAL_FILES_H
#define TAVRIN_EVAL_FILES_H

#include <tavrin/eval/data.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::eval {

// Reads a gt.txt (`frame,id,left,top,width,height,consider[,class,...]`); MOT17 and MOT20
// need the class column. Throws InputError naming file and line for a row it cannot use.
std::vector<GroundTruthRow> read_ground_truth(const std::filesystem::path& file, Benchmark benchmark);

// Reads a result file (`frame,id,left,top,width,height,...`, or the CSV form of tavrin track:
// a `frame,id,x1,y1,x2,y2,conf,class` header, then rows of corners). Throws InputError.
std::vector<TrackerRow> read_tracker_results(const std::filesystem::path& file);

// The seqLength entry of a seqinfo.ini. Throws InputError.
int read_sequence_length(const std::filesystem::path& seqinfo);

// Sequence names of a seqmap: a "name" header line, then one name a line. Throws InputError.
std::vector<std::string> read_seqmap(const std::filesystem::path& file);

// Loads <sequence_dir>/gt/gt.txt and seqinfo.ini with the result file. Throws InputError
// (rows are checked against the sequence when it is evaluated).
SequenceData load_sequence(const std::filesystem::path& sequence_dir, const std::filesystem::path& results_file,
                           Benchmark benchmark);

}  // namespace tavrin::eval

#endif
