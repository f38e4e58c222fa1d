#ifndef TAVRIN_OCSORT_H
#define TAVRIN_OCSORT_H

#include <tavrin/KalmanBoxTracker.h>
#include <tavrin/export.h>

#include <Eigen/Dense>

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ocsort {

namespace internal { class FrameScratch; }

// Largest magnitude of a box coordinate that the tracker takes: past it, the filter's
// arithmetic (width squared, from area times aspect ratio) would overflow float.
constexpr float kLargestCoordinate = 1e18f;

// Stream manipulator: fixed notation with two decimals.
TAVRIN_API std::ostream& precision(std::ostream& os);

// Multi-class multi-object tracker. Feed it one detection matrix per frame (rows of
// x1, y1, x2, y2, score, class); it returns the tracks it reports for that frame as rows
// of x1, y1, x2, y2, id + 1, confidence, class. update throws std::invalid_argument for
// a matrix without six columns (get_unique_classes and filter_detections_by_class for rows
// of fewer than six); setAllTrackingHyperParameters throws std::runtime_error for a bad
// parameter vector. Trace lines about predicted, hidden and removed tracks go to the
// stream chosen with setTraceOutput.
class TAVRIN_API OCSort {
public:
    // Where a tracker's track identifiers come from. Shared: the process-wide
    // KalmanBoxTracker::count, reset by every construction (trackers in one process collide
    // and must not run in different threads). Own: a counter of this tracker's own, from 0,
    // so trackers are independent and may run in different threads at once.
    enum class IdCounter { Shared, Own };

    OCSort(float high_score_threshold, int max_age, int min_hit_streak, float match_threshold,
           int lookback_frames, std::string similarity, float direction_weight, bool use_low_score_pass,
           IdCounter ids = IdCounter::Shared);

    // A copy is an independent snapshot: every track's filter is copied with it (a copied
    // KalmanBoxTracker on its own shares its filter), so the copy and the original move on
    // separately. It keeps the parameters, frame counter, tracks, trace stream and identifier
    // counter: an IdCounter::Own copy numbers new tracks on from where the original stood;
    // with IdCounter::Shared both draw from the one process-wide counter.
    OCSort(const OCSort& other);
    OCSort& operator=(const OCSort& other);
    OCSort(OCSort&& other) noexcept;
    OCSort& operator=(OCSort&& other) noexcept;
    ~OCSort();

    // Tracks one frame. Only the classes with a detection scoring above high_score_threshold
    // take part: the tracks of every other class, and all tracks in a frame without such a
    // detection, stay as they were (they neither age nor retire). A row whose box is not a
    // box (a coordinate that is not finite or past kLargestCoordinate, no positive width or
    // height, an area that rounds to zero) is skipped as if absent: it would give the filter
    // NaN or infinities.
    std::vector<Eigen::RowVectorXf> update(Eigen::MatrixXf dets);

    // Tracks frame `frame` on a clock that counts frames, for callers that know the frame
    // number: every frame since the previous call counts for every class, so the tracks of a
    // class absent from the frame, or of a frame without detections, predict, age and retire
    // as tracks that matched nothing. Frames skipped since the previous call are run as frames
    // without detections (their rows are not returned); frame_counter follows the frame number.
    // Frame numbers start at 1 and must increase from call to call, else std::invalid_argument
    // and nothing changes. Skipped frames cost at most max_age + 1 steps: by then every track
    // has retired.
    std::vector<Eigen::RowVectorXf> update(Eigen::MatrixXf dets, std::int64_t frame);

    // The identifiers (track id + 1) of the rows the last update returned, in their order, as
    // integers: a row's float copy is exact only up to 2^24.
    const std::vector<std::int64_t>& reported_ids() const { return reported_ids_; }

    // For each row the last update returned, the row of its `dets` that the track matched in
    // that frame (in any of the three passes, or the row that started it), or -1 for a track
    // reported without a match.
    const std::vector<int>& reported_detections() const { return reported_detections_; }

    // The counters that go with the tracks into a saved state, so that a restored tracker
    // goes on exactly: the identifier the next new track gets (this tracker's own counter, or
    // the process-wide one with IdCounter::Shared) and the clock's last frame (0 before the
    // first update).
    int next_track_id() const;
    std::int64_t last_frame() const { return clock_frame_; }
    // Sets both back, for a tracker restored from saved state; negative values throw
    // std::invalid_argument and change nothing.
    void restore_counters(int next_track_id, std::int64_t last_frame);

    // Distinct class ids (column 5, truncated toward zero), ascending.
    std::set<int> get_unique_classes(const Eigen::MatrixXf& dets);
    // Rows whose class id equals cls, in input order; 0 x 6 when none.
    Eigen::MatrixXf filter_detections_by_class(const Eigen::MatrixXf& dets, int cls);

    // Sets the seven reporting parameters as given, without clamping.
    void setPredictionTrackingParameters(int max_prediction_frames, float confidence_decay,
                                         float min_confidence, bool hit_streak_decay, int stable_hit_streak,
                                         int stable_max_missed, int confirmed_max_missed);
    // Sets fifteen parameters from values, clamped as at construction; count must equal
    // values.size(), which must be at least fifteen.
    void setAllTrackingHyperParameters(const std::vector<float>& values, int count);

    // Writes every class's tracks and counters to standard output.
    void printTrackingStats();

    // Where trace lines go: standard output by default, nullptr for none.
    void setTraceOutput(std::ostream* out);

    float high_score_threshold;
    int max_age;
    int min_hit_streak;
    float match_threshold;
    int lookback_frames;
    float direction_weight;
    bool use_low_score_pass;
    std::map<int, std::vector<KalmanBoxTracker> > class_tracks;
    int frame_counter;
    int max_prediction_frames;
    float confidence_decay;
    float min_confidence;
    bool hit_streak_decay;
    int stable_hit_streak;
    int stable_max_missed;
    int confirmed_max_missed;

    // Opt-in setting, off by default: least score of a detection that starts a track; the others above high_score_threshold
    // only match existing tracks. Starting tracks from the surest detections only keeps
    // short false tracks out.
    float track_start_threshold = 0.0f;

    // "iou" or "giou"; recorded for callers, the update always scores as documented.
    std::string similarity;

private:
    class Frame;  // one frame's steps (src/OCsort.cpp)
    std::ostream* trace_output = &std::cout;
    IdCounter id_counter_;
    int own_next_id_ = 0;
    std::vector<std::int64_t> reported_ids_;
    std::vector<int> reported_detections_;
    // The last frame number given to the clocked update; 0 before the first.
    std::int64_t clock_frame_ = 0;
    // What the steps work in (src/frame_scratch.h), made by the first update. It carries
    // nothing from one frame to the next, so a copy starts without it.
    std::unique_ptr<internal::FrameScratch> scratch_;
};

}  // namespace ocsort

#endif
