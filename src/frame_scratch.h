#ifndef TAVRIN_FRAME_SCRATCH_H
#define TAVRIN_FRAME_SCRATCH_H

// Library-internal: what the steps of OCSort::update work in; not installed.

#include "association_internal.h"
#include "track_internal.h"

#include <Eigen/Dense>

#include <utility>
#include <vector>

namespace ocsort::internal {

using Tracks = std::vector<KalmanBoxTracker>;

// The buffers of a frame's steps, kept from frame to frame so that steady frames allocate
// nothing, the pools that recycle the tracks' vectors, and the fast paths over them. Nothing in
// it carries over from one frame to the next that a result depends on.
class FrameScratch {
public:
    // The class's high-score rows of dets in their order; class_rows[i] is the dets row of row i.
    const Eigen::MatrixXf& class_detections(const Eigen::MatrixXf& dets, int cls);
    // The class's low-score rows of dets.
    const std::vector<int>& low_rows_of(int cls);
    // Predicts every track of the list and gathers what the passes read of it (predicted box,
    // velocity, last observation, the observation lookback_frames back); no track matched yet.
    void predict(Tracks& tracks, int lookback_frames);
    // First-stage matching of class_dets with the predicted boxes.
    void first_stage(const Eigen::MatrixXf& class_dets, float match_threshold, float direction_weight);
    // Predicted boxes and last observations of the tracks, one row each.
    Eigen::Map<Eigen::MatrixXf> predicted() { return view(predicted_store_, 5); }
    Eigen::Map<Eigen::MatrixXf> last_observations() { return view(last_store_, 5); }
    // GIoU matching through the solver of the listed rows of dets with the unmatched tracks'
    // rows of track_boxes: pairs holds the accepted (position in rows, position in
    // unmatched_tracks). False when no similarity exceeds match_threshold.
    bool giou_pass(const Eigen::MatrixXf& dets, const std::vector<int>& rows,
                   const Eigen::Map<Eigen::MatrixXf>& track_boxes, float match_threshold);
    // Updates track k with row `row` of rows_of, which is row input_row of the frame's dets.
    void match(Tracks& tracks, int k, const Eigen::MatrixXf& rows_of, Eigen::Index row, int input_row);
    // Updates the track for a frame without a match.
    void miss(KalmanBoxTracker& track) { update_box(track, nullptr, 0, &spares); }

    // The frame's usable rows by score, with their classes, and the classes to run.
    std::vector<int> high_rows, high_classes, low_rows, low_classes, classes;
    // The dets row of each row of the class's detections.
    std::vector<int> class_rows;
    // For each track of the class, the dets row it matched in this frame, or -1.
    std::vector<int> track_matches;
    // What the first stage left or matched; rows are the class's, columns its tracks.
    std::vector<Eigen::Matrix<int, 1, 2> > matches;
    std::vector<int> unmatched_dets, unmatched_tracks;
    std::vector<std::pair<int, int> > pairs;
    std::vector<char> det_taken, retired;
    Spares spares;

private:
    Eigen::Map<Eigen::MatrixXf> view(std::vector<float>& store, Eigen::Index cols) {
        return Eigen::Map<Eigen::MatrixXf>(store.data(), tracks_, cols);
    }

    Eigen::Index tracks_ = 0;
    // Storage of the per-track matrices, viewed column-major: it only grows, where a resized
    // matrix would be allocated anew whenever the track count changes. That saves 1.3% of
    // update's instructions on MOT17-04, 0.5% on MOT20-01 (callgrind).
    std::vector<float> predicted_store_, velocity_store_, last_store_, lookback_store_;
    Eigen::MatrixXf class_dets_, pass_boxes_, pass_track_boxes_;
    std::vector<int> low_class_rows_;
    std::vector<float> cost_;
    std::vector<int> row_assignment_, col_assignment_;
    AssociationScratch association_;
};

}  // namespace ocsort::internal

#endif
