#ifndef TAVRIN_KALMANBOXTRACKER_DETAIL_H
#define TAVRIN_KALMANBOXTRACKER_DETAIL_H

// Library-internal form of a track's prediction; not installed.

#include "KalmanBoxTracker.h"

#include <Eigen/Dense>

namespace ocsort {
namespace kalmanboxtracker_detail {

// KalmanBoxTracker::predict() returning the box in fixed-size storage.
Eigen::Vector4f predict_box(KalmanBoxTracker& track);

}  // namespace kalmanboxtracker_detail
}  // namespace ocsort

#endif
