#ifndef TAVRIN_EVAL_REPORT_H
#define TAVRIN_EVAL_REPORT_H

#include <tavrin/eval/evaluate.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tavrin::eval {

// One column of the CSV: the benchmark's own name for a figure, and whether it is a ratio
// (a fraction) or a count.
struct ScoreColumn {
    std::string name;
    bool ratio = false;
};

// The CSV's columns after the sequence name, in order.
std::vector<ScoreColumn> score_columns();

// A sequence's (or the combination's) value in each of those columns.
std::vector<double> score_values(const SequenceScores& scores);

// A table for people: one row per sequence and COMBINED, ratios in percent.
void print_table(std::ostream& out, const Evaluation& evaluation);

// Every figure and count at full precision, one row per sequence and COMBINED.
void write_csv(std::ostream& out, const Evaluation& evaluation);

// write_csv into `file`, written whole through a temporary file and a rename.
// Throws InputError when the file cannot be written.
void write_csv_file(const std::filesystem::path& file, const Evaluation& evaluation);

}  // namespace tavrin::eval

#endif
