#ifndef TAVRIN_EVAL_EVALUATE_H
#define TAVRIN_EVAL_EVALUATE_H

#include <tavrin/eval/data.h>
#include <tavrin/eval/metrics.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::eval {

// Scores one sequence held in memory under a benchmark's rules (HOTA, CLEAR, Identity).
// Throws InputError for rows outside the sequence, negative sizes or an id twice in a frame.
SequenceScores evaluate_sequence(const SequenceData& sequence, Benchmark benchmark);

// Each sequence's scores in order, and all of them combined.
struct Evaluation {
    Benchmark benchmark = Benchmark::MOT17;
    std::vector<SequenceScores> sequences;
    SequenceScores combined;
};

// The benchmark a ground-truth folder belongs to, from its name or its parent's ("MOT20-train",
// "MOT15-01"): MOT15 (also 2DMOT2015), MOT20, else MOT17.
Benchmark guess_benchmark(const std::filesystem::path& gt);

// The sequences to score: from the seqmap when given, else every folder of `gt` that holds
// gt/gt.txt, by name; `gt` may also be one sequence folder. Throws InputError.
std::vector<std::string> list_sequences(const std::filesystem::path& gt,
                                        const std::optional<std::filesystem::path>& seqmap);

// Scores a results folder (<sequence>.txt per sequence, or <sequence>.csv) against a ground-truth folder in the
// MOTChallenge layout. Throws InputError, naming the sequence when its result file is missing.
Evaluation evaluate_folders(const std::filesystem::path& gt, const std::filesystem::path& results,
                            Benchmark benchmark, const std::optional<std::filesystem::path>& seqmap = std::nullopt);

}  // namespace tavrin::eval

#endif
