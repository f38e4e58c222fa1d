#include <tavrin/kalmanfilter.h>

#include "track_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace ocsort {

namespace internal {

namespace {

// Whether restore_shapes has nothing to do; one branch on the usual path.
bool shapes_intact(const KalmanFilterNew& f) {
    const Eigen::Index off = (f.x.size() ^ 7) | (f.P.rows() ^ 7) | (f.P.cols() ^ 7) | (f.Q.rows() ^ 7) |
                             (f.Q.cols() ^ 7) | (f.z.size() ^ 4) | (f.K.rows() ^ 7) | (f.K.cols() ^ 4) |
                             (f.y.rows() ^ 4) | (f.y.cols() ^ 1) | (f.S.rows() ^ 4) | (f.S.cols() ^ 4) |
                             (f.S_inv.rows() ^ 4) | (f.S_inv.cols() ^ 4) | (f.identity.rows() ^ 7) |
                             (f.identity.cols() ^ 7);
    return off == 0;
}

// restore_shapes for the filter's own entry points, which run for every track every frame:
// the check stays inline here and the repair out of line.
void fit_shapes(KalmanFilterNew& f) {
    if (!shapes_intact(f)) restore_shapes(f);
}

}  // namespace

void restore_shapes(KalmanFilterNew& f) {
    if (shapes_intact(f)) return;
    const auto fit = [](auto& m, Eigen::Index rows, Eigen::Index cols) {
        if (m.rows() == rows && m.cols() == cols) return;
        m.resize(rows, cols);
        m.setConstant(std::numeric_limits<float>::quiet_NaN());
    };
    fit(f.x, 7, 1);
    fit(f.P, 7, 7);
    fit(f.Q, 7, 7);
    fit(f.z, 4, 1);
    fit(f.K, 7, 4);
    fit(f.y, 4, 1);
    fit(f.S, 4, 4);
    fit(f.S_inv, 4, 4);
    if (f.identity.rows() != 7 || f.identity.cols() != 7) f.identity.setIdentity(7, 7);
}

}  // namespace internal

namespace {

using Vec4 = Eigen::Matrix<float, 4, 1>;
using Vec7 = Eigen::Matrix<float, 7, 1>;
using Vec8 = Eigen::Matrix<float, 8, 1>;
using Mat4 = Eigen::Matrix<float, 4, 4>;
using Mat7 = Eigen::Matrix<float, 7, 7>;
using Mat74 = Eigen::Matrix<float, 7, 4>;
using Mat84 = Eigen::Matrix<float, 8, 4>;
using Mat87 = Eigen::Matrix<float, 8, 7>;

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

// The filter's definition: the full products.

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
    S_inv = Eigen::PartialPivLU<Mat4>(S).inverse();  // the general inverse, whatever S holds
    const Mat84 K = PHT * S_inv;
    Eigen::Map<Mat74>(f.K.data()) = K.topRows<7>();
    const Vec8 Ky = K * y;
    x = x + Ky.head<7>();
    const Mat87 I_KH = pad_rows(I) - K * f.H;
    const Mat87 I_KH_P = I_KH * P;
    const Mat87 joseph = I_KH_P * I_KH.topRows<7>().transpose();
    const Mat84 KR = K * f.R;
    const Mat87 noise = KR * K.topRows<7>().transpose();
    P = joseph.topRows<7>() + noise.topRows<7>();
}

// The box model's shortcuts. Why leaving out a term 0 * v (v finite) of a sum is exact: it
// adds a zero. A zero never changes a nonzero partial sum, and a zero partial sum followed by a
// nonzero term gives that term, so the shortened and the full sum agree wherever the result is
// not zero. An IEEE sum that ends at zero is -0 only when every term is -0; so the two can
// differ only when the kept terms sum to -0. Each shortcut therefore makes sure that no kept
// sum is -0 and that every factor it multiplies by an exact zero is finite (0 * inf would have
// been NaN), and otherwise leaves the work to the full products.

// The box track's transition (each of cx, cy, s plus its rate) and measurement (the first
// four state elements).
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

// The checks read the bits of floats, which tell -0 from +0. Written as plain loops over the
// bits, they compile to whole-vector integer operations.
std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

