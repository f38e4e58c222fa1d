#ifndef TAVRIN_EVAL_REPORT_H
#define TAVRIN_EVAL_REPORT_H

#include <tavrin/eval/evaluate.h>

#include <filesystem>
#include <ostream>

namespace tavrin::eval {

// A table for people: one row per sequence and COMBINED, ratios in percent.
void print_table(std::ostream& out, const Evaluation& evaluation);

// Every figure and count at full precision, one row per sequence and COMBINED.
void write_csv(std::ostream& out, const Evaluation& evaluation);

// write_csv into `file`, written whole through a temporary file and a rename.
// Throws InputError when the file cannot be written.
void write_csv_file(const std::filesystem::path& file, const Evaluation& evaluation);

}  // namespace tavrin::eval

#endif
