#include "frame_scratch.h"

#include <tavrin/Utilities.h>
#include <tavrin/association.h>
#include "lapjv_internal.h"

#include <limits>

namespace ocsort::internal {

namespace {

// Solver cap for the GIoU passes: a pair is only worth taking at a cost of at most this.
constexpr float kCostCap = 0.01f;

// Largest element, NaN entries skipped; -infinity when there is none.
float largest(const Eigen::MatrixXf& m) {
    float best = -std::numeric_limits<float>::infinity();
    for (Eigen::Index i = 0; i < m.size(); ++i)
        if (m.data()[i] > best) best = m.data()[i];
    return best;
}

// boxes = the boxes (first four values) of the listed rows of from, in list order.
template <class Matrix>
void gather_boxes(Eigen::MatrixXf& boxes, const std::vector<int>& rows, const Matrix& from) {
    boxes.resize(static_cast<Eigen::Index>(rows.size()), 4);
    for (std::size_t i = 0; i < rows.size(); ++i) boxes.row(static_cast<Eigen::Index>(i)) = from.row(rows[i]).template head<4>();
}

// out = the entries of rows whose class is cls.
void rows_of_class(const std::vector<int>& rows, const std::vector<int>& classes, int cls, std::vector<int>& out) {
    out.clear();
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (classes[k] == cls) out.push_back(rows[k]);
}

}  // namespace

const Eigen::MatrixXf& FrameScratch::class_detections(const Eigen::MatrixXf& dets, int cls) {
    rows_of_class(high_rows, high_classes, cls, class_rows);
    // One class and no row left out: the class's detections are dets itself, in the same order.
    // Not copying them saves 1.4% of the update's instructions on MOT17-04, 0.7% on MOT20-01.
    if (classes.size() == 1 && high_rows.size() == static_cast<std::size_t>(dets.rows())) return dets;
    class_dets_.resize(static_cast<Eigen::Index>(class_rows.size()), 6);
    for (std::size_t r = 0; r < class_rows.size(); ++r)
        class_dets_.row(static_cast<Eigen::Index>(r)) = dets.row(class_rows[r]);
    return class_dets_;
}

const std::vector<int>& FrameScratch::low_rows_of(int cls) {
    rows_of_class(low_rows, low_classes, cls, low_class_rows_);
    return low_class_rows_;
}

void FrameScratch::predict(Tracks& tracks, int lookback_frames) {
    tracks_ = static_cast<Eigen::Index>(tracks.size());
    for (auto* store : {&predicted_store_, &last_store_, &lookback_store_}) store->resize(tracks.size() * 5);
    velocity_store_.resize(tracks.size() * 2);
    Eigen::Map<Eigen::MatrixXf> predicted = view(predicted_store_, 5), velocities = view(velocity_store_, 2),
                                last = view(last_store_, 5), lookback = view(lookback_store_, 5);
    track_matches.assign(tracks.size(), -1);
    for (Eigen::Index t = 0; t < tracks_; ++t) {
        KalmanBoxTracker& trk = tracks[t];
        predicted.row(t) << predict_box(trk, &spares).transpose(), 0.0f;
        // A track's own prediction moves only its own age, so gathering right after it
        // equals gathering after all predictions.
        for (int k = 0; k < 2; ++k) velocities(t, k) = element_or_nan(trk.velocity, k);
        for (int k = 0; k < 5; ++k) last(t, k) = element_or_nan(trk.last_observation, k);
        // k_previous_obs without copying the observation out of the map.
        const ObservationMap& observations = trk.observations;
        if (observations.empty()) {
            lookback.row(t).setConstant(-1.0f);
            continue;
        }
        const auto found = oldest_in_window(observations, trk.age, lookback_frames);
        const Eigen::VectorXf& obs = found != observations.end() ? found->second : observations.rbegin()->second;
        for (int k = 0; k < 5; ++k) lookback(t, k) = element_or_nan(obs, k);
    }
}

void FrameScratch::first_stage(const Eigen::MatrixXf& class_dets, float match_threshold, float direction_weight) {
    associate_into(class_dets, predicted(), match_threshold, view(velocity_store_, 2), view(lookback_store_, 5),
                   direction_weight, association_, matches, unmatched_dets, unmatched_tracks);
}

bool FrameScratch::giou_pass(const Eigen::MatrixXf& dets, const std::vector<int>& rows,
                             const Eigen::Map<Eigen::MatrixXf>& track_boxes, float match_threshold) {
    pairs.clear();
    gather_boxes(pass_boxes_, rows, dets);
    gather_boxes(pass_track_boxes_, unmatched_tracks, track_boxes);
    const Eigen::MatrixXf sim = giou_batch(pass_boxes_, pass_track_boxes_);
    if (!(largest(sim) > match_threshold)) return false;

    // The solver's own row-major form of the negated similarities, as execLapjv would build it.
    const std::size_t n_rows = static_cast<std::size_t>(sim.rows());
    const std::size_t n_cols = static_cast<std::size_t>(sim.cols());
    cost_.resize(n_rows * n_cols);
    Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> >(cost_.data(), sim.rows(),
                                                                                       sim.cols()) = -sim;
    exec_flat(cost_.data(), n_rows, n_cols, row_assignment_, col_assignment_, true, kCostCap, true);

    for (Eigen::Index i = 0; i < sim.rows(); ++i) {
        const int j = row_assignment_[i];
        // NaN similarities are not below the threshold, so they pass like the first stage's filter.
        if (j >= 0 && !(sim(i, j) < match_threshold)) pairs.emplace_back(static_cast<int>(i), j);
    }
    return true;
}

void FrameScratch::match(Tracks& tracks, int k, const Eigen::MatrixXf& rows_of, Eigen::Index row, int input_row) {
    const Eigen::Matrix<float, 5, 1> obs = rows_of.block<1, 5>(row, 0).transpose();
    update_box(tracks[k], &obs, trunc_to_int(rows_of(row, 5)), &spares);
    track_matches[k] = input_row;
}

}  // namespace ocsort::internal
