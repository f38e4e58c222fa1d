#ifndef TAVRIN_KALMANBOXTRACKER_DETAIL_H
#define TAVRIN_KALMANBOXTRACKER_DETAIL_H

// Library-internal forms of a track's prediction and update; not installed.

#include <tavrin/KalmanBoxTracker.h>
#include <tavrin/Utilities.h>

#include <Eigen/Dense>

#include <climits>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

namespace ocsort {

namespace kalman_detail {

// KalmanFilterNew::predict() with the box track's guard first (a negative area rate that would
// take the area below zero is dropped), after the shapes are restored. Not exported: the
// per-track loop calls it directly rather than through the library's symbol table.
__attribute__((visibility("hidden"))) void predict_box_model(KalmanFilterNew& f);
// KalmanFilterNew::update() with an empty measurement, without the temporary vector. fitted:
// the shapes are known to be whole (see Spares::filters_fitted), so their check is skipped.
__attribute__((visibility("hidden"))) void update_unmeasured(KalmanFilterNew& f, bool fitted);
// update_measured for a filter whose shapes are known to be whole.
__attribute__((visibility("hidden"))) void update_measured_fitted(KalmanFilterNew& f, const Eigen::Vector4f& z,
                                                                  std::vector<Eigen::VectorXf>* spare,
                                                                  std::size_t limit);

}  // namespace kalman_detail

namespace kalmanboxtracker_detail {

// The arithmetic of detail::bbox_to_z, x_to_bbox and speed_direction, which are defined through
// these. Kept here, in a header only the library compiles, so that the per-track loops inline
// them (out of line, each is a call through the library's symbol table for a few operations)
// while every copy is built with the library's own floating-point options. Inlining saves at
// least 0.4% of OCSort::update's instructions on MOT17-04, 0.3% on MOT20-01 (callgrind).
inline Eigen::Vector4f bbox_to_z(float x1, float y1, float x2, float y2) {
    const float w = x2 - x1;
    const float h = y2 - y1;
    const double wd = w;
    const double hd = h;
    return Eigen::Vector4f(static_cast<float>(wd / 2.0 + x1), static_cast<float>(hd / 2.0 + y1),
                           static_cast<float>(wd * hd), static_cast<float>(wd / (hd + 1e-6)));
}

inline Eigen::Vector4f x_to_bbox(float cx, float cy, float s, float r) {
    const float w = std::sqrt(s * r);
    // Height from area and width rather than sqrt(s / r): it keeps w * h equal to s.
    const float h = s / w;
    return Eigen::Vector4f(cx - w / 2.0f, cy - h / 2.0f, cx + w / 2.0f, cy + h / 2.0f);
}

inline Eigen::Vector2f speed_direction(float ax1, float ay1, float ax2, float ay2, float bx1, float by1, float bx2,
                                       float by2) {
    const double cx1 = static_cast<double>(ax1 + ax2) / 2.0;
    const double cy1 = static_cast<double>(ay1 + ay2) / 2.0;
    const double cx2 = static_cast<double>(bx1 + bx2) / 2.0;
    const double cy2 = static_cast<double>(by1 + by2) / 2.0;
    const double dy = cy2 - cy1;
    const double dx = cx2 - cx1;
    const float norm = static_cast<float>(std::sqrt(dy * dy + dx * dx) + 1e-6);
    return Eigen::Vector2f(static_cast<float>(dy) / norm, static_cast<float>(dx) / norm);
}

// Adds one unless the counter already holds the largest int, where it then stays: frame and
// track counters of a stream that runs for ever never wrap to negative values.
inline void count_up(int& counter) {
    if (counter < INT_MAX) ++counter;
}

// out[0 .. n) = detail::element_or_nan(v, k) for each k, with the vector's length read once:
// that saves 0.7% of OCSort::update's instructions on MOT17-04, 0.5% on MOT20-01 (callgrind).
template <int n, class Vector>
inline void first_values(const Vector& v, float* out) {
    const Eigen::Index size = v.size();
    const float* const data = v.data();
    if (size >= n) {
        for (int k = 0; k < n; ++k) out[k] = data[k];
    } else {
        for (int k = 0; k < n; ++k) out[k] = k < size ? data[k] : std::numeric_limits<float>::quiet_NaN();
    }
}

// list.push_back(std::move(value)) built into the caller with its growth path: the per-track
// steps hand vectors between lists several times a frame, and out of line each hand-over is a
// call into a shared instantiation that also re-reads the list's bounds. In append() it saves
// 0.5% of OCSort::update's instructions on MOT17-04, 0.3% on MOT20-01 (callgrind).
template <class T>
__attribute__((flatten)) inline void push_moved(std::vector<T>& list, T&& value) {
    list.push_back(std::move(value));
}

// Whether a track has been matched, from its last observation: five -1 (never matched) sum
// below zero.
inline bool observed(const Eigen::RowVectorXf& last_observation) {
    return trunc_to_int(last_observation.sum()) >= 0;
}

// How many nodes the window search walks back from the end before it searches the tree.
constexpr int kWindowWalkSteps = 8;

// detail::oldest_in_window, which is defined through this: inline for the per-track loops.
inline std::map<int, Eigen::VectorXf>::const_iterator oldest_in_window(
    const std::map<int, Eigen::VectorXf>& observations, int cur_age, int k) {
    if (k <= 0) return observations.end();
    // The keys cur_age - k .. cur_age - 1 tried upwards: the first present one is the lower
    // bound of the window. Widened against overflow.
    const long long first = static_cast<long long>(cur_age) - k;
    // Keys are ages and new ones go to the back, so that bound is nearly always one of the last
    // few nodes: walk back from the end while the keys stay in the window's range, which touches
    // only recently inserted nodes. Every node from `it` on has a key >= first, so when the walk
    // stops on a smaller key (or at the front) `it` is exactly lower_bound(first); so it is when
    // it reaches the key `first` itself, the least a key in range can be, which saves the step
    // to the node before (with a one-frame window, the only step). A walk that runs long falls
    // back to the tree search. Against lower_bound alone, the walk saves 1.8% of OCSort::update's
    // instructions on MOT17-04, 1.0% on MOT20-01 (callgrind).
    auto it = observations.end();
    for (int steps = 0; it != observations.begin(); ++steps) {
        const auto prev = std::prev(it);
        if (prev->first < first) break;
        if (steps == kWindowWalkSteps) {
            it = first < INT_MIN ? observations.begin() : observations.lower_bound(static_cast<int>(first));
            break;
        }
        it = prev;
        if (prev->first == first) break;
    }
    if (it == observations.end() || it->first >= cur_age) return observations.end();
    return it;
}

// Storage of the vectors that tracks drop (history boxes and filter log entries, which have the
// same size; observations; whole observation maps), handed on to the next entries of the same
// kind so that steady frames do not allocate them per track. The owner keeps the containers;
// each holds a bounded number of entries. Only where an entry's heap memory comes from changes:
// every value written is the same. Share of OCSort::update's instructions each pool saves
// (callgrind, MOT17-04 / MOT20-01): boxes 5.5% / 3.6%, observations 2.6% / 1.2%, maps 1.2% / 0.8%.
struct Spares {
    std::vector<Eigen::VectorXf>& boxes;
    std::vector<Eigen::VectorXf>& observations;
    // Observation maps of retired tracks, whose nodes (entry vector included) become the new
    // entries of growing maps: taking a node out of a map costs less than allocating one
    // and freeing the other.
    std::vector<std::map<int, Eigen::VectorXf> >& maps;
    // Set by the tracker once every track of the list has been predicted this frame: the
    // predict restored the filters' shapes, and nothing a caller can do reaches them before
    // the frame's single update of each track, which so skips their check. Saves 0.9% of
    // OCSort::update's instructions on MOT17-04, 0.7% on MOT20-01 (callgrind).
    bool filters_fitted = false;

    // Takes over what a track about to be destroyed holds.
    void collect(KalmanBoxTracker& track);
};

// KalmanBoxTracker::predict() returning the box in fixed-size storage; the history entry comes
// from spares when given.
Eigen::Vector4f predict_box(KalmanBoxTracker& track, Spares* spares = nullptr);

// KalmanBoxTracker::update(), drawing new entries from spares and returning dropped ones to it.
void update_box(KalmanBoxTracker& track, const Eigen::Matrix<float, 5, 1>* obs, int cls, Spares* spares);

}  // namespace kalmanboxtracker_detail
}  // namespace ocsort

#endif
