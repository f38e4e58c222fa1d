/*
 * Runs the tracker over many sequences on a small pool of threads and records one outcome per
 * sequence. track_sequences hands out sequence indices from a shared atomic counter, and each
 * worker calls track_one, which feeds frame counts into the shared RunProgress atomics and checks
 * for a caught signal between frames and again before writing. result_path gives the same file
 * name both to the output check in the track command and to the writer here.
 */
#include "track_runner.h"

#include "interruption.h"

#include <tavrin/sequence/track_sequence.h>

#include <algorithm>
#include <exception>
#include <new>
#include <set>
#include <thread>

std::filesystem::path result_path(const TrackRun& run, const std::string& sequence) {
    return run.output_folder / (sequence + (run.format == tavrin::ResultFormat::Csv ? ".csv" : ".txt"));
}

namespace {

// Tracks in the summary are counted as the distinct ids across all result rows of the sequence.
long distinct_ids(const std::vector<tavrin::ResultRow>& rows) {
    std::set<std::int64_t> ids;
    for (const tavrin::ResultRow& row : rows) ids.insert(row.id);
    return static_cast<long>(ids.size());
}

// Read, track, interpolate, write; throws on the first thing that fails.
void track_one(const tavrin::SequenceSource& source, const TrackRun& run, RunProgress& progress,
               SequenceOutcome& outcome) {
    tavrin::TrackProgress hooks;
    hooks.loaded = [&progress](long frames) { progress.frames_loaded += frames; };
    hooks.tracked = [&progress](std::size_t) {
        ++progress.frames_done;
        interruption::check();
    };
    tavrin::TrackedFile tracked = tavrin::track_source(source, run.config, hooks);
    outcome.bad_lines = std::move(tracked.bad_lines);
    outcome.frames = tracked.frames;
    outcome.detections = tracked.detections;
    outcome.track_seconds = tracked.track_seconds;
    outcome.tracks = distinct_ids(tracked.rows);
    // Checked once more after tracking, so a signal caught during the last frame still stops this
    // file from being written.
    interruption::check();
    // ok is set only after write_results returns, so any throw leaves the outcome marked as
    // failed.
    tavrin::write_results(outcome.result, tracked.rows, run.format);
    outcome.ok = true;
}

}  // namespace

std::vector<SequenceOutcome> track_sequences(const std::vector<tavrin::SequenceSource>& sources, const TrackRun& run,
                                             RunProgress& progress) {
    std::vector<SequenceOutcome> outcomes(sources.size());
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        // next++ is atomic, so each index goes to exactly one worker; a worker stops once its
        // index passes the end.
        for (std::size_t i = next++; i < sources.size(); i = next++) {
            SequenceOutcome& outcome = outcomes[i];
            outcome.name = sources[i].name;
            outcome.result = result_path(run, sources[i].name);
            try {
                interruption::check();
                track_one(sources[i], run, progress, outcome);
            } catch (const interruption::Interrupted&) {
                // Not ok and no error of its own: the caller reports the signal once.
            } catch (const std::bad_alloc&) {
                outcome.error = sources[i].detections.string() + ": out of memory";
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            // Counted for failed and interrupted sequences too, so the progress display reaches
            // the sequence total.
            ++progress.sequences_done;
        }
    };
    // At least one thread and never more threads than sequences; with no sources, no thread starts
    // and outcomes stays empty.
    const std::size_t threads = std::min(static_cast<std::size_t>(std::max(run.jobs, 1)), sources.size());
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& thread : pool) thread.join();
    return outcomes;
}
