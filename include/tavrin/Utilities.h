#ifndef TAVRIN_UTILITIES_H
#define TAVRIN_UTILITIES_H

#include <Eigen/Dense>

#include <climits>
#include <limits>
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
Eigen::VectorXf convert_bbox_to_z(Eigen::VectorXf bbox);

// Filter state (cx, cy, s, r, ...) back to box corners (x1, y1, x2, y2).
// Fewer than four elements give NaN.
Eigen::VectorXf convert_x_to_bbox(Eigen::VectorXf x);

// Unit direction (dy, dx) of centre motion from bbox1 (earlier) to bbox2 (later).
// A box of fewer than four elements gives NaN.
Eigen::VectorXf speed_direction(Eigen::VectorXf bbox1, Eigen::VectorXf bbox2);

// The oldest observation within k frames before cur_age, else the newest one, else five -1.
Eigen::VectorXf k_previous_obs(const std::map<int, Eigen::VectorXf>& observations, int cur_age, int k);

// Fixed-size forms of the conversions above, for the per-frame paths of a track: same
// arithmetic, no heap allocation.
namespace detail {
// Element i of v, or NaN past its end: how the fields that callers may have resized are read.
template <class Vector>
float element_or_nan(const Vector& v, Eigen::Index i) {
    return i < v.size() ? v[i] : std::numeric_limits<float>::quiet_NaN();
}
Eigen::Vector4f bbox_to_z(float x1, float y1, float x2, float y2);
Eigen::Vector4f x_to_bbox(float cx, float cy, float s, float r);
Eigen::Vector2f speed_direction(float ax1, float ay1, float ax2, float ay2,
                                float bx1, float by1, float bx2, float by2);
// Entry with the smallest key in cur_age - k .. cur_age - 1, or end() when there is none.
std::map<int, Eigen::VectorXf>::const_iterator oldest_in_window(
    const std::map<int, Eigen::VectorXf>& observations, int cur_age, int k);
}  // namespace detail

}  // namespace ocsort

#endif
