#ifndef TAVRIN_UTILITIES_H
#define TAVRIN_UTILITIES_H

#include <tavrin/export.h>

#include <Eigen/Dense>

#include <climits>
#include <map>

namespace ocsort {

// Float to int by truncation toward zero. NaN and values outside int's range give
// INT_MIN, which is what x86's truncating conversion yields, so results match that
// hardware without the undefined behaviour of a plain cast.
inline int trunc_to_int(float v) {
    return (v > -2147483904.0f && v < 2147483648.0f) ? static_cast<int>(v) : INT_MIN;
}
inline int trunc_to_int(double v) {
    return (v > -2147483649.0 && v < 2147483648.0) ? static_cast<int>(v) : INT_MIN;
}

// Box corners (x1, y1, x2, y2) to the filter's measurement (cx, cy, area, aspect ratio).
// Fewer than four elements give NaN.
TAVRIN_API Eigen::VectorXf convert_bbox_to_z(Eigen::VectorXf bbox);

// Filter state (cx, cy, s, r, ...) back to box corners (x1, y1, x2, y2).
// Fewer than four elements give NaN.
TAVRIN_API Eigen::VectorXf convert_x_to_bbox(Eigen::VectorXf x);

// Unit direction (dy, dx) of centre motion from bbox1 (earlier) to bbox2 (later).
// A box of fewer than four elements gives NaN.
TAVRIN_API Eigen::VectorXf speed_direction(Eigen::VectorXf bbox1, Eigen::VectorXf bbox2);

// The oldest observation within k frames before cur_age, else the newest one, else five -1.
TAVRIN_API Eigen::VectorXf k_previous_obs(const std::map<int, Eigen::VectorXf>& observations, int cur_age, int k);

}  // namespace ocsort

#endif