template <typename A, typename B>
bool same_bits(const A& a, const B& b) {
    static_assert(int(A::SizeAtCompileTime) == int(B::SizeAtCompileTime), "same size");
    std::uint32_t differ = 0;
    for (Eigen::Index i = 0; i < A::SizeAtCompileTime; ++i) differ |= bits(a.data()[i]) ^ bits(b.data()[i]);
    return differ == 0;
}

// Whether the bits of m under mask (element by element, column-major) are all zero.
template <int n>
bool masked_bits_zero(const float* m, const std::array<std::uint32_t, n>& mask) {
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i) any |= bits(m[i]) & mask[i];
    return any == 0;
}

// Whether, over all elements of the arrays, `test` (on the bits) never holds.
template <typename Test, typename... Arrays>
bool none_of_bits(Test test, const Arrays&... arrays) {
    std::uint32_t any = 0;
    const auto add = [&any, test](const auto& m) {
        for (Eigen::Index i = 0; i < m.size(); ++i) any |= static_cast<std::uint32_t>(test(bits(m.data()[i])));
    };
    (add(arrays), ...);
    return any == 0;
}

template <typename... Arrays>
bool finite(const Arrays&... arrays) {
    return none_of_bits([](std::uint32_t b) { return (b & 0x7f800000u) == 0x7f800000u; }, arrays...);
}
template <typename... Arrays>
bool no_negative_zero(const Arrays&... arrays) {
    return none_of_bits([](std::uint32_t b) { return b == 0x80000000u; }, arrays...);
}
// No element -0, and every one finite and below `limit` in magnitude.
template <typename... Arrays>
bool clean_below(float limit, const Arrays&... arrays) {
    const std::uint32_t below = bits(limit);
    return none_of_bits([below](std::uint32_t b) { return b == 0x80000000u || (b & 0x7fffffffu) >= below; }, arrays...);
}
template <typename... Arrays>
bool clean(const Arrays&... arrays) {
    return clean_below(std::numeric_limits<float>::infinity(), arrays...);
}
// No element negative or -0 (NaN with a clear sign bit passes).
template <typename... Arrays>
bool none_negative(const Arrays&... arrays) {
    return none_of_bits([](std::uint32_t b) { return b >= 0x80000000u; }, arrays...);
}

// R's elements off the diagonal, by magnitude (either zero passes).
const auto kOffDiagonal4 = [] {
    std::array<std::uint32_t, 16> mask{};
    for (int e = 0; e < 16; ++e) mask[e] = e % 5 == 0 ? 0u : 0x7fffffffu;
    return mask;
}();
// P's elements that couple one axis with another or with another's rate.
const auto kCrossAxes = [] {
    std::array<std::uint32_t, 49> mask{};
    const auto axis = [](int i) { return i < 4 ? i : i - 4; };
    for (int j = 0; j < 7; ++j) {
        for (int i = 0; i < 7; ++i) mask[j * 7 + i] = axis(i) == axis(j) ? 0u : 0xffffffffu;
    }
    return mask;
}();

// The box model's predict. In F P F^T, rows 0..2 of P gain rows 4..6, then columns 0..2 gain
// columns 4..6; every other term of the products is an exact zero or a product with one.
// Saves 10% of a whole frame update against dense_predict (MOT17-04; 8% on MOT20-01).
bool structured_predict(KalmanFilterNew& f) {
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    // Below 1e38 in magnitude, no sum of two elements of P overflows, so F P is finite where
    // it multiplies the zeros of F^T.
    if (!same_bits(f.F, kBoxF) || !clean_below(1e38f, P) || !clean(x)) return false;
    P.topRows<3>() += P.middleRows<3>(4);
    P.leftCols<3>() += P.rightCols<3>();
    P = f.alpha_sq * P + Eigen::Map<const Mat7>(f.Q.data());
    x.head<3>() += x.segment<3>(4);
    return true;
}

