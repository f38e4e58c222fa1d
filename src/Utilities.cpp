#include <tavrin/Utilities.h>

#include "kalmanboxtracker_detail.h"

#include <limits>

namespace ocsort {

namespace detail {

Eigen::Vector4f bbox_to_z(float x1, float y1, float x2, float y2) {
    return kalmanboxtracker_detail::bbox_to_z(x1, y1, x2, y2);
}

Eigen::Vector4f x_to_bbox(float cx, float cy, float s, float r) {
    return kalmanboxtracker_detail::x_to_bbox(cx, cy, s, r);
}

Eigen::Vector2f speed_direction(float ax1, float ay1, float ax2, float ay2,
                                float bx1, float by1, float bx2, float by2) {
    return kalmanboxtracker_detail::speed_direction(ax1, ay1, ax2, ay2, bx1, by1, bx2, by2);
}

std::map<int, Eigen::VectorXf>::const_iterator oldest_in_window(
    const std::map<int, Eigen::VectorXf>& observations, int cur_age, int k) {
    return kalmanboxtracker_detail::oldest_in_window(observations, cur_age, k);
}

}  // namespace detail

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

Eigen::VectorXf convert_bbox_to_z(Eigen::VectorXf bbox) {
    if (bbox.size() < 4) return Eigen::VectorXf::Constant(4, kNaN);
    return detail::bbox_to_z(bbox[0], bbox[1], bbox[2], bbox[3]);
}

Eigen::VectorXf convert_x_to_bbox(Eigen::VectorXf x) {
    if (x.size() < 4) return Eigen::VectorXf::Constant(4, kNaN);
    return detail::x_to_bbox(x[0], x[1], x[2], x[3]);
}

Eigen::VectorXf speed_direction(Eigen::VectorXf bbox1, Eigen::VectorXf bbox2) {
    if (bbox1.size() < 4 || bbox2.size() < 4) return Eigen::VectorXf::Constant(2, kNaN);
    return detail::speed_direction(bbox1[0], bbox1[1], bbox1[2], bbox1[3],
                                   bbox2[0], bbox2[1], bbox2[2], bbox2[3]);
}

Eigen::VectorXf k_previous_obs(const std::map<int, Eigen::VectorXf>& observations, int cur_age, int k) {
    if (observations.empty()) return Eigen::VectorXf::Constant(5, -1.0f);
    const auto found = detail::oldest_in_window(observations, cur_age, k);
    if (found != observations.end()) return found->second;
    return observations.rbegin()->second;
}

}  // namespace ocsort
