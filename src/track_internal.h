#ifndef TAVRIN_TRACK_INTERNAL_H
#define TAVRIN_TRACK_INTERNAL_H

// Library-internal forms of a track's and its filter's steps, and the pools they recycle
// vectors through; not installed.

#include <tavrin/KalmanBoxTracker.h>
#include <tavrin/Utilities.h>

#include <Eigen/Dense>

#include <climits>
#include <cstddef>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

namespace ocsort::internal {

using ObservationMap = std::map<int, Eigen::VectorXf>;

// Element i of v, or NaN past its end: how the fields that callers may have resized are read.
template <class Vector>
float element_or_nan(const Vector& v, Eigen::Index i) {
    return i < v.size() ? v[i] : std::numeric_limits<float>::quiet_NaN();
}

// First four values of a vector that a caller may have shortened.
template <class Vector>
Eigen::Vector4f box_of(const Vector& v) {
    return Eigen::Vector4f(element_or_nan(v, 0), element_or_nan(v, 1), element_or_nan(v, 2), element_or_nan(v, 3));
}

// Fixed-size forms of the conversions of Utilities.h for the per-frame paths of a track: the
// same arithmetic without heap allocation.
Eigen::Vector4f bbox_to_z(float x1, float y1, float x2, float y2);
Eigen::Vector4f x_to_bbox(float cx, float cy, float s, float r);
Eigen::Vector2f speed_direction(float ax1, float ay1, float ax2, float ay2, float bx1, float by1, float bx2, float by2);

// Adds one unless the counter already holds the largest int, where it then stays: frame and
// track counters of a stream that runs for ever never wrap to negative values.
inline void count_up(int& counter) {
    if (counter < INT_MAX) ++counter;
}

// Whether a track has been matched, from its last observation: five -1 (never matched) sum
// below zero.
inline bool observed(const Eigen::RowVectorXf& last_observation) {
    return trunc_to_int(last_observation.sum()) >= 0;
}

// How many nodes the window search walks back from the end before it searches the tree.
constexpr int kWindowWalkSteps = 8;

// Entry with the smallest key in cur_age - k .. cur_age - 1, or end() when there is none.
inline ObservationMap::const_iterator oldest_in_window(const ObservationMap& observations, int cur_age, int k) {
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

// The observation k_previous_obs gives: the oldest in the window, else the newest; nullptr
// when there is none (k_previous_obs: five -1).
inline const Eigen::VectorXf* lookback_observation(const ObservationMap& observations, int cur_age, int k) {
    if (observations.empty()) return nullptr;
    const auto found = oldest_in_window(observations, cur_age, k);
    return &(found != observations.end() ? found : std::prev(observations.end()))->second;
}

// The filter's arithmetic reads its dynamic fields as fixed 7 / 4 wide blocks. A field a
// caller left at another size is set back to its size, filled with NaN (identity with the
// identity), so the filter never reads or writes past its storage.
void restore_shapes(KalmanFilterNew& f);
// KalmanFilterNew::predict() with the box track's guard first (a negative area rate that would
// take the area below zero is dropped), after the shapes are restored.
void predict_box_model(KalmanFilterNew& f);
// KalmanFilterNew::update() with an empty measurement, without the temporary vector.
void update_unmeasured(KalmanFilterNew& f);
// update(Eigen::VectorXf(z)) without the temporary vector: the log entry takes the storage
// of the last vector in `spare` when it holds one, and the entries the log drops are moved
// into `spare` while it holds fewer than `limit` and has capacity left (it never grows here).
// Filter and log end exactly as after the public update.
void update_measured(KalmanFilterNew& f, const Eigen::Vector4f& z, std::vector<Eigen::VectorXf>* spare,
                     std::size_t limit);

// The vectors that tracks drop (history boxes and filter log entries, which have the same size;
// observations; whole observation maps), handed on to the next entries of the same kind so that
// steady frames do not allocate them per track. Each holds a bounded number of entries. Only
// where an entry's heap memory comes from changes: every value written is the same. Share of
// OCSort::update's instructions each pool saves (callgrind, MOT17-04 / MOT20-01): boxes
// 5.5% / 3.6%, observations 2.6% / 1.2%, maps 1.2% / 0.8%.
struct Spares {
    std::vector<Eigen::VectorXf> boxes;
    std::vector<Eigen::VectorXf> observations;
    // Observation maps of retired tracks, whose nodes (entry vector included) become the new
    // entries of growing maps: taking a node out of a map costs less than allocating one
    // and freeing the other.
    std::vector<ObservationMap> maps;

    // Takes over what a track about to be destroyed holds.
    void collect(KalmanBoxTracker& track);
};

// KalmanBoxTracker::predict() returning the box in fixed-size storage; the history entry comes
// from spares when given.
Eigen::Vector4f predict_box(KalmanBoxTracker& track, Spares* spares = nullptr);

// KalmanBoxTracker::update(), drawing new entries from spares and returning dropped ones to it.
void update_box(KalmanBoxTracker& track, const Eigen::Matrix<float, 5, 1>* obs, int cls, Spares* spares);

}  // namespace ocsort::internal

#endif
