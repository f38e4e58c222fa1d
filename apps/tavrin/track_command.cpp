// tavrin track: detection files and benchmark folders -> one result file per sequence.
#include "commands.h"
#include "interruption.h"
#include "progress_line.h"
#include "track_runner.h"
#include "tracker_flags.h"

#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/tracker_config.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Filled by CLI11 while the command line is parsed, then read once by run_track.
struct TrackOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::string format = "mot";
    // std::thread::hardware_concurrency may report 0, so the default is at least 1.
    int jobs = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::string config_file;
    bool print_config = false;
    bool force = false;
    bool quiet = false;
    tavrin::TrackerConfig flags;  // values of the tracker flags as given on the command line
};

// Shown after the option list in --help; it states the precedence that resolve_tracker_config
// applies and the exit statuses that run_track returns.
const char* const kFooter = R"(Settings: defaults < --config FILE < flags on the command line.

Frame counts and seconds: --max-age, --max-prediction-frames and --interpolate count
frames. Their --...-seconds forms give the same in seconds: for a sequence whose
seqinfo.ini gives its frameRate, a seconds value above 0 replaces the frame count
(seconds x frameRate, rounded to the nearest frame); for a sequence without a frame rate
(a plain detection file, or no seqinfo.ini) the frame count applies. By default the
seconds apply where the frame rate is known (max age and gap filling 1.5 s) and the frame
counts elsewhere (30 frames). A frame count given without its seconds form (flag or
config file) applies everywhere.

Frames: a track ages in every frame, also in frames that the detection file does not
list. Frame numbers start at 1.

Output: OUTDIR is created when missing (and removed again when nothing was written to it).
A folder that cannot be written to, or result files already in it, stop the run before
tracking anything (--force replaces result files). Each result file is written to a
temporary file and renamed, so it is complete or absent.

Ctrl-C, SIGTERM and SIGHUP stop the run with one line saying which result files were
written; the others are absent.

Exit status: 0 when every sequence was written, 1 when one failed (the others still
finish), 2 for an unusable command line or config file, 128 + the signal when one stopped
the run (130 for Ctrl-C).)";

// Every message goes to stderr with the verb as prefix, so stdout carries only the --print-config
// output and the summary table.
void error(const std::string& message) { std::cerr << "tavrin track: " << message << '\n'; }

// Every sequence the inputs name, each name once; false when an input failed.
bool collect_sequences(const std::vector<std::string>& inputs, std::vector<tavrin::SequenceSource>& sources) {
    bool ok = true;
    // Maps each sequence name to the detection file that claimed it first; the name decides the
    // result file name, so a second MOT17-02 from another input is reported and skipped rather
    // than tracked into the same file.
    std::map<std::string, fs::path> seen;
    for (const std::string& input : inputs) {
        // An InputError from one input is reported and the loop goes on with the next, so one bad
        // path does not hide the sequences of the others; ok turns false, which later makes the
        // exit status 1.
        try {
            for (tavrin::SequenceSource& source : tavrin::find_sequences(input)) {
                const auto [it, fresh] = seen.emplace(source.name, source.detections);
                if (!fresh) {
                    error("two sequences named " + source.name + " (" + it->second.string() + " and " +
                          source.detections.string() + "); only the first is tracked");
                    ok = false;
                    continue;
                }
                sources.push_back(std::move(source));
            }
        } catch (const tavrin::InputError& e) {
            error(e.what());
            ok = false;
        }
    }
    return ok;
}

// The folders that creating `folder` makes, deepest first.
std::vector<fs::path> missing_folders(fs::path folder) {
    // A trailing separator leaves an empty filename: for "out/" the parent_path is "out", so the
    // loop below tests the folder itself.
    if (!folder.has_filename()) folder = folder.parent_path();  // "out/"
    std::vector<fs::path> missing;
    std::error_code ec;
    // Walks up until a folder exists or the path runs out; for "a/b/c" with only "a" present this
    // gives "a/b/c", then "a/b". An exists() that fails counts as missing.
    for (; !folder.empty() && !fs::exists(folder, ec); folder = folder.parent_path()) missing.push_back(folder);
    return missing;
}

// Removes those of the folders this run created that are still empty, so that a run that
// wrote nothing leaves nothing.
void remove_if_empty(const std::vector<fs::path>& created) {
    std::error_code ec;
    // Deepest first matters: "a/b" can only go once "a/b/c" is gone. A failed remove only sets ec
    // and throws nothing.
    for (const fs::path& folder : created) fs::remove(folder, ec);  // fails, as it should, when not empty
}

