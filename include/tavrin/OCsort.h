#ifndef TAVRIN_OCSORT_H
#define TAVRIN_OCSORT_H

#include <tavrin/KalmanBoxTracker.h>

#include <Eigen/Dense>

#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ocsort {

// Stream manipulator: fixed notation with two decimals.
std::ostream& precision(std::ostream& os);

// Multi-class multi-object tracker. Feed it one detection matrix per frame (rows of
// x1, y1, x2, y2, score, class); it returns the tracks it reports for that frame as rows
// of x1, y1, x2, y2, id + 1, confidence, class. update throws std::invalid_argument for
// a matrix without six columns (get_unique_classes and filter_detections_by_class for rows
// of fewer than six); setAllTrackingHyperParameters throws std::runtime_error for a bad
// parameter vector. Trace lines about predicted, hidden and removed tracks go to the
// stream chosen with setTraceOutput.
class OCSort {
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
    OCSort(OCSort&& other) = default;
    OCSort& operator=(OCSort&& other) = default;
    ~OCSort() = default;

    // Tracks one frame.
    std::vector<Eigen::RowVectorXf> update(Eigen::MatrixXf dets);

    // The identifiers (track id + 1) of the rows the last update returned, in their order, as
    // integers: a row's float copy is exact only up to 2^24.
    const std::vector<std::int64_t>& reported_ids() const { return reported_ids_; }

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

    // "iou" or "giou"; recorded for callers, the update always scores as documented.
    std::string similarity;

private:
    // Identifier for a track created now, from the counter chosen at construction.
    int next_track_id();

    // One class's matching passes, track creation and reporting for the current frame.
    void update_class(const Eigen::MatrixXf& dets, const Eigen::MatrixXf& class_dets, int cls,
                      std::vector<KalmanBoxTracker>& tracks, std::vector<Eigen::RowVectorXf>& out);
    // GIoU matching of boxes to track boxes through the solver; fills pairs_ with the accepted
    // (row, column) pairs. False when no similarity exceeds match_threshold.
    bool giou_pass(const Eigen::MatrixXf& boxes, const Eigen::MatrixXf& track_boxes);
    // Reports the list's tracks newest first, writes their trace lines, drops the expired ones.
    void report_and_retire(std::vector<KalmanBoxTracker>& tracks, std::vector<Eigen::RowVectorXf>& out);

    std::ostream* trace_output = &std::cout;
    IdCounter id_counter_;
    int own_next_id_ = 0;
    std::vector<std::int64_t> reported_ids_;

    // Per-frame scratch, kept so that steady frames do not reallocate it.
    std::vector<int> high_rows_, high_classes_, low_rows_, low_classes_, classes_, class_rows_;
    Eigen::MatrixXf class_dets_, pass_boxes_, pass_track_boxes_;
    std::vector<float> cost_, last_observation_rows_;
    std::vector<char> retired_;
    std::vector<int> row_assignment_, col_assignment_;
    std::vector<std::pair<int, int> > pairs_;
    std::vector<char> det_taken_, track_taken_;
    // Storage of the per-track matrices of a frame (predicted boxes, velocities, look-back
    // observations), viewed column-major: it only grows, where a resized matrix would be
    // allocated anew whenever the track count changes. That saves 1.3% of update's instructions
    // on MOT17-04, 0.5% on MOT20-01 (callgrind).
    std::vector<float> predicted_store_, velocity_store_, lookback_store_;
    std::vector<float> pair_values_, pair_work_;
    std::vector<int> pair_counts_, unmatched_dets_, unmatched_tracks_;
    std::vector<char> pair_taken_;
    std::vector<Eigen::Matrix<int, 1, 2> > matches_;

    // Storage of the vectors that tracks drop, reused for new ones (history boxes,
    // observations); it never holds anything a result depends on.
    std::vector<Eigen::VectorXf> spare_boxes_, spare_observations_;
    std::vector<std::map<int, Eigen::VectorXf> > spare_maps_;
};

}  // namespace ocsort

#endif
