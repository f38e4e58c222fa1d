#include "kalmanfilter.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace ocsort {

namespace {

using Vec7 = Eigen::Matrix<float, 7, 1>;
using Vec8 = Eigen::Matrix<float, 8, 1>;
using Vec4 = Eigen::Matrix<float, 4, 1>;
using Mat7 = Eigen::Matrix<float, 7, 7>;
using Mat4 = Eigen::Matrix<float, 4, 4>;
using Mat87 = Eigen::Matrix<float, 8, 7>;
using Mat84 = Eigen::Matrix<float, 8, 4>;

constexpr int kDimX = 7;
constexpr int kDimZ = 4;

// Products whose left factor has 7 rows are computed with an eighth, zero row: Eigen then
// runs whole SIMD packets down each column. The padding row only ever multiplies into the
// padding row of the result, so every real element is the same 7-term sum, in order.
template <typename Derived>
Eigen::Matrix<float, 8, Derived::ColsAtCompileTime> pad_rows(const Eigen::MatrixBase<Derived>& m) {
    Eigen::Matrix<float, 8, Derived::ColsAtCompileTime> out;
    out.template topRows<7>() = m;
    out.row(7).setZero();
    return out;
}

// Inverse through an LU factorisation with partial pivoting, element for element the
// operations of Eigen's general (dynamic-size) inverse: pivot = first largest magnitude,
// column divided by the pivot, rank-one update; then P * I solved with the unit-lower
// factor by column sweeps and with the upper factor multiplying by the pivot's reciprocal.
// Written out for 4 x 4 because the general route costs more than the rest of an update.
Mat4 lu_inverse(const Mat4& a) {
    Mat4 lu = a;
    int perm[4] = {0, 1, 2, 3};
    for (int k = 0; k < 3; ++k) {
        int pivot = k;
        float biggest = std::abs(lu(k, k));
        for (int i = k + 1; i < 4; ++i) {
            const float v = std::abs(lu(i, k));
            if (v > biggest) {
                biggest = v;
                pivot = i;
            }
        }
        if (biggest != 0.0f) {
            if (pivot != k) {
                lu.row(k).swap(lu.row(pivot));
                std::swap(perm[k], perm[pivot]);
            }
            for (int i = k + 1; i < 4; ++i) lu(i, k) /= lu(k, k);
        }
        for (int j = k + 1; j < 4; ++j) {
            for (int i = k + 1; i < 4; ++i) lu(i, j) -= lu(k, j) * lu(i, k);
        }
    }
    // The columns of the right-hand side are independent: row operations do all four at once.
    Eigen::Matrix<float, 4, 4, Eigen::RowMajor> inv = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>::Zero();
    for (int r = 0; r < 4; ++r) inv(r, perm[r]) = 1.0f;
    for (int k = 0; k < 4; ++k) {
        for (int i = k + 1; i < 4; ++i) inv.row(i) -= inv.row(k) * lu(i, k);
    }
    for (int k = 3; k >= 0; --k) {
        inv.row(k) *= 1.0f / lu(k, k);
        for (int i = 0; i < k; ++i) inv.row(i) -= inv.row(k) * lu(i, k);
    }
    return inv;
}

// The box track's transition (each of cx, cy, s plus its rate) and measurement (the first
// four state elements). With these, most terms of the products are exact zeros or exact
// multiplications by one; skipping them leaves each remaining sum, in its order, unchanged
// as long as the factors they would have multiplied are finite.
const Mat7 kBoxF = [] {
    Mat7 m = Mat7::Identity();
    m(0, 4) = m(1, 5) = m(2, 6) = 1.0f;
    return m;
}();
const Eigen::Matrix<float, 4, 7> kBoxH = [] {
    Eigen::Matrix<float, 4, 7> m = Eigen::Matrix<float, 4, 7>::Zero();
    m.leftCols<4>().setIdentity();
    return m;
}();

const Mat7 kIdentity = Mat7::Identity();

bool same_bits(const float* a, const float* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// v * 0 is zero for every finite v and NaN otherwise, so one vectorised sum tells.
template <int N>
bool all_finite(const float* p) {
    return (Eigen::Map<const Eigen::Array<float, N, 1>>(p) * 0.0f).sum() == 0.0f;
}

bool structured_predict(KalmanFilterNew& f) {
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    if (!same_bits(f.F.data(), kBoxF.data(), 49) || !all_finite<7>(x.data()) || !all_finite<49>(P.data()))
        return false;
    Mat7 FP = P;
    FP.topRows<3>() += P.bottomRows<3>();
    if (!all_finite<49>(FP.data())) return false;  // the sums can overflow where P did not
    Mat7 FPFt = FP;
    FPFt.leftCols<3>() += FP.rightCols<3>();
    x.head<3>() += x.tail<3>();
    P = f.alpha_sq * FPFt + Eigen::Map<const Mat7>(f.Q.data());
    return true;
}

void dense_predict(KalmanFilterNew& f) {
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    const Mat87 F8 = pad_rows(f.F);
    const Vec8 Fx = F8 * x;
    x = Fx.head<7>();
    const Mat87 FP = F8 * P;
    const Mat87 FPFt = FP * f.F.transpose();
    P = f.alpha_sq * FPFt.topRows<7>() + Eigen::Map<const Mat7>(f.Q.data());
}

void store_measured(KalmanFilterNew& f, const Vec4& z) {
    Eigen::Map<Vec4>(f.z.data()) = z;
    f.x_post = f.x;
    f.P_post = f.P;
}

bool structured_update(KalmanFilterNew& f, const Vec4& z) {
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    const Eigen::Map<const Mat7> I(f.identity.data());
    if (!same_bits(f.H.data(), kBoxH.data(), 28) || !same_bits(I.data(), kIdentity.data(), 49) ||
        !all_finite<7>(x.data()) || !all_finite<49>(P.data()))
        return false;

    const Vec4 y = z - x.head<4>();
    const Mat4 S = P.topLeftCorner<4, 4>() + f.R;
    const Mat4 S_inv = lu_inverse(S);
    const Mat84 K = pad_rows(P.leftCols<4>()) * S_inv;
    if (!all_finite<32>(K.data())) return false;
    // I - K H: its last three columns are those of I.
    Mat84 I_K;
    I_K.topRows<7>() = I.leftCols<4>() - K.topRows<7>();
    I_K.row(7).setZero();
    Mat87 I_KH_P = I_K * P.topRows<4>();
    I_KH_P.middleRows<3>(4) += P.bottomRows<3>();
    if (!all_finite<56>(I_KH_P.data())) return false;
    Mat87 joseph = I_KH_P.leftCols<4>() * I_K.topRows<7>().transpose();
    joseph.rightCols<3>() += I_KH_P.rightCols<3>();
    const Mat84 KR = K * f.R;
    const Mat87 noise = KR * K.topRows<7>().transpose();
    const Vec8 Ky = K * y;

    Eigen::Map<Vec4>(f.y.data()) = y;
    Eigen::Map<Mat4>(f.S.data()) = S;
    Eigen::Map<Mat4>(f.S_inv.data()) = S_inv;
    Eigen::Map<Eigen::Matrix<float, 7, 4>>(f.K.data()) = K.topRows<7>();
    x = x + Ky.head<7>();
    P = joseph.topRows<7>() + noise.topRows<7>();
    store_measured(f, z);
    return true;
}

void dense_update(KalmanFilterNew& f, const Vec4& z) {
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    Eigen::Map<Vec4> y(f.y.data());
    Eigen::Map<Mat4> S(f.S.data());
    Eigen::Map<Mat4> S_inv(f.S_inv.data());
    const Eigen::Map<const Mat7> I(f.identity.data());

    y = z - f.H * x;
    const Mat84 PHT = pad_rows(P) * f.H.transpose();
    S = f.H * PHT.topRows<7>() + f.R;
    S_inv = lu_inverse(S);
    const Mat84 K = PHT * S_inv;
    Eigen::Map<Eigen::Matrix<float, 7, 4>>(f.K.data()) = K.topRows<7>();
    const Vec8 Ky = K * y;
    x = x + Ky.head<7>();
    const Mat87 I_KH = pad_rows(I) - K * f.H;
    const Mat87 I_KH_P = I_KH * P;
    const Mat87 joseph = I_KH_P * I_KH.topRows<7>().transpose();
    const Mat84 KR = K * f.R;
    const Mat87 noise = KR * K.topRows<7>().transpose();
    P = joseph.topRows<7>() + noise.topRows<7>();
    store_measured(f, z);
}

// The measured part of an update, on storage that is always 7 / 4 wide.
void apply_measurement(KalmanFilterNew& f, const Vec4& z) {
    if (!structured_update(f, z)) dense_update(f, z);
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
    if (!structured_predict(*this)) dense_predict(*this);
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
