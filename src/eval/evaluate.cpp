/*
 * Scores tracker results against MOT ground truth, for one sequence or a folder of them.
 * evaluate_folders lists the sequence names, loads each sequence folder with its result file and
 * hands it to evaluate_sequence. That function prepares the frames once and feeds the same
 * prepared sequence to the CLEAR, identity and HOTA counters; the per-sequence scores are then
 * combined. The benchmark, given or guessed from folder names, decides how ground truth is read
 * and filtered, and bad input surfaces as InputError.
 */
#include <tavrin/eval/evaluate.h>
#include <tavrin/eval/files.h>

#include "frames.h"
#include "metric_counts.h"

#include <algorithm>
#include <cctype>

namespace tavrin::eval {

const char* benchmark_name(Benchmark benchmark) {
    switch (benchmark) {
        case Benchmark::MOT15:
            return "MOT15";
        case Benchmark::MOT17:
            return "MOT17";
        case Benchmark::MOT20:
            return "MOT20";
    }
    // Reached only by a value outside the three enumerators, which reads as MOT17, the same
    // fallback guess_benchmark uses.
    return "MOT17";
}

std::optional<Benchmark> parse_benchmark(std::string_view name) {
    std::string upper(name);
    // Upper-cased through unsigned char so any byte is a valid toupper argument; "mot20" then
    // equals benchmark_name(MOT20). Unlike guess_benchmark, "MOT16" is not accepted and gives
    // nullopt.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const Benchmark b : {Benchmark::MOT15, Benchmark::MOT17, Benchmark::MOT20}) {
        if (upper == benchmark_name(b)) return b;
    }
    return std::nullopt;
}

SequenceScores evaluate_sequence(const SequenceData& sequence, Benchmark benchmark) {
    // Prepared once: the three counters all read the same checked frames, dense ids and overlaps.
    const detail::ScoringSequence scoring = detail::prepare_sequence(sequence, benchmark);
    SequenceScores scores;
    scores.name = sequence.name;
    scores.clear = detail::clear_counts(scoring);
    scores.identity = detail::identity_counts(scoring);
    scores.hota = detail::hota_counts(scoring);
    scores.tracker_dets = scoring.tracker_dets;
    scores.gt_dets = scoring.gt_dets;
    scores.tracker_ids = scoring.tracker_id_count;
    scores.gt_ids = scoring.gt_id_count;
    return scores;
}

namespace {

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool is_sequence_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    // The error_code form makes an unreadable path count as no sequence folder instead of
    // throwing.
    return std::filesystem::is_regular_file(dir / "gt" / "gt.txt", ec);
}

// A sequence's result file: <name>.txt, or <name>.csv as tavrin track --format csv writes it.
std::filesystem::path result_file(const std::filesystem::path& results, const std::string& name) {
    const std::filesystem::path txt = results / (name + ".txt");
    const std::filesystem::path csv = results / (name + ".csv");
    std::error_code ec;
    // The .csv is chosen only when the .txt is absent and the .csv exists; otherwise the .txt path
    // comes back even if missing, so load_sequence's error names it.
    return !std::filesystem::exists(txt, ec) && std::filesystem::exists(csv, ec) ? csv : txt;
}

}  // namespace

Benchmark guess_benchmark(const std::filesystem::path& gt) {
    std::error_code ec;
    // Canonical so that "." or a trailing slash still gives a real folder name; if that fails, the
    // path as given is used.
    std::filesystem::path full = std::filesystem::weakly_canonical(gt, ec);
    if (ec) full = gt;
    // The folder's own name, then its parent's (a single sequence inside "MOT20-train").
    for (int up = 0; up < 2 && !full.empty(); ++up, full = full.parent_path()) {
        std::string name = full.filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        // "2DMOT2015" holds "MOT20" too, so MOT15 is looked for first.
        if (contains(name, "MOT15") || contains(name, "MOT2015")) return Benchmark::MOT15;
        if (contains(name, "MOT20")) return Benchmark::MOT20;
        if (contains(name, "MOT17") || contains(name, "MOT16")) return Benchmark::MOT17;
        // The root is its own parent; stop there rather than test it twice.
        if (full == full.parent_path()) break;
    }
    return Benchmark::MOT17;
}

std::vector<std::string> list_sequences(const std::filesystem::path& gt,
                                        const std::optional<std::filesystem::path>& seqmap) {
    std::error_code ec;
    if (!std::filesystem::is_directory(gt, ec)) throw InputError(gt.string() + ": no such ground-truth folder");
    if (seqmap) return read_seqmap(*seqmap);
    // gt is itself one sequence; its canonical name turns "." into the folder's real name.
    if (is_sequence_folder(gt)) return {std::filesystem::weakly_canonical(gt, ec).filename().string()};
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(gt, ec)) {
        if (is_sequence_folder(entry.path())) names.push_back(entry.path().filename().string());
    }
    if (ec) throw InputError(gt.string() + ": cannot be listed: " + ec.message());
    if (names.empty()) throw InputError(gt.string() + ": no sequence folder with gt/gt.txt");
    // Sorted so the order does not depend on how the file system lists entries.
    std::sort(names.begin(), names.end());
    return names;
}

Evaluation evaluate_folders(const std::filesystem::path& gt, const std::filesystem::path& results,
                            Benchmark benchmark, const std::optional<std::filesystem::path>& seqmap) {
    const std::vector<std::string> names = list_sequences(gt, seqmap);
    std::error_code ec;
    if (!std::filesystem::is_directory(results, ec)) throw InputError(results.string() + ": no such results folder");
    Evaluation evaluation;
    evaluation.benchmark = benchmark;
    // With a single sequence folder, every listed name is scored from gt itself.
    const bool single = is_sequence_folder(gt);
    for (const std::string& name : names) {
        const std::filesystem::path dir = single ? gt : gt / name;
        if (!single && !std::filesystem::is_directory(dir, ec)) {
            throw InputError(dir.string() + ": no folder for sequence " + name);
        }
        const SequenceData sequence = load_sequence(dir, result_file(results, name), benchmark);
        evaluation.sequences.push_back(evaluate_sequence(sequence, benchmark));
        // The listed name replaces the folder-derived one, so names follow the seqmap when one is
        // given.
        evaluation.sequences.back().name = name;
    }
    evaluation.combined = combine(evaluation.sequences);
    return evaluation;
}

}  // namespace tavrin::eval
