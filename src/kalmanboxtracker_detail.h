#ifndef TAVRIN_KALMANBOXTRACKER_DETAIL_H
#define TAVRIN_KALMANBOXTRACKER_DETAIL_H

// Library-internal forms of a track's prediction and update; not installed.

#include "KalmanBoxTracker.h"

#include <Eigen/Dense>

#include <cmath>
#include <map>
#include <vector>

namespace ocsort {
namespace kalmanboxtracker_detail {

// The arithmetic of detail::bbox_to_z, x_to_bbox and speed_direction, which are defined through
// these. Kept here, in a header only the library compiles, so that the per-track loops inline
// them (out of line, each is a call through the library's symbol table for a few operations)
// while every copy is built with the library's own floating-point options.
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
