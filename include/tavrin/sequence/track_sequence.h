#ifndef TAVRIN_SEQUENCE_TRACK_SEQUENCE_H
#define TAVRIN_SEQUENCE_TRACK_SEQUENCE_H

#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/results.h>
#include <tavrin/sequence/sequence_sources.h>
#include <tavrin/sequence/tracker_config.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrin {

// Called after each frame with the number of frames tracked so far.
using FrameProgress = std::function<void(std::size_t frames_done)>;

// Runs a fresh tracker (own ids, see make_tracker) over the frames in order and returns every
// row it reports, frame by frame in the tracker's order. The config's frame counts are used as
// they are: resolve seconds first with at_frame_rate. The interpolation setting is not applied
// here (see interpolate_tracks).
std::vector<ResultRow> track_sequence(const std::vector<DetectionFrame>& frames, const TrackerConfig& config,
                                      const FrameProgress& progress = {});

// Fills each track's gaps of at most max_gap missing frames with boxes (and confidences)
// linearly interpolated between the rows on either side. The result is ordered by frame; the
// given rows keep their order within a frame and the filled ones follow them, by id.
std::vector<ResultRow> interpolate_tracks(std::vector<ResultRow> rows, int max_gap);

// Smooths each track's boxes with a constant-velocity Kalman smoother, which also fills its
// gaps of at most max_gap frames (confidences there are interpolated linearly); a longer gap
// splits the track into stretches smoothed apart. smoothing (> 0) is the ratio of detection
// noise to motion noise: the larger, the straighter. Ordered as interpolate_tracks orders.
std::vector<ResultRow> smooth_tracks(std::vector<ResultRow> rows, int max_gap, double smoothing);

// The offline steps over a sequence's finished tracks that the config asks for: smoothing
// (which fills the gaps as it goes) or else straight-line gap filling; neither when smoothing
// and interpolate are 0.
std::vector<ResultRow> offline_steps(std::vector<ResultRow> rows, const TrackerConfig& config);

// What tracking one detection file came to.
struct TrackedFile {
    std::vector<ResultRow> rows;         // after the offline steps (see offline_steps)
    std::vector<std::string> bad_lines;  // the reader's message for each line it skipped
    long frames = 0, detections = 0;
    double track_seconds = 0.0;  // the tracker's time alone
};

// Hooks for a progress display; either may be empty.
struct TrackProgress {
    std::function<void(long frames)> loaded;  // once, when the file is read
    FrameProgress tracked;                    // after each frame
};

// Reads a detection file, tracks it with a fresh tracker and fills the gaps: the step every
// tool takes for one sequence (seconds resolved first, see at_frame_rate). Throws InputError.
TrackedFile track_file(const std::string& detections, const TrackerConfig& config, const TrackProgress& progress = {});

// track_file on a found sequence, its seconds counted at the frame rate of its seqinfo.ini.
TrackedFile track_source(const SequenceSource& source, const TrackerConfig& config,
                         const TrackProgress& progress = {});

}  // namespace tavrin

#endif
