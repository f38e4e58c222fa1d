// What `tavrin track` costs around the tracker: a whole sequence read, tracked and written
// (end to end) against the tracking alone on frames already in memory. The goal is an end to
// end run of at most 1.5 times the tracking alone; compare the two per_frame figures.

#include "sequences.h"

#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/results.h>
#include <tavrin/sequence/track_sequence.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string detection_file(const std::string& name) { return tavrin_fixtures::data_dir() + "/" + name + "-det.txt"; }

void set_counters(benchmark::State& state, std::size_t frames) {
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(frames),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The sequence's detections, read before the clock runs; false (the run skipped) when unreadable.
bool load(benchmark::State& state, const std::string& name, tavrin::DetectionSequence& sequence) {
    try {
        sequence = tavrin::read_mot_detections(detection_file(name));
        return true;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
}

// The tracker over frames loaded before the clock runs, with the tool's default settings.
void BM_TrackingAlone(benchmark::State& state, const std::string& name) {
    tavrin::DetectionSequence sequence;
    if (!load(state, name, sequence)) return;
    const tavrin::TrackerConfig config;
    for (auto _ : state) benchmark::DoNotOptimize(tavrin::track_sequence(sequence.frames, config));
    set_counters(state, sequence.frames.size());
}

// Removes the file the timed step wrote, off the clock: the tool writes each result file once,
// into a new name, and replacing the last run's file costs the kernel some 2 ms on MOT17-04
// that no normal run pays.
void remove_off_the_clock(benchmark::State& state, const fs::path& output) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(output, ec);
    state.ResumeTiming();
}

// Read the detection file, track, smooth and fill the gaps, write the MOTChallenge result file:
// what the tool does for one sequence with its default settings.
void BM_EndToEnd(benchmark::State& state, const std::string& name, double smoothing) {
    const std::string input = detection_file(name);
    const fs::path output = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(::getpid()) + ".txt");
    tavrin::TrackerConfig config;
    config.smoothing = smoothing;
    std::size_t frames = 0;
    try {
        for (auto _ : state) {
            const tavrin::TrackedFile tracked = tavrin::track_file(input, config);
            tavrin::write_results(output, tracked.rows, tavrin::ResultFormat::Mot);
            frames = static_cast<std::size_t>(tracked.frames);
            remove_off_the_clock(state, output);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    std::error_code ec;
    fs::remove(output, ec);
    set_counters(state, frames);
}

// The parts alone, to see where the difference goes.
void BM_ReadDetections(benchmark::State& state, const std::string& name) {
    const std::string input = detection_file(name);
    std::size_t frames = 0;
    try {
        for (auto _ : state) frames = tavrin::read_mot_detections(input).frames.size();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    set_counters(state, frames);
}

void BM_WriteResults(benchmark::State& state, const std::string& name) {
    tavrin::DetectionSequence sequence;
    if (!load(state, name, sequence)) return;
    const std::vector<tavrin::ResultRow> rows = tavrin::track_sequence(sequence.frames, tavrin::TrackerConfig{});
    const fs::path output = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(::getpid()) + ".txt");
    for (auto _ : state) {
        tavrin::write_results(output, rows, tavrin::ResultFormat::Mot);
        remove_off_the_clock(state, output);
    }
    std::error_code ec;
    fs::remove(output, ec);
    set_counters(state, sequence.frames.size());
}

// The offline steps: with the defaults (smoothing), and straight-line gap filling alone.
void BM_OfflineSteps(benchmark::State& state, const std::string& name, double smoothing) {
    tavrin::DetectionSequence sequence;
    if (!load(state, name, sequence)) return;
    tavrin::TrackerConfig config;
    config.smoothing = smoothing;
    const std::vector<tavrin::ResultRow> rows = tavrin::track_sequence(sequence.frames, config);
    for (auto _ : state) benchmark::DoNotOptimize(tavrin::offline_steps(rows, config));
    set_counters(state, sequence.frames.size());
}

BENCHMARK_CAPTURE(BM_TrackingAlone, MOT17-04, std::string("MOT17-04"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EndToEnd, MOT17-04, std::string("MOT17-04"), tavrin::TrackerConfig{}.smoothing)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EndToEnd, MOT17-04/straight_lines, std::string("MOT17-04"), 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadDetections, MOT17-04, std::string("MOT17-04"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfflineSteps, MOT17-04/smooth, std::string("MOT17-04"), tavrin::TrackerConfig{}.smoothing)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OfflineSteps, MOT17-04/interpolate, std::string("MOT17-04"), 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteResults, MOT17-04, std::string("MOT17-04"))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
