/*
 * Converts boxes between corner form (x1, y1, x2, y2) and the centre, area and aspect form (cx,
 * cy, s, r), gives the unit direction from one box centre to another, and fetches a look-back
 * observation. The internal functions do the arithmetic on plain floats. The public Eigen wrappers
 * check the length first and return NaN-filled vectors for short input. For a missing look-back
 * observation they return a vector of -1 values.
 */
#include <tavrin/Utilities.h>

#include "track_internal.h"

#include <cmath>
#include <limits>

namespace ocsort {

namespace internal {

// Width and height go through double. Box (0, 0, 4, 2) gives centre (2, 1), area 8 and ratio 4 /
// (2 + 1e-6), about 2. The 1e-6 keeps a zero height from dividing by zero.
Eigen::Vector4f bbox_to_z(float x1, float y1, float x2, float y2) {
    const float w = x2 - x1;
    const float h = y2 - y1;
    const double wd = w;
    const double hd = h;
    return Eigen::Vector4f(static_cast<float>(wd / 2.0 + x1), static_cast<float>(hd / 2.0 + y1),
                           static_cast<float>(wd * hd), static_cast<float>(wd / (hd + 1e-6)));
}

Eigen::Vector4f x_to_bbox(float cx, float cy, float s, float r) {
    // With s = 8 and r = 2, w = sqrt(16) = 4 and h = 8 / 4 = 2, so the box spans cx ± 2 and cy ±
    // 1.
    const float w = std::sqrt(s * r);
    // Height from area and width rather than sqrt(s / r): it keeps w * h equal to s.
    const float h = s / w;
    return Eigen::Vector4f(cx - w / 2.0f, cy - h / 2.0f, cx + w / 2.0f, cy + h / 2.0f);
}

// The result is (dy, dx) in that order. Centres (0, 0) then (3, 4) give dy = 4, dx = 3 and norm 5,
// so the vector is (0.8, 0.6). The 1e-6 turns equal centres into (0, 0) rather than NaN.
Eigen::Vector2f speed_direction(float ax1, float ay1, float ax2, float ay2, float bx1, float by1, float bx2, float by2) {
    const double cx1 = static_cast<double>(ax1 + ax2) / 2.0;
    const double cy1 = static_cast<double>(ay1 + ay2) / 2.0;
    const double cx2 = static_cast<double>(bx1 + bx2) / 2.0;
    const double cy2 = static_cast<double>(by1 + by2) / 2.0;
    const double dy = cy2 - cy1;
    const double dx = cx2 - cx1;
    const float norm = static_cast<float>(std::sqrt(dy * dy + dx * dx) + 1e-6);
    return Eigen::Vector2f(static_cast<float>(dy) / norm, static_cast<float>(dx) / norm);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace internal

Eigen::VectorXf convert_bbox_to_z(Eigen::VectorXf bbox) {
    // With fewer than four values the result is four NaNs, so nothing is read past the vector's
    // end.
    if (bbox.size() < 4) return Eigen::VectorXf::Constant(4, internal::kNaN);
    return internal::bbox_to_z(bbox[0], bbox[1], bbox[2], bbox[3]);
}

Eigen::VectorXf convert_x_to_bbox(Eigen::VectorXf x) {
    if (x.size() < 4) return Eigen::VectorXf::Constant(4, internal::kNaN);
    return internal::x_to_bbox(x[0], x[1], x[2], x[3]);
}

Eigen::VectorXf speed_direction(Eigen::VectorXf bbox1, Eigen::VectorXf bbox2) {
    if (bbox1.size() < 4 || bbox2.size() < 4) return Eigen::VectorXf::Constant(2, internal::kNaN);
    return internal::speed_direction(bbox1[0], bbox1[1], bbox1[2], bbox1[3], bbox2[0], bbox2[1], bbox2[2], bbox2[3]);
}

// Every slot is -1 when no observation is found. associate_into reads a negative fifth value as
// having no look-back observation.
Eigen::VectorXf k_previous_obs(const std::map<int, Eigen::VectorXf>& observations, int cur_age, int k) {
    const Eigen::VectorXf* obs = internal::lookback_observation(observations, cur_age, k);
    return obs != nullptr ? *obs : Eigen::VectorXf::Constant(5, -1.0f);
}

}  // namespace ocsort