// Whether a file can be created in the folder: tried, since permissions alone do not tell
// (root, read-only file systems, access lists).
std::string write_problem(const fs::path& folder) {
    // mkstemp replaces the six X characters in place with a unique suffix, which is why probe is a
    // mutable string passed through data().
    std::string probe = (folder / ".tavrin-probe-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    // errno from the failed mkstemp becomes the reason text; an empty string means the probe file
    // was made and removed.
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// Creates the output folder (noting in `created` the folders it made) and makes sure result
// files can be written there; false (with the reason shown) when it cannot be used or would
// lose result files.
bool prepare_output(const TrackRun& run, const std::vector<tavrin::SequenceSource>& sources, bool force,
                    std::vector<fs::path>& created) {
    std::error_code ec;
    // A plain file at OUTDIR is refused before any folder is created.
    if (fs::exists(run.output_folder, ec) && !fs::is_directory(run.output_folder, ec)) {
        error(run.output_folder.string() + ": exists and is not a folder");
        return false;
    }
    // Taken before create_directories, since afterwards every folder exists and the list would
    // come out empty.
    created = missing_folders(run.output_folder);
    fs::create_directories(run.output_folder, ec);
    if (ec) {
        error(run.output_folder.string() + ": cannot create the folder: " + ec.message());
        return false;
    }
    if (const std::string problem = write_problem(run.output_folder); !problem.empty()) {
        error(run.output_folder.string() + ": cannot write there: " + problem);
        return false;
    }
    // With --force, existing result files are not checked and are replaced later.
    if (force) return true;
    bool clear = true;
    // Every sequence is checked rather than stopping at the first clash, so one run lists all the
    // result files in the way; the paths come from result_path, the same ones the runner writes.
    for (const tavrin::SequenceSource& source : sources) {
        const fs::path result = result_path(run, source.name);
        if (fs::exists(result, ec)) {
            error(result.string() + ": already exists (--force replaces result files)");
            clear = false;
        }
    }
    return clear;
}

// The one line of a run a signal ended: what is in OUTDIR and what is not.
void report_interrupted(int signal, const std::vector<SequenceOutcome>& outcomes, const TrackRun& run) {
    // An outcome counts as written only when ok, which track_one sets after write_results returns.
    const auto written = std::count_if(outcomes.begin(), outcomes.end(), [](const SequenceOutcome& o) { return o.ok; });
    error("interrupted by " + interruption::signal_name(signal) + ": wrote " + std::to_string(written) + " of " +
          std::to_string(outcomes.size()) + " result files to " + run.output_folder.string() + "; the other " +
          std::to_string(static_cast<long>(outcomes.size()) - written) + " were not written");
}

// Prints one row per sequence, padding names to the longest one (at least 8, the width of
// "sequence"); failed sequences get a "failed" row and are left out of the totals.
void print_summary(const std::vector<SequenceOutcome>& outcomes) {
    std::size_t width = 8;
    for (const SequenceOutcome& o : outcomes) width = std::max(width, o.name.size());
    const int w = static_cast<int>(width);
    std::printf("%-*s %8s %11s %7s %10s %10s\n", w, "sequence", "frames", "detections", "tracks", "time (ms)",
                "frames/s");
    long frames = 0, detections = 0, tracks = 0;
    double seconds = 0.0;
    const auto line = [&](const std::string& name, long f, long d, long t, double s) {
        std::printf("%-*s %8ld %11ld %7ld %10.1f %10.0f\n", w, name.c_str(), f, d, t, s * 1000.0,
                    s > 0.0 ? static_cast<double>(f) / s : 0.0);
    };
    for (const SequenceOutcome& o : outcomes) {
        if (!o.ok) {
            std::printf("%-*s   failed\n", w, o.name.c_str());
            continue;
        }
        line(o.name, o.frames, o.detections, o.tracks, o.track_seconds);
        frames += o.frames;
        detections += o.detections;
        tracks += o.tracks;
        seconds += o.track_seconds;
    }
    // The total row appears only for two or more sequences, where it differs from the single row.
    if (outcomes.size() > 1) line("total", frames, detections, tracks, seconds);
}

int run_track(const TrackOptions& options, const CLI::App& cmd) {
    TrackRun run;
    try {
        // A bad config file or setting (InputError from resolve_tracker_config) and an unknown
        // format both end the run as usage errors.
        run.config = resolve_tracker_config(options.config_file, options.flags, cmd);
        run.format = tavrin::parse_result_format(options.format);
    } catch (const std::exception& e) {
        error(e.what());
        return kUsage;
    }
    // --print-config needs neither inputs nor OUTDIR, so it is handled before those are checked.
    if (options.print_config) {
        std::cout << tavrin::format_tracker_config(run.config);
        return 0;
    }
    if (options.inputs.empty() || options.output.empty()) {
        error("needs at least one INPUT and -o OUTDIR (see tavrin track --help)");
        return kUsage;
    }
    if (options.jobs < 1) {
        error("-j must be 1 or more");
        return kUsage;
    }
    run.output_folder = options.output;
    run.jobs = options.jobs;

    // From here on a signal ends the run between two steps (see interruption.h).
    interruption::catch_signals();
    std::vector<tavrin::SequenceSource> sources;
    const bool inputs_ok = collect_sequences(options.inputs, sources);
    // When no sequence was found at all, the run ends with kFailed; the reasons have already been
    // reported by collect_sequences.
    if (sources.empty()) return kFailed;
    std::vector<fs::path> created;
    if (!prepare_output(run, sources, options.force, created)) {
        // Folders made before the failing check are removed again while they are still empty.
        remove_if_empty(created);
        return kFailed;
    }

    RunProgress progress;
    std::vector<SequenceOutcome> outcomes;
    {
        // The scope ends the progress display before any error, interruption line or summary is
        // printed.
        ProgressLine line(progress, static_cast<long>(sources.size()), !options.quiet);
        outcomes = track_sequences(sources, run, progress);
    }
    // Done before the interruption report, so a run stopped before anything was written leaves
    // behind no folder it created.
    remove_if_empty(created);
    // caught() gives the signal number, or 0 when none came.
    if (const int signal = interruption::caught()) {
        report_interrupted(signal, outcomes, run);
        return interruption::exit_status(signal);
    }
    // Starts from inputs_ok, so a duplicate name or an unusable input makes the status kFailed
    // even when every found sequence was written.
    bool all_ok = inputs_ok;
    for (const SequenceOutcome& outcome : outcomes) {
        // Skipped lines are reported for sequences that succeeded as well as for failed ones.
        for (const std::string& bad : outcome.bad_lines) std::cerr << bad << '\n';
        if (!outcome.ok) {
            error(outcome.error);
            all_ok = false;
        }
    }
    if (!options.quiet) print_summary(outcomes);
    return all_ok ? 0 : kFailed;
}

}  // namespace

void add_track_command(CLI::App& app, int& status) {
    CLI::App* cmd = app.add_subcommand("track", "Track detection files and benchmark folders into result files");
    // A shared_ptr because the callback outlives this function and must reach the options the
    // parser fills; status is captured by reference, so the caller's variable must outlive
    // parsing.
    auto options = std::make_shared<TrackOptions>();
    cmd->add_option("INPUT", options->inputs,
                    "a MOT detection file (frame,id,left,top,width,height,score[,class,...]), a sequence folder "
                    "(det/det.txt, optional seqinfo.ini) or a folder of sequence folders (e.g. MOT17/train)")
        ->type_name("PATH ...");
    cmd->add_option("-o,--output", options->output, "folder for the result files, one <sequence>.txt (.csv) each")
        ->type_name("OUTDIR");
    cmd->add_option("--format", options->format,
                    "mot: frame,id,left,top,width,height,conf,-1,-1,-1; csv: frame,id,x1,y1,x2,y2,conf,class with a "
                    "header line")
        ->check(CLI::IsMember({"mot", "csv"}))
        ->capture_default_str();
    cmd->add_option("-j,--jobs", options->jobs, "sequences tracked at once, each with its own tracker (default: cores)")
        ->type_name("N");
    cmd->add_option("--config", options->config_file, "settings file (TOML; key = value lines, as --print-config writes)")
        ->type_name("FILE");
    cmd->add_flag("--print-config", options->print_config, "print the effective settings in the config file format, then stop");
    cmd->add_flag("--force", options->force, "replace result files that already exist in OUTDIR");
    cmd->add_flag("-q,--quiet", options->quiet, "no progress bar and no summary table (problems are still shown)");
    // The tracker flags write into options->flags; which of them were given is read back from cmd
    // in resolve_tracker_config.
    add_tracker_flags(*cmd, options->flags);
    cmd->footer(kFooter);
    // Runs after CLI11 has parsed and checked this subcommand's options, and stores run_track's
    // status in the caller's variable.
    cmd->callback([options, cmd, &status] { status = run_track(*options, *cmd); });
}
