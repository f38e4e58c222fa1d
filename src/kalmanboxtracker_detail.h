#ifndef TAVRIN_KALMANBOXTRACKER_DETAIL_H
#define TAVRIN_KALMANBOXTRACKER_DETAIL_H

// Library-internal forms of a track's prediction and update; not installed.

#include "KalmanBoxTracker.h"

#include <Eigen/Dense>

#include <map>
#include <vector>

namespace ocsort {
namespace kalmanboxtracker_detail {

// Storage of the vectors that tracks drop (history boxes and filter log entries, which have the
// same size; observations; whole observation maps), handed on to the next entries of the same
// kind so that steady frames do not allocate them per track. The owner
// keeps the containers; each holds a bounded number of entries. Only where an entry's heap
// memory comes from changes: every value written is the same.
struct Spares {
    std::vector<Eigen::VectorXf>& boxes;
    std::vector<Eigen::VectorXf>& observations;
    // Observation maps of retired tracks, whose nodes (entry vector included) become the new
    // entries of growing maps: taking a node out of a map costs less than allocating one
    // and freeing the other.
    std::vector<std::map<int, Eigen::VectorXf> >& maps;

    // Takes over what a track about to be destroyed holds.
    void collect(KalmanBoxTracker& track);
};

// KalmanBoxTracker::predict() returning the box in fixed-size storage; the history entry comes
// from spares when given.
Eigen::Vector4f predict_box(KalmanBoxTracker& track, Spares* spares = nullptr);

// KalmanBoxTracker::update(), drawing new entries from spares and returning dropped ones to it.
// window, when given, is what detail::oldest_in_window(track.observations, track.age,
// track.delta_t) returns now, already looked up by the caller.
void update_box(KalmanBoxTracker& track, const Eigen::Matrix<float, 5, 1>* obs, int cls, Spares* spares,
                const std::map<int, Eigen::VectorXf>::const_iterator* window = nullptr);

}  // namespace kalmanboxtracker_detail
}  // namespace ocsort

#endif
