#include "kalmanfilter.h"

#include <cmath>

namespace ocsort {

namespace {

using Vec7 = Eigen::Matrix<float, 7, 1>;
using Vec4 = Eigen::Matrix<float, 4, 1>;
using Mat7 = Eigen::Matrix<float, 7, 7>;
using Mat4 = Eigen::Matrix<float, 4, 4>;
using Mat74 = Eigen::Matrix<float, 7, 4>;

constexpr int kDimX = 7;
constexpr int kDimZ = 4;

// The measured part of an update, on storage that is always 7 / 4 wide.
void apply_measurement(KalmanFilterNew& f, const Vec4& z) {
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    Eigen::Map<Vec4> y(f.y.data());
    Eigen::Map<Mat4> S(f.S.data());
    Eigen::Map<Mat4> S_inv(f.S_inv.data());
    Eigen::Map<Mat74> K(f.K.data());
    const Eigen::Map<const Mat7> I(f.identity.data());

    y = z - f.H * x;
    const Mat74 PHT = P * f.H.transpose();
    S = f.H * PHT + f.R;
    // General LU inverse, not the closed-form 4 x 4 one, to keep its rounding.
    S_inv = Eigen::PartialPivLU<Mat4>(S).inverse();
    K = PHT * S_inv;
    x = x + K * y;
    const Mat7 I_KH = I - K * f.H;
    P = (I_KH * P) * I_KH.transpose() + (K * f.R) * K.transpose();

    Eigen::Map<Vec4>(f.z.data()) = z;
    f.x_post = f.x;
    f.P_post = f.P;
}

bool is_real(const Eigen::VectorXf& entry) { return entry.size() != 0; }

}  // namespace

KalmanFilterNew::KalmanFilterNew() : KalmanFilterNew(kDimX, kDimZ) {}

KalmanFilterNew::KalmanFilterNew(int, int)
    : dim_z(kDimZ),
      dim_x(kDimX),
      x(Eigen::VectorXf::Zero(kDimX)),
      P(Eigen::MatrixXf::Identity(kDimX, kDimX)),
      Q(Eigen::MatrixXf::Identity(kDimX, kDimX)),
      F(Eigen::Matrix<float, 7, 7>::Identity()),
      H(Eigen::Matrix<float, 4, 7>::Zero()),
      R(Eigen::Matrix<float, 4, 4>::Identity()),
      alpha_sq(1.0f),
      z(Eigen::VectorXf::Zero(kDimZ)),
      K(Eigen::MatrixXf::Zero(kDimX, kDimZ)),
      y(Eigen::MatrixXf::Zero(kDimZ, 1)),
      S(Eigen::MatrixXf::Zero(kDimZ, kDimZ)),
      S_inv(Eigen::MatrixXf::Zero(kDimZ, kDimZ)),
      identity(Eigen::MatrixXf::Identity(kDimX, kDimX)),
      x_prior(x),
      P_prior(P),
      x_post(x),
      P_post(P),
      last_update_observed(false) {}

void KalmanFilterNew::predict() {
    Eigen::Map<Vec7> xm(x.data());
    Eigen::Map<Mat7> Pm(P.data());
    xm = F * xm;
    Pm = alpha_sq * (F * Pm * F.transpose()) + Eigen::Map<const Mat7>(Q.data());
    x_prior = x;
    P_prior = P;
}

void KalmanFilterNew::update(Eigen::VectorXf z_in) {
    if (z_in.size() != kDimZ) {
        measurement_log.emplace_back();
        if (last_update_observed) freeze();
        last_update_observed = false;
        z.setZero();
        x_post = x;
        P_post = P;
        y.setZero();
        return;
    }

    const Vec4 zf = z_in;
    measurement_log.push_back(std::move(z_in));
    if (!last_update_observed) unfreeze();
    last_update_observed = true;
    apply_measurement(*this, zf);

    if (measurement_log.size() > kMeasurementLogLimit) {
        // Keep the newest real measurement and what follows it; a re-update reads no further back.
        auto newest = measurement_log.end();
        while (newest != measurement_log.begin() && !is_real(*(newest - 1))) --newest;
        if (newest != measurement_log.begin()) measurement_log.erase(measurement_log.begin(), newest - 1);
    }
}

void KalmanFilterNew::freeze() {
    snapshot.saved = true;
    snapshot.x = x;
    snapshot.P = P;
    snapshot.Q = Q;
    snapshot.F = F;
    snapshot.H = H;
    snapshot.R = R;
    snapshot.alpha_sq = alpha_sq;
    snapshot.z = z;
    snapshot.K = K;
    snapshot.y = y;
    snapshot.S = S;
    snapshot.S_inv = S_inv;
    snapshot.x_prior = x_prior;
    snapshot.P_prior = P_prior;
    snapshot.x_post = x_post;
    snapshot.P_post = P_post;
    snapshot.measurement_log = measurement_log;
}

void KalmanFilterNew::unfreeze() {
    if (!snapshot.saved) return;

    // The live log becomes the working copy and is replaced by the saved one below.
    measurement_log_copy.swap(measurement_log);
    x = snapshot.x;
    P = snapshot.P;
    Q = snapshot.Q;
    F = snapshot.F;
    H = snapshot.H;
    R = snapshot.R;
    alpha_sq = snapshot.alpha_sq;
    z = snapshot.z;
    K = snapshot.K;
    y = snapshot.y;
    S = snapshot.S;
    S_inv = snapshot.S_inv;
    x_prior = snapshot.x_prior;
    P_prior = snapshot.P_prior;
    x_post = snapshot.x_post;
    P_post = snapshot.P_post;
    measurement_log = snapshot.measurement_log;
    if (!measurement_log.empty()) measurement_log.pop_back();

    const auto& log = measurement_log_copy;
    long i2 = static_cast<long>(log.size()) - 1;
    while (i2 >= 0 && !is_real(log[i2])) --i2;
    long i1 = i2 - 1;
    while (i1 >= 0 && !is_real(log[i1])) --i1;
    if (i1 < 0) return;  // nothing earlier to draw the trajectory from
    const Eigen::VectorXf& box1 = log[i1];
    const Eigen::VectorXf& box2 = log[i2];

    const double gap = static_cast<double>(i2 - i1);
    const double cx1 = box1[0], cy1 = box1[1];
    const double w1 = std::sqrt(box1[2] * box1[3]);
    const double h1 = std::sqrt(box1[2] / box1[3]);
    const double cx2 = box2[0], cy2 = box2[1];
    const double w2 = std::sqrt(box2[2] * box2[3]);
    const double h2 = std::sqrt(box2[2] / box2[3]);
    const double dx = (cx2 - cx1) / gap;
    const double dy = (cy2 - cy1) / gap;
    const double dw = (w2 - w1) / gap;
    const double dh = (h2 - h1) / gap;

    for (long n = 0; static_cast<double>(n) < gap; ++n) {
        const double t = static_cast<double>(n) + 1.0;
        const double cx = cx1 + t * dx;
        const double cy = cy1 + t * dy;
        const double w = w1 + t * dw;
        const double h = h1 + t * dh;
        const double s = w * h;
        const double r = w / h;
        apply_measurement(*this, Vec4(static_cast<float>(cx), static_cast<float>(cy),
                                      static_cast<float>(s), static_cast<float>(r)));
        if (static_cast<double>(n) != gap - 1.0) predict();
    }
}

}  // namespace ocsort