// The box model's update where P keeps its axes apart and R is diagonal, as box tracks always
// have them. Each axis a (cx, cy and s with their rates b = a + 4; r alone) then goes through
// the Joseph-form products on its own: of each sum on the axis one term is left, or two where
// the rate joins, and every element off the axes is +0 as long as P(a, a), P(a, b), R(a, a)
// and 1 - K(a, a) are not below +0. The four axes run side by side, one lane each; r's lane
// has zeros for a rate, which pass every check and are not stored. Those signs also leave only
// K(b, a), (K R)(b, a) and J(b, a) able to be -0 among the kept sums.
// Saves 10% of a whole frame update against dense_update (MOT17-04; 8% on MOT20-01).
bool structured_update(KalmanFilterNew& f, const Vec4& z) {
    using Lanes = Eigen::Array4f;
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    if (!same_bits(f.H, kBoxH) || !same_bits(Eigen::Map<const Mat7>(f.identity.data()), kIdentity) ||
        !masked_bits_zero<49>(P.data(), kCrossAxes) || !masked_bits_zero<16>(f.R.data(), kOffDiagonal4) ||
        !clean(P, x.head<4>())) {
        return false;
    }
    // Off the diagonal, S holds +0 (P's +0 plus R's zero).
    const Mat4 S = P.topLeftCorner<4, 4>() + f.R;
    const Lanes s = S.diagonal().array().inverse();  // S^-1 on the diagonal
    const Lanes r = f.R.diagonal();
    const Lanes p_aa = P.diagonal().head<4>();
    const Lanes p_ba(P(4, 0), P(5, 1), P(6, 2), 0.0f);
    const Lanes p_ab(P(0, 4), P(1, 5), P(2, 6), 0.0f);
    const Lanes p_bb(P(4, 4), P(5, 5), P(6, 6), 0.0f);
    // With P(a, a) and R(a, a) not below +0, a finite 1 / S(a, a) means S(a, a) above zero.
    if (!none_negative(p_aa, p_ab, r) || !finite(s)) return false;

    const Lanes k_a = p_aa * s;    // K(a, a)
    const Lanes k_b = p_ba * s;    // K(b, a)
    const Lanes i_a = 1.0f - k_a;  // (I - K H)(a, a)
    const Lanes i_b = 0.0f - k_b;  // (I - K H)(b, a)
    // (I - K H) P at (a, a), (b, a), (a, b) and (b, b)
    const Lanes ip_aa = i_a * p_aa;
    const Lanes ip_ba = i_b * p_aa + p_ba;
    const Lanes ip_ab = i_a * p_ab;
    const Lanes ip_bb = i_b * p_ab + p_bb;
    // J = ((I - K H) P) (I - K H)^T, and K R
    const Lanes j_aa = ip_aa * i_a;
    const Lanes j_ba = ip_ba * i_a;
    const Lanes j_ab = ip_aa * i_b + ip_ab;
    const Lanes j_bb = ip_ba * i_b + ip_bb;
    const Lanes kr_a = k_a * r;
    const Lanes kr_b = k_b * r;
    Mat74 K = Mat74::Zero();
    for (int a = 0; a < 4; ++a) K(a, a) = k_a[a];
    for (int a = 0; a < 3; ++a) K(a + 4, a) = k_b[a];
    const Vec4 y = z - x.head<4>();
    const Vec7 x_new = x + K * y;
    if (!none_negative(i_a) || !no_negative_zero(k_b, kr_b, j_ba) || !finite(j_aa, j_ba, j_ab, j_bb, kr_a, kr_b, x_new)) {
        return false;
    }

    Eigen::Map<Vec4>(f.y.data()) = y;
    Eigen::Map<Mat4>(f.S.data()) = S;
    Eigen::Map<Mat4>(f.S_inv.data()) = s.matrix().asDiagonal();
    Eigen::Map<Mat74>(f.K.data()) = K;
    x = x_new;
    // J + K R K^T on the axes, +0 off them.
    const Lanes new_aa = j_aa + kr_a * k_a;
    const Lanes new_ba = j_ba + kr_b * k_a;
    const Lanes new_ab = j_ab + kr_a * k_b;
    const Lanes new_bb = j_bb + kr_b * k_b;
    P = Mat7::Zero();
    for (int a = 0; a < 4; ++a) P(a, a) = new_aa[a];
    for (int a = 0; a < 3; ++a) {
        P(a + 4, a) = new_ba[a];
        P(a, a + 4) = new_ab[a];
        P(a + 4, a + 4) = new_bb[a];
    }
    return true;
}

