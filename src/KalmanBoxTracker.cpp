#include "KalmanBoxTracker.h"

#include "Utilities.h"
#include "kalmanboxtracker_detail.h"

#include <limits>

namespace ocsort {

int KalmanBoxTracker::count = 0;

namespace {

float element_or_nan(const Eigen::VectorXf& v, Eigen::Index i) {
    return i < v.size() ? v[i] : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

KalmanBoxTracker::KalmanBoxTracker(Eigen::VectorXf bbox_in, int cls_in, int delta_t_in)
    : bbox(std::move(bbox_in)),
      kf(std::make_shared<KalmanFilterNew>(7, 4)),
      time_since_update(0),
      id(count),
      hits(0),
      hit_streak(0),
      age(0),
      conf(element_or_nan(bbox, 4)),
      cls(cls_in),
      last_observation(Eigen::RowVectorXf::Constant(5, -1.0f)),
      velocity(Eigen::RowVectorXf::Zero(2)),
      delta_t(delta_t_in) {
    ++count;

    KalmanFilterNew& f = *kf;
    f.F(0, 4) = 1.0f;
    f.F(1, 5) = 1.0f;
    f.F(2, 6) = 1.0f;
    f.H.leftCols<4>().setIdentity();
    f.R.bottomRightCorner<2, 2>() *= 10.0f;
    f.P.bottomRightCorner(3, 3) *= 1000.0f;
    f.P *= 10.0f;
    f.Q(6, 6) = static_cast<float>(f.Q(6, 6) * 0.01);
    f.Q.bottomRightCorner(3, 3) *= 0.01f;
    f.x.head<4>() = detail::bbox_to_z(element_or_nan(bbox, 0), element_or_nan(bbox, 1),
                                      element_or_nan(bbox, 2), element_or_nan(bbox, 3));
}

Eigen::RowVectorXf KalmanBoxTracker::predict() { return kalmanboxtracker_detail::predict_box(*this).transpose(); }

namespace kalmanboxtracker_detail {

Eigen::Vector4f predict_box(KalmanBoxTracker& track) {
    KalmanFilterNew& f = *track.kf;
    if (f.x[6] + f.x[2] <= 0.0f) f.x[6] *= 0.0f;
    f.predict();
    ++track.age;
    if (track.time_since_update > 0) track.hit_streak = 0;
    ++track.time_since_update;
    const Eigen::Vector4f box = detail::x_to_bbox(f.x[0], f.x[1], f.x[2], f.x[3]);
    track.history.emplace_back(box);
    return box;
}

}  // namespace kalmanboxtracker_detail

void KalmanBoxTracker::update(const Eigen::Matrix<float, 5, 1>* obs, int cls_in) {
    if (obs == nullptr) {
        kf->update(Eigen::VectorXf());
        return;
    }
    const Eigen::Matrix<float, 5, 1>& o = *obs;
    conf = o[4];
    cls = cls_in;

    if (trunc_to_int(last_observation.sum()) >= 0) {
        const auto earlier = detail::oldest_in_window(observations, age, delta_t);
        const float* prev = earlier != observations.end() ? earlier->second.data() : last_observation.data();
        // Direction before trimming: the trimmed entry may be the one just found.
        const Eigen::Vector2f direction =
            detail::speed_direction(prev[0], prev[1], prev[2], prev[3], o[0], o[1], o[2], o[3]);
        velocity.resize(2);
        velocity[0] = direction[0];
        velocity[1] = direction[1];
        if (observations.size() > kObservationsLimit) {
            auto oldest = observations.extract(observations.begin());
            // Its node and storage take the new observation below, saving two allocations.
            if (observations.count(age) == 0) {
                oldest.key() = age;
                observations.insert(std::move(oldest));
            }
        }
    }

    last_observation = o.transpose();
    observations[age] = o;
    observation_log.emplace_back(o);
    if (observation_log.size() > kObservationLogLimit) {
        observation_log.erase(observation_log.begin(), observation_log.end() - kObservationLogKeep);
    }
    time_since_update = 0;
    history.clear();
    ++hits;
    ++hit_streak;

    kf->update(Eigen::VectorXf(detail::bbox_to_z(o[0], o[1], o[2], o[3])));
}

Eigen::VectorXf KalmanBoxTracker::get_state() {
    const KalmanFilterNew& f = *kf;
    return detail::x_to_bbox(f.x[0], f.x[1], f.x[2], f.x[3]);
}

}  // namespace ocsort
