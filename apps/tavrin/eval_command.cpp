// tavrin eval: tracker result files against ground truth -> HOTA, CLEAR and Identity metrics.
#include "commands.h"

#include <tavrin/eval/evaluate.h>
#include <tavrin/eval/report.h>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace ev = tavrin::eval;

// Flag values filled by the parser before the callback runs, where an empty string means the flag
// was not given.
struct EvalOptions {
    std::string gt;
    std::string results;
    std::string benchmark;  // empty: guessed from the gt folder's name
    std::string seqmap;
    std::string csv;
};

// Help text shown after the flag list in the output of tavrin eval --help.
const char* const kFooter = R"(GT is a split folder in the MOTChallenge layout (<seq>/gt/gt.txt and <seq>/seqinfo.ini
for each sequence) or one sequence folder. RESULTS holds one <seq>.txt per sequence, rows
frame,id,left,top,width,height,... as tavrin track writes them. Sequences come from the
seqmap when given (a "name" line, then one name a line), else from GT.

Benchmark rules: MOT15 scores every gt row with a non-zero confidence. MOT17 and MOT20 first
drop tracker boxes matched to distractors (person on vehicle, static person, distractor,
reflection; MOT20 also non-motorised vehicle), then score the pedestrians marked to be
considered. Without --benchmark, a GT folder (or its parent) named like MOT15 / 2DMOT2015 or
MOT20 picks that benchmark; anything else is MOT17.

Output: the table gives ratios in percent. The CSV gives every figure and count at full
precision (ratios as fractions), one row per sequence and COMBINED; it is written to a
temporary file and renamed, so it is complete or absent.

Exit status: 0 when scored, 1 when an input cannot be scored (the message names the file
and line), 2 for an unusable command line.)";

// Starts from the benchmark guessed from the gt path, which a named --benchmark replaces; an
// unknown name is a usage error returned before any file is read.
int run_eval(const EvalOptions& options) {
    ev::Benchmark benchmark = ev::guess_benchmark(options.gt);
    if (!options.benchmark.empty()) {
        const std::optional<ev::Benchmark> named = ev::parse_benchmark(options.benchmark);
        if (!named) {
            std::cerr << "tavrin eval: --benchmark must be MOT15, MOT17 or MOT20, not \"" << options.benchmark
                      << "\"\n";
            return kUsage;
        }
        benchmark = *named;
    }
    try {
        // Without --seqmap the optional stays empty, so the sequences come from GT.
        std::optional<fs::path> seqmap;
        if (!options.seqmap.empty()) seqmap = options.seqmap;
        const ev::Evaluation evaluation = ev::evaluate_folders(options.gt, options.results, benchmark, seqmap);
        // The CSV is written before the table is printed, so a failure to write it throws into the
        // handlers below and no table appears.
        if (!options.csv.empty()) ev::write_csv_file(options.csv, evaluation);
        std::cout << ev::benchmark_name(benchmark) << " rules, " << evaluation.sequences.size()
                  << (evaluation.sequences.size() == 1 ? " sequence\n" : " sequences\n");
        ev::print_table(std::cout, evaluation);
        return 0;
    } catch (const ev::InputError& e) {
        std::cerr << "tavrin eval: " << e.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "tavrin eval: " << e.what() << '\n';
    }
    return kFailed;
}

}  // namespace

void add_eval_command(CLI::App& app, int& status) {
    // The options live in a shared_ptr held by the callback, so the variables the parser writes
    // into outlive this function.
    auto options = std::make_shared<EvalOptions>();
    CLI::App* cmd = app.add_subcommand("eval", "Score tracker results against ground truth (HOTA, CLEAR, Identity)");
    cmd->add_option("--gt", options->gt, "Ground-truth split folder, or one sequence folder")->required();
    cmd->add_option("--results", options->results, "Folder of <sequence>.txt result files")->required();
    cmd->add_option("--benchmark", options->benchmark, "MOT15, MOT17 or MOT20 rules")
        ->default_str("from the GT folder's name, else MOT17");
    cmd->add_option("--seqmap", options->seqmap, "Sequences to score, one name a line after a \"name\" header")
        ->default_str("every sequence in GT");
    cmd->add_option("--csv", options->csv, "Also write every figure at full precision to this CSV file");
    cmd->footer(kFooter);
    // The callback runs only when the command line names eval; status refers to the caller's
    // variable, which must outlive the parse.
    cmd->callback([options, &status] { status = run_eval(*options); });
}