// to_x = x; to_P = P, as fixed-size copies while the targets have their size.
void copy_state(const KalmanFilterNew& f, Eigen::VectorXf& to_x, Eigen::MatrixXf& to_P) {
    if (to_x.size() == kDimX && to_P.rows() == kDimX && to_P.cols() == kDimX) {
        Eigen::Map<Vec7>(to_x.data()) = Eigen::Map<const Vec7>(f.x.data());
        Eigen::Map<Mat7>(to_P.data()) = Eigen::Map<const Mat7>(f.P.data());
    } else {
        to_x = f.x;
        to_P = f.P;
    }
}

void predict_fitted(KalmanFilterNew& f) {
    if (!structured_predict(f)) dense_predict(f);
    copy_state(f, f.x_prior, f.P_prior);
}

// The measured part of an update, on storage that is always 7 / 4 wide.
void apply_measurement(KalmanFilterNew& f, const Vec4& z) {
    if (!structured_update(f, z)) dense_update(f, z);
    Eigen::Map<Vec4>(f.z.data()) = z;
    copy_state(f, f.x_post, f.P_post);
}

// A log entry a caller shortened would be read past its end; like a measurement of the
// wrong size, it counts as none.
bool is_real(const Eigen::VectorXf& entry) { return entry.size() == kDimZ; }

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
    internal::fit_shapes(*this);
    predict_fitted(*this);
}

void internal::predict_box_model(KalmanFilterNew& f) {
    fit_shapes(f);
    if (f.x[6] + f.x[2] <= 0.0f) f.x[6] *= 0.0f;
    predict_fitted(f);
}

namespace {

// Steps of update() after the entry is built: z holds the entry's four values.
void measured_update(KalmanFilterNew& f, const Vec4& z, Eigen::VectorXf&& entry, std::vector<Eigen::VectorXf>* spare,
                     std::size_t limit) {
    std::vector<Eigen::VectorXf>& log = f.measurement_log;
    log.push_back(std::move(entry));
    if (!f.last_update_observed) f.unfreeze();
    f.last_update_observed = true;
    apply_measurement(f, z);

    if (log.size() > KalmanFilterNew::kMeasurementLogLimit) {
        // Keep the newest real measurement and what follows it; a re-update reads no further back.
        auto newest = log.end();
        while (newest != log.begin() && !is_real(*(newest - 1))) --newest;
        if (newest == log.begin()) return;
        const auto dropped = newest - 1;
        if (spare != nullptr) {
            const std::size_t room = std::min(limit, spare->capacity());
            for (auto it = log.begin(); it != dropped && spare->size() < room; ++it) {
                if (it->size() != 0) spare->push_back(std::move(*it));
            }
        }
        log.erase(log.begin(), dropped);
    }
}

}  // namespace

void internal::update_measured(KalmanFilterNew& f, const Eigen::Vector4f& z, std::vector<Eigen::VectorXf>* spare,
                               std::size_t limit) {
    fit_shapes(f);
    Eigen::VectorXf entry;
    if (spare != nullptr && !spare->empty()) {
        entry.swap(spare->back());
        spare->pop_back();
    }
    entry = z;
    measured_update(f, z, std::move(entry), spare, limit);
}

void internal::update_unmeasured(KalmanFilterNew& f) {
    fit_shapes(f);
    f.measurement_log.emplace_back();
    if (f.last_update_observed) f.freeze();
    f.last_update_observed = false;
    Eigen::Map<Vec4>(f.z.data()).setZero();
    copy_state(f, f.x_post, f.P_post);
    Eigen::Map<Vec4>(f.y.data()).setZero();
}

void KalmanFilterNew::update(Eigen::VectorXf z_in) {
    if (z_in.size() != kDimZ) return internal::update_unmeasured(*this);
    internal::fit_shapes(*this);
    const Vec4 zf = z_in;
    measured_update(*this, zf, std::move(z_in), nullptr, 0);
}

