/*
 * Reads the MOT-style inputs of an evaluation and puts one sequence together. Ground-truth and
 * tracker rows come through the shared text reader as doubles, each keeping its line number for
 * later messages, and their boxes become left, top, width, height. seqinfo.ini supplies the length
 * and a seqmap supplies names. load_sequence checks that the result file exists before reading the
 * length, the ground truth and the results, in that order.
 */
#include <tavrin/eval/files.h>

#include <tavrin/sequence/sequence_info.h>

#include "result_lines.h"
#include "text_fields.h"

namespace tavrin::eval {

namespace {

// The rows of a MOT-style file, read as doubles (the official scorer's precision).
text::MotRows<double> read_rows(const std::filesystem::path& file, text::RowForm form, std::size_t least_fields) {
    return text::read_mot_rows<double>(text::read_input(file.string()), file.string(), form, least_fields);
}

Box box_of(const text::MotRow<double>& row, bool corners) {
    const double(&b)[4] = row.box;
    // Corner boxes hold right and bottom in the last two fields: (10, 20, 40, 60) becomes width
    // 30, height 40.
    return corners ? Box{b[0], b[1], b[2] - b[0], b[3] - b[1]} : Box{b[0], b[1], b[2], b[3]};
}

}  // namespace

std::vector<GroundTruthRow> read_ground_truth(const std::filesystem::path& file, Benchmark benchmark) {
    // MOT17 and MOT20 need the class column; MOT15's later columns are not read.
    const std::size_t needed = benchmark == Benchmark::MOT15 ? 7 : 8;
    std::vector<GroundTruthRow> rows;
    for (const text::MotRow<double>& r : read_rows(file, text::RowForm::GroundTruth, needed).rows)
        rows.push_back({r.frame, r.id, box_of(r, false), r.conf, r.cls, static_cast<int>(r.line)});
    return rows;
}

std::vector<TrackerRow> read_tracker_results(const std::filesystem::path& file) {
    const text::MotRows<double> read = read_rows(file, text::RowForm::Mot, 6);
    std::vector<TrackerRow> rows;
    for (const text::MotRow<double>& r : read.rows)
        rows.push_back({r.frame, r.id, box_of(r, read.form == text::RowForm::Csv), static_cast<int>(r.line)});
    return rows;
}

int read_sequence_length(const std::filesystem::path& seqinfo) {
    const SequenceInfo info = read_sequence_info(seqinfo.string());
    if (!info.length) throw InputError(located_message(seqinfo.string(), 0, "no seqLength entry"));
    return *info.length;
}

std::vector<std::string> read_seqmap(const std::filesystem::path& file) {
    const std::string contents = text::read_input(file.string());
    text::Lines lines(contents);
    std::vector<std::string> names;
    std::string_view line;
    long number = 0;
    while (lines.next(line, number)) {
        const std::string_view name = text::Fields(line).next_text();
        // Only the first field of a line is a name; blank lines and a "name" header on the first
        // line are skipped, so the lines "name" and "MOT17-02" yield one name.
        if (name.empty() || (number == 1 && name == "name")) continue;
        names.emplace_back(name);
    }
    if (names.empty()) throw InputError(located_message(file.string(), 0, "names no sequence"));
    return names;
}

SequenceData load_sequence(const std::filesystem::path& sequence_dir, const std::filesystem::path& results_file,
                           Benchmark benchmark) {
    SequenceData sequence;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(sequence_dir, ec);
    // The canonical folder name, or the path as given when canonicalising fails.
    sequence.name = (ec ? sequence_dir : full).filename().string();
    if (!std::filesystem::exists(results_file, ec)) {
        throw InputError(results_file.string() + ": no result file for sequence " + sequence.name);
    }
    const std::filesystem::path gt_file = sequence_dir / "gt" / "gt.txt";
    sequence.length = read_sequence_length(sequence_dir / "seqinfo.ini");
    sequence.gt = read_ground_truth(gt_file, benchmark);
    sequence.gt_source = gt_file.string();
    sequence.tracker = read_tracker_results(results_file);
    sequence.tracker_source = results_file.string();
    return sequence;
}

}  // namespace tavrin::eval
