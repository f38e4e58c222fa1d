#ifndef TAVRIN_KALMANFILTER_H
#define TAVRIN_KALMANFILTER_H

#include <Eigen/Dense>

#include <cstddef>
#include <vector>

namespace ocsort {

// Linear Kalman filter over a 7-element box state and 4-element measurement that, when
// measurements resume after a gap, rewinds to where they stopped and replays the gap
// along a straight virtual trajectory. Throws nothing. Storage is always 7 and 4 wide
// whatever dimensions are asked for, and a measurement of any size other than four
// counts as none.
class KalmanFilterNew {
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

namespace kalman_detail {

// The filter's arithmetic reads its dynamic fields as fixed 7 / 4 wide blocks. A field a
// caller left at another size is set back to its size, filled with NaN (identity with the
// identity), so the filter never reads or writes past its storage.
void restore_shapes(KalmanFilterNew& f);
// update(Eigen::VectorXf(z)) without the temporary vector: the log entry takes the storage
// of the last vector in `spare` when it holds one, and the entries the log drops are moved
// into `spare` while it holds fewer than `limit` and has capacity left (it never grows here).
// Filter and log end exactly as after the public update.
void update_measured(KalmanFilterNew& f, const Eigen::Vector4f& z, std::vector<Eigen::VectorXf>* spare,
                     std::size_t limit);

}  // namespace kalman_detail

}  // namespace ocsort

#endif