namespace {

// to = from for a field whose usual shape is rows x cols: a fixed-size copy where both have
// that shape (the usual case once a snapshot has been taken), Eigen's resizing copy otherwise.
// A fixed-size field cannot take another shape: a saved matrix a caller reshaped leaves it
// NaN, as restore_shapes leaves a reshaped field, rather than read past the saved storage.
template <int rows, int cols, typename To, typename From>
void copy_field(To& to, const From& from) {
    typedef Eigen::Matrix<float, rows, cols> Fixed;
    if (to.rows() == rows && to.cols() == cols && from.rows() == rows && from.cols() == cols) {
        Eigen::Map<Fixed>(to.data()) = Eigen::Map<const Fixed>(from.data());
    } else if constexpr (To::SizeAtCompileTime != Eigen::Dynamic) {
        to.setConstant(std::numeric_limits<float>::quiet_NaN());
    } else {
        to = from;
    }
}

// to = from[0..n) for logs; entries of four values are copied as such.
void copy_log(std::vector<Eigen::VectorXf>& to, const std::vector<Eigen::VectorXf>& from, std::size_t n) {
    const std::size_t kept = std::min(to.size(), n);
    for (std::size_t i = 0; i < kept; ++i) copy_field<kDimZ, 1>(to[i], from[i]);
    if (to.size() > n) {
        to.erase(to.begin() + static_cast<std::ptrdiff_t>(n), to.end());
    } else {
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(kept), from.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

}  // namespace

void KalmanFilterNew::freeze() {
    snapshot.saved = true;
    copy_field<kDimX, 1>(snapshot.x, x);
    copy_field<kDimX, kDimX>(snapshot.P, P);
    copy_field<kDimX, kDimX>(snapshot.Q, Q);
    copy_field<kDimX, kDimX>(snapshot.F, F);
    copy_field<kDimZ, kDimX>(snapshot.H, H);
    copy_field<kDimZ, kDimZ>(snapshot.R, R);
    snapshot.alpha_sq = alpha_sq;
    copy_field<kDimZ, 1>(snapshot.z, z);
    copy_field<kDimX, kDimZ>(snapshot.K, K);
    copy_field<kDimZ, 1>(snapshot.y, y);
    copy_field<kDimZ, kDimZ>(snapshot.S, S);
    copy_field<kDimZ, kDimZ>(snapshot.S_inv, S_inv);
    copy_field<kDimX, 1>(snapshot.x_prior, x_prior);
    copy_field<kDimX, kDimX>(snapshot.P_prior, P_prior);
    copy_field<kDimX, 1>(snapshot.x_post, x_post);
    copy_field<kDimX, kDimX>(snapshot.P_post, P_post);
    copy_log(snapshot.measurement_log, measurement_log, measurement_log.size());
}

void KalmanFilterNew::unfreeze() {
    if (!snapshot.saved) return;

    // The live log becomes the working copy and is replaced by the saved one below.
    measurement_log_copy.swap(measurement_log);
    copy_field<kDimX, 1>(x, snapshot.x);
    copy_field<kDimX, kDimX>(P, snapshot.P);
    copy_field<kDimX, kDimX>(Q, snapshot.Q);
    copy_field<kDimX, kDimX>(F, snapshot.F);
    copy_field<kDimZ, kDimX>(H, snapshot.H);
    copy_field<kDimZ, kDimZ>(R, snapshot.R);
    alpha_sq = snapshot.alpha_sq;
    copy_field<kDimZ, 1>(z, snapshot.z);
    copy_field<kDimX, kDimZ>(K, snapshot.K);
    copy_field<kDimZ, 1>(y, snapshot.y);
    copy_field<kDimZ, kDimZ>(S, snapshot.S);
    copy_field<kDimZ, kDimZ>(S_inv, snapshot.S_inv);
    copy_field<kDimX, 1>(x_prior, snapshot.x_prior);
    copy_field<kDimX, kDimX>(P_prior, snapshot.P_prior);
    copy_field<kDimX, 1>(x_post, snapshot.x_post);
    copy_field<kDimX, kDimX>(P_post, snapshot.P_post);
    // The saved log less its last entry (the frame that froze the filter).
    const std::vector<Eigen::VectorXf>& saved_log = snapshot.measurement_log;
    copy_log(measurement_log, saved_log, saved_log.empty() ? 0 : saved_log.size() - 1);
    internal::restore_shapes(*this);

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
