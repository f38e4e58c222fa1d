#ifndef TAVRIN_FRAME_SCRATCH_H
#define TAVRIN_FRAME_SCRATCH_H

// Library-internal: what the steps of OCSort::update (OCsort.cpp) work in; not installed.

#include <tavrin/association.h>
#include "association_internal.h"
#include "lapjv_internal.h"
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
    const Eigen::MatrixXf& class_detections(const Eigen::MatrixXf& dets, int cls) {
        rows_of_class(high_rows, high_classes, cls, class_rows);
        class_dets_.resize(static_cast<Eigen::Index>(class_rows.size()), 6);
        for (std::size_t r = 0; r < class_rows.size(); ++r)
            class_dets_.row(static_cast<Eigen::Index>(r)) = dets.row(class_rows[r]);
        return class_dets_;
    }

    // The class's low-score rows of dets.
    const std::vector<int>& low_rows_of(int cls) {
        rows_of_class(low_rows, low_classes, cls, low_class_rows_);
        return low_class_rows_;
    }

    // Predicts every track of the list and gathers what the passes read of it (predicted box,
    // velocity, last observation, the observation lookback_frames back); no track matched yet.
    void predict(Tracks& tracks, int lookback_frames) {
        const Eigen::Index n = static_cast<Eigen::Index>(tracks.size());
        // The passes read only the boxes of predictions and last observations; the lookback
        // keeps its score column, which marks a track without observations (-1).
        predicted_.resize(n, 4);
        last_observations_.resize(n, 4);
        lookback_.resize(n, 5);
        velocities_.resize(n, 2);
        track_matches.assign(tracks.size(), -1);
        for (Eigen::Index t = 0; t < n; ++t) {
            KalmanBoxTracker& trk = tracks[t];
            predicted_.row(t) = predict_box(trk, &spares).transpose();
            // A track's own prediction moves only its own age, so gathering right after it
            // equals gathering after all predictions.
            for (int k = 0; k < 2; ++k) velocities_(t, k) = element_or_nan(trk.velocity, k);
            for (int k = 0; k < 4; ++k) last_observations_(t, k) = element_or_nan(trk.last_observation, k);
            // k_previous_obs without copying the observation out of the map.
            const Eigen::VectorXf* obs = lookback_observation(trk.observations, trk.age, lookback_frames);
            if (obs == nullptr) {
                lookback_.row(t).setConstant(-1.0f);
                continue;
            }
            for (int k = 0; k < 5; ++k) lookback_(t, k) = element_or_nan(*obs, k);
        }
    }

    // First-stage matching of class_dets with the predicted boxes.
    void first_stage(const Eigen::MatrixXf& class_dets, float match_threshold, float direction_weight) {
        associate_into(class_dets, predicted_, match_threshold, velocities_, lookback_, direction_weight, association_,
                       matches, unmatched_dets, unmatched_tracks);
    }

    // Predicted boxes and last observations of the tracks, one row each.
    const Eigen::MatrixXf& predicted() const { return predicted_; }
    const Eigen::MatrixXf& last_observations() const { return last_observations_; }

    // GIoU matching through the solver of the listed rows of dets with the unmatched tracks' rows
    // of track_boxes: pairs holds the accepted (position in rows, position in unmatched_tracks).
    // False when no similarity exceeds match_threshold.
    bool giou_pass(const Eigen::MatrixXf& dets, const std::vector<int>& rows,
                   const Eigen::MatrixXf& track_boxes, float match_threshold) {
        pairs.clear();
        gather_boxes(pass_boxes_, rows, dets);
        gather_boxes(pass_track_boxes_, unmatched_tracks, track_boxes);
        const Eigen::MatrixXf sim = giou_batch(pass_boxes_, pass_track_boxes_);
        // NaN entries skipped; there is at least one row and one column.
        if (!(sim.maxCoeff<Eigen::PropagateNumbers>() > match_threshold)) return false;
        // The solver's own row-major form of the negated similarities, as execLapjv would build it.
        using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        cost_.resize(static_cast<std::size_t>(sim.size()));
        Eigen::Map<RowMajor>(cost_.data(), sim.rows(), sim.cols()) = -sim;
        exec_flat(cost_.data(), static_cast<std::size_t>(sim.rows()), static_cast<std::size_t>(sim.cols()),
                  row_assignment_, col_assignment_, true, kMatchCostCap, true);
        for (Eigen::Index i = 0; i < sim.rows(); ++i) {
            const int j = row_assignment_[i];
            // NaN similarities are not below the threshold, so they pass like the first stage's filter.
            if (j >= 0 && !(sim(i, j) < match_threshold)) pairs.emplace_back(static_cast<int>(i), j);
        }
        return true;
    }

    // Updates track k with row `row` of rows_of, which is row input_row of the frame's dets.
    void match(Tracks& tracks, int k, const Eigen::MatrixXf& rows_of, Eigen::Index row, int input_row) {
        const Eigen::Matrix<float, 5, 1> obs = rows_of.block<1, 5>(row, 0).transpose();
        update_box(tracks[k], &obs, trunc_to_int(rows_of(row, 5)), &spares);
        track_matches[k] = input_row;
    }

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
    static void rows_of_class(const std::vector<int>& rows, const std::vector<int>& row_classes, int cls,
                              std::vector<int>& out) {
        out.clear();
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (row_classes[k] == cls) out.push_back(rows[k]);
    }

    template <class Matrix>
    static void gather_boxes(Eigen::MatrixXf& boxes, const std::vector<int>& rows, const Matrix& from) {
        boxes.resize(static_cast<Eigen::Index>(rows.size()), 4);
        for (std::size_t i = 0; i < rows.size(); ++i)
            boxes.row(static_cast<Eigen::Index>(i)) = from.row(rows[i]).template head<4>();
    }

    // One row per track of the class: what predict() gathers.
    Eigen::MatrixXf predicted_, velocities_, last_observations_, lookback_;
    Eigen::MatrixXf class_dets_, pass_boxes_, pass_track_boxes_;
    std::vector<int> low_class_rows_;
    std::vector<float> cost_;
    std::vector<int> row_assignment_, col_assignment_;
    AssociationScratch association_;
};

}  // namespace ocsort::internal

#endif
