#ifndef TAVRIN_APPS_TAVRIN_TRACK_RUNNER_H
#define TAVRIN_APPS_TAVRIN_TRACK_RUNNER_H

#include <tavrin/sequence/results.h>
#include <tavrin/sequence/sequence_sources.h>
#include <tavrin/sequence/tracker_config.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

// What tracking one sequence into its result file came to.
struct SequenceOutcome {
    std::string name;
    std::filesystem::path result;
    bool ok = false;
    std::string error;                   // "file:line: problem" when it failed
    std::vector<std::string> bad_lines;  // lines skipped while reading
    long frames = 0, detections = 0, tracks = 0;
    double track_seconds = 0.0;  // the tracker's time alone
};

// Live counts that a progress display reads while the sequences run.
struct RunProgress {
    std::atomic<long> sequences_done{0};
    std::atomic<long> frames_done{0};
    std::atomic<long> frames_loaded{0};
};

struct TrackRun {
    tavrin::TrackerConfig config;  // seconds not yet resolved: each sequence has its own rate
    tavrin::ResultFormat format = tavrin::ResultFormat::Mot;
    std::filesystem::path output_folder;
    int jobs = 1;
};

// The result file a sequence gets in the run's folder.
std::filesystem::path result_path(const TrackRun& run, const std::string& sequence);

// Tracks every sequence with its own tracker, `run.jobs` at a time, and writes each one's
// result file whole. A sequence that fails leaves no file and does not stop the others. Once
// a signal is caught (see interruption.h) no further frame is tracked and no file written;
// the sequences left are not ok. The outcomes are in the order of `sources`.
std::vector<SequenceOutcome> track_sequences(const std::vector<tavrin::SequenceSource>& sources, const TrackRun& run,
                                             RunProgress& progress);

#endif
