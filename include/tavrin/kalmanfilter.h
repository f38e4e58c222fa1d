#ifndef TAVRIN_KALMANFILTER_H
#define TAVRIN_KALMANFILTER_H

#include <tavrin/export.h>

#include <Eigen/Dense>

#include <cstddef>
#include <vector>

namespace ocsort {

// Linear Kalman filter over a 7-element box state and 4-element measurement that, when
// measurements resume after a gap, rewinds to where they stopped and replays the gap
// along a straight virtual trajectory. Throws nothing. Storage is always 7 and 4 wide
// whatever dimensions are asked for, and a measurement of any size other than four
// counts as none.
class TAVRIN_API KalmanFilterNew {
public:
    // Everything freeze() saves and unfreeze() restores.
    struct Data {
        Eigen::VectorXf x;
        Eigen::MatrixXf P;
        Eigen::MatrixXf Q;
        Eigen::MatrixXf F;
        Eigen::MatrixXf H;
        Eigen::MatrixXf R;
        float alpha_sq = 1.0f;
        Eigen::VectorXf z;
        Eigen::MatrixXf K;
        Eigen::MatrixXf y;
        Eigen::MatrixXf S;
        Eigen::MatrixXf S_inv;
        Eigen::VectorXf x_prior;
        Eigen::MatrixXf P_prior;
        Eigen::VectorXf x_post;
        Eigen::MatrixXf P_post;
        std::vector<Eigen::VectorXf> measurement_log;
        bool saved = false;
    };

    // A re-update reads the log only from its newest real measurement on. Once a measured
    // update leaves more entries than this, those before that measurement are dropped, so a
    // long-observed filter keeps a short log and freeze() a cheap copy of it.
    static constexpr std::size_t kMeasurementLogLimit = 16;

    KalmanFilterNew();
    KalmanFilterNew(int dim_x, int dim_z);

    void predict();
    // z holds four values, or none for a frame without measurement.
    void update(Eigen::VectorXf z);
    void freeze();
    void unfreeze();

    int dim_z;
    int dim_x;
    Eigen::VectorXf x;
    Eigen::MatrixXf P;
    Eigen::MatrixXf Q;
    Eigen::Matrix<float, 7, 7> F;
    Eigen::Matrix<float, 4, 7> H;
    Eigen::Matrix<float, 4, 4> R;
    float alpha_sq;
    Eigen::VectorXf z;
    Eigen::MatrixXf K;
    Eigen::MatrixXf y;
    Eigen::MatrixXf S;
    Eigen::MatrixXf S_inv;
    Eigen::MatrixXf identity;
    Eigen::VectorXf x_prior;
    Eigen::MatrixXf P_prior;
    Eigen::VectorXf x_post;
    Eigen::MatrixXf P_post;
    std::vector<Eigen::VectorXf> measurement_log;
    bool last_update_observed;
    std::vector<Eigen::VectorXf> measurement_log_copy;
    Data snapshot;
};

}  // namespace ocsort

#endif
