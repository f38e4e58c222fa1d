#ifndef TAVRIN_KALMANBOXTRACKER_H
#define TAVRIN_KALMANBOXTRACKER_H

#include <tavrin/kalmanfilter.h>

#include <Eigen/Dense>

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace ocsort {

// One tracked object: a constant-velocity Kalman filter over centre, area and aspect
// ratio plus its match counters, last observations and motion direction. Copies share
// the filter. Throws nothing.
class TAVRIN_API KalmanBoxTracker {
public:
    // observation_log is kept for inspection only; once it passes the limit the oldest
    // entries go, leaving the newest kObservationLogKeep, so a long-lived track stays small.
    static constexpr std::size_t kObservationLogLimit = 128;
    static constexpr std::size_t kObservationLogKeep = 64;
    // observations holds at most this many entries plus the one being added.
    static constexpr std::size_t kObservationsLimit = 300;

    // bbox: x1, y1, x2, y2, score; delta_t: how far back the direction estimate looks.
    // Missing elements of a shorter bbox read as NaN.
    KalmanBoxTracker(Eigen::VectorXf bbox, int cls, int delta_t);
    // The same with the identifier given by the caller; count is neither read nor changed.
    KalmanBoxTracker(Eigen::VectorXf bbox, int cls, int delta_t, int id);

    // Advances the state one frame; returns the predicted box x1, y1, x2, y2.
    Eigen::RowVectorXf predict();
    // obs: x1, y1, x2, y2, score of the matched detection, or null when unmatched.
    void update(const Eigen::Matrix<float, 5, 1>* obs, int cls);
    // Box x1, y1, x2, y2 of the current state.
    Eigen::VectorXf get_state();

    // Identifier of the next track; reset to 0 by every tracker construction.
    static int count;

    Eigen::VectorXf bbox;
    std::shared_ptr<KalmanFilterNew> kf;
    int time_since_update;
    int id;
    std::vector<Eigen::VectorXf> history;
    int hits;
    int hit_streak;
    int age;
    float conf;
    int cls;
    Eigen::RowVectorXf last_observation;
    std::map<int, Eigen::VectorXf> observations;
    std::vector<Eigen::VectorXf> observation_log;
    Eigen::RowVectorXf velocity;
    int delta_t;
};

}  // namespace ocsort

#endif
