/*
 * Runs the tracker over one sequence and collects its output rows. track_source takes a frame rate
 * from the sequence's info file when one is listed, and at_frame_rate turns the seconds settings
 * into frame counts. track_file then reads the detections, times the tracking pass and
 * interpolates gaps afterwards. Progress callbacks are optional: loaded gets the frame count, and
 * tracked gets the number of frames done after each frame.
 */
#include <tavrin/sequence/sequence_info.h>
#include <tavrin/sequence/track_sequence.h>

#include <chrono>
#include <optional>

namespace tavrin {

std::vector<ResultRow> track_sequence(const std::vector<DetectionFrame>& frames, const TrackerConfig& config,
                                      const FrameProgress& progress) {
    ocsort::OCSort tracker = make_tracker(config);
    std::vector<ResultRow> rows;
    std::size_t done = 0;
    for (const DetectionFrame& frame : frames) {
        // The file's frame numbers are the clock: a frame it does not list still counts.
        const std::vector<Eigen::RowVectorXf> reported = tracker.update(frame.dets, frame.number);
        // Ids come from reported_ids(): the row's float copy is exact only up to 2^24.
        const std::vector<std::int64_t>& ids = tracker.reported_ids();
        for (std::size_t i = 0; i < reported.size(); ++i) {
            const Eigen::RowVectorXf& r = reported[i];
            // Columns 0 to 3, 5 and 6 of each reported row are copied; the class is truncated
            // toward zero by the cast.
            rows.push_back({frame.number, ids[i], r(0), r(1), r(2), r(3), r(5), static_cast<int>(r(6))});
        }
        if (progress) progress(++done);
    }
    return rows;
}

TrackedFile track_file(const std::string& detections, const TrackerConfig& config, const TrackProgress& progress) {
    // The reading options come from the same config, so default_class and max_bad_lines act before
    // any tracking starts.
    DetectionSequence sequence = read_mot_detections(detections, {config.default_class, config.max_bad_lines});
    TrackedFile tracked;
    tracked.bad_lines = std::move(sequence.bad_lines);
    tracked.frames = static_cast<long>(sequence.frames.size());
    tracked.detections = sequence.detections;
    if (progress.loaded) progress.loaded(tracked.frames);

    const auto start = std::chrono::steady_clock::now();
    tracked.rows = track_sequence(sequence.frames, config, progress.tracked);
    // Only tracking is timed; reading and interpolation fall outside track_seconds.
    tracked.track_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // By this point interpolate is a frame count, since at_frame_rate has already replaced any
    // seconds value.
    if (config.interpolate > 0) tracked.rows = interpolate_tracks(std::move(tracked.rows), config.interpolate);
    return tracked;
}

TrackedFile track_source(const SequenceSource& source, const TrackerConfig& config, const TrackProgress& progress) {
    std::optional<double> frame_rate;
    // Without an info file the rate stays empty, at_frame_rate changes nothing, and the frame
    // counts apply as set.
    if (source.info) frame_rate = read_sequence_info(source.info->string()).frame_rate;
    return track_file(source.detections.string(), at_frame_rate(config, frame_rate), progress);
}

}  // namespace tavrin
