#include <tavrin/kalmanfilter.h>
#include <tavrin/KalmanBoxTracker.h>
#include "track_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using ocsort::KalmanFilterNew;

namespace {

Eigen::VectorXf meas(float cx, float cy, float s, float r) { return Eigen::Vector4f(cx, cy, s, r); }

// A filter set up the way a box track sets it up, starting from the measurement z0.
KalmanFilterNew box_filter(const Eigen::VectorXf& z0) {
    const float w = std::sqrt(z0[2] * z0[3]);
    const float h = z0[2] / w;
    Eigen::VectorXf det(5);
    det << z0[0] - w / 2, z0[1] - h / 2, z0[0] + w / 2, z0[1] + h / 2, 0.9f;
    KalmanFilterNew f = *ocsort::KalmanBoxTracker(det, 0, 3).kf;
    f.x.head<4>() = z0;
    return f;
}

// A box filter at a random place with random rates; P made dense by adding noise.
KalmanFilterNew random_box_filter(std::mt19937& rng, const Eigen::MatrixXf& noise) {
    std::uniform_real_distribution<float> u(-2, 2);
    KalmanFilterNew f = box_filter(meas(300 + 50 * u(rng), 200 + 50 * u(rng), 5000 + 1000 * u(rng), 0.4f + 0.1f * u(rng)));
    f.P = f.P + noise;
    for (int i = 4; i < 7; ++i) f.x[i] = 5 * u(rng);
    return f;
}

// Equal element for element; NaN counts as equal to NaN.
::testing::AssertionResult same(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
    const bool equal = a.rows() == b.rows() && a.cols() == b.cols() &&
                       ((a.array() == b.array()) || (a.array().isNaN() && b.array().isNaN())).all();
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n" << a << "\n  differs from\n" << b;
}

// Equal bit for bit, so -0 differs from +0; any NaN matches any NaN (which operand's NaN an
// addition of two NaNs passes on is up to the instruction, not the formula).
::testing::AssertionResult same_bits(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
    bool equal = a.rows() == b.rows() && a.cols() == b.cols();
    for (Eigen::Index i = 0; equal && i < a.size(); ++i) {
        equal = std::isnan(a(i)) ? std::isnan(b(i)) : std::memcmp(&a(i), &b(i), sizeof(float)) == 0;
    }
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::setprecision(9) << "\n" << a << "\n  differs from\n" << b;
}

::testing::AssertionResult same_log(const std::vector<Eigen::VectorXf>& a, const std::vector<Eigen::VectorXf>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " entries, expected " << b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size() || !(a[i].array() == b[i].array()).all())
            return ::testing::AssertionFailure() << "entry " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

// The virtual measurement n + 1 gap-ths of the way from box1 to box2, computed as the
// re-update is meant to: widths and heights in float, the straight line in double.
Eigen::VectorXf virtual_meas(const Eigen::VectorXf& b1, const Eigen::VectorXf& b2, int n, int gap) {
    const double w1 = std::sqrt(b1[2] * b1[3]), h1 = std::sqrt(b1[2] / b1[3]);
    const double w2 = std::sqrt(b2[2] * b2[3]), h2 = std::sqrt(b2[2] / b2[3]);
    const double t = n + 1.0;
    const double cx = b1[0] + t * ((b2[0] - static_cast<double>(b1[0])) / gap);
    const double cy = b1[1] + t * ((b2[1] - static_cast<double>(b1[1])) / gap);
    const double w = w1 + t * ((w2 - w1) / gap);
    const double h = h1 + t * ((h2 - h1) / gap);
    return meas(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(w * h), static_cast<float>(w / h));
}

// What a re-update must amount to: from the state predicted for the first missed frame,
// gap virtual updates with predicts between them, then the real measurement once more.
void replay_by_hand(KalmanFilterNew& f, const Eigen::VectorXf& b1, const Eigen::VectorXf& b2, int gap) {
    for (int n = 0; n < gap; ++n) {
        f.update(virtual_meas(b1, b2, n, gap));
        if (n != gap - 1) f.predict();
    }
    f.update(b2);
}

const Eigen::VectorXf kEmpty;

// Oracle for the filter's arithmetic: the formulas with every sum taken in index order,
// written as plain loops, and Eigen's general inverse.
Eigen::MatrixXf ordered_product(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
    Eigen::MatrixXf out(a.rows(), b.cols());
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
        for (Eigen::Index j = 0; j < b.cols(); ++j) {
            float acc = a(i, 0) * b(0, j);
            for (Eigen::Index k = 1; k < a.cols(); ++k) acc += a(i, k) * b(k, j);
            out(i, j) = acc;
        }
    }
    return out;
}

struct Expected {
    Eigen::MatrixXf x, P, S_inv, K, y;
};

Expected oracle_predict(const KalmanFilterNew& f) {
    const Eigen::MatrixXf F = f.F;
    Expected e;
    e.x = ordered_product(F, f.x);
    const Eigen::MatrixXf FPFt = ordered_product(ordered_product(F, f.P), F.transpose());
    e.P = (f.alpha_sq * FPFt.array() + f.Q.array()).matrix();
    return e;
}

Expected oracle_update(const KalmanFilterNew& f, const Eigen::VectorXf& z) {
    const Eigen::MatrixXf H = f.H, R = f.R;
    const Eigen::MatrixXf y = (z.array() - ordered_product(H, f.x).array()).matrix();
    const Eigen::MatrixXf PHT = ordered_product(f.P, H.transpose());
    const Eigen::MatrixXf S = (ordered_product(H, PHT).array() + R.array()).matrix();
    Expected e;
    e.S_inv = S.inverse();
    const Eigen::MatrixXf K = ordered_product(PHT, e.S_inv);
    e.K = K;
    e.y = y;
    e.x = (f.x.array() + ordered_product(K, y).array()).matrix();
    const Eigen::MatrixXf I_KH = (f.identity.array() - ordered_product(K, H).array()).matrix();
    const Eigen::MatrixXf joseph = ordered_product(ordered_product(I_KH, f.P), I_KH.transpose());
    const Eigen::MatrixXf noise = ordered_product(ordered_product(K, R), K.transpose());
    e.P = (joseph.array() + noise.array()).matrix();
    return e;
}

}  // namespace

TEST(KalmanFilter, DefaultFilterIsUsableAndPredictAddsQ) {
    KalmanFilterNew f;
    EXPECT_EQ(f.dim_x, 7);
    EXPECT_EQ(f.dim_z, 4);
    f.x << 1, 2, 3, 4, 5, 6, 7;
    const Eigen::VectorXf x0 = f.x;
    f.predict();
    EXPECT_TRUE(same(f.x, x0));
    EXPECT_TRUE(same(f.P, 2 * Eigen::MatrixXf::Identity(7, 7)));
    EXPECT_TRUE(same(f.x_prior, f.x));
    EXPECT_TRUE(same(f.P_prior, f.P));
}

TEST(KalmanFilter, StorageIsAlwaysSevenByFour) {
    KalmanFilterNew f(3, 2);
    EXPECT_EQ(f.dim_x, 7);
    EXPECT_EQ(f.dim_z, 4);
    EXPECT_EQ(f.x.size(), 7);
    EXPECT_EQ(f.P.rows(), 7);
    EXPECT_EQ(f.K.rows(), 7);
    EXPECT_EQ(f.K.cols(), 4);
    f.predict();
    f.update(meas(1, 2, 3, 4));
    EXPECT_TRUE(f.x.allFinite());
}

// Every predict and update, whether it may skip the exact zeros of the box track's F and H
// or not, must give the oracle's values bit for bit; non-finite values must spread as they
// do through the full products.
TEST(KalmanFilter, ArithmeticMatchesOrderedFormulas) {
    struct Case {
        const char* what;
        bool box_model;
        float bad_x4;   // planted in x[4] when not 0
        float bad_p66;  // planted in P(6, 6) when not 0
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"box model", true, 0, 0},
        {"general F and H", false, 0, 0},
        {"box model, infinite rate", true, inf, 0},
        {"box model, NaN covariance", true, 0, nan},
        {"box model, huge covariance", true, 0, 3e38f},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int trial = 0; trial < 50; ++trial) {
            Eigen::MatrixXf A(7, 7);
            for (Eigen::Index i = 0; i < A.size(); ++i) A(i) = u(rng);
            KalmanFilterNew f = random_box_filter(rng, A * A.transpose());
            f.alpha_sq = 1.0f + 0.05f * u(rng);
            if (!c.box_model) {
                for (Eigen::Index i = 0; i < f.F.size(); ++i) f.F(i) += 0.1f * u(rng);
                for (Eigen::Index i = 0; i < f.H.size(); ++i) f.H(i) += 0.1f * u(rng);
            }
            if (c.bad_x4 != 0) f.x[4] = c.bad_x4;
            if (c.bad_p66 != 0) f.P(6, 6) = c.bad_p66;

            const Expected predicted = oracle_predict(f);
            f.predict();
            ASSERT_TRUE(same(f.x, predicted.x));
            ASSERT_TRUE(same(f.P, predicted.P));

            const Eigen::VectorXf z = meas(f.x[0] + 3 * u(rng), f.x[1] + 3 * u(rng), f.x[2] + 100 * u(rng), 0.5f);
            const Expected updated = oracle_update(f, z);
            f.update(z);
            ASSERT_TRUE(same(f.S_inv, updated.S_inv));
            ASSERT_TRUE(same(f.x, updated.x));
            ASSERT_TRUE(same(f.P, updated.P));
        }
    }
}

// The shortcuts for the box model skip terms that multiply an exact zero; that is exact
// only while the factors are finite and no kept sum is -0. Every case plants values that
// break one of those conditions somewhere, at random places, and the filter must still
// give the full products' bits: -0 against +0, which NaN or infinity lands where.
TEST(KalmanFilter, ShortcutsMatchFullProductsBitForBit) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float sub = std::numeric_limits<float>::denorm_min() * 3;
    struct Case {
        const char* what;
        // Plants values in the filter before predict (before update for the update check).
        std::function<void(KalmanFilterNew&, std::mt19937&)> plant;
    };
    auto any_of = [](std::mt19937& rng, std::initializer_list<float> values) {
        return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng));
    };
    auto cell = [](std::mt19937& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Each of cx, cy, s coupled only with its own rate, r alone: P as a box track keeps it.
    auto axis_of = [](int i) { return i < 4 ? i : i - 4; };
    auto separate_axes = [&axis_of](KalmanFilterNew& f) {
        for (int j = 0; j < 7; ++j) {
            for (int i = 0; i < 7; ++i) {
                if (axis_of(i) != axis_of(j)) f.P(i, j) = 0.0f;
            }
        }
    };
    const Case cases[] = {
        {"dense non-symmetric P", [](KalmanFilterNew&, std::mt19937&) {}},
        {"signed zeros in P",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             for (int n = 0; n < 6; ++n) f.P(cell(rng, 7), cell(rng, 7)) = any_of(rng, {0.0f, -0.0f});
         }},
        {"zero rows and columns, some -0",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             const int r = cell(rng, 7);
             f.P.row(r).setZero();
             f.P.col(cell(rng, 7)).setConstant(-0.0f);
             f.P(cell(rng, 7), r) = -0.0f;
         }},
        {"negative P with zeros (products give -0)",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             f.P = -f.P.cwiseAbs();
             for (int n = 0; n < 10; ++n) f.P(cell(rng, 7), cell(rng, 7)) = 0.0f;
         }},
        {"zero P and x, zeros of both signs",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             for (Eigen::Index i = 0; i < f.P.size(); ++i) f.P(i) = any_of(rng, {0.0f, -0.0f, -0.0f});
             for (Eigen::Index i = 0; i < f.x.size(); ++i) f.x(i) = any_of(rng, {0.0f, -0.0f, -0.0f});
             f.Q.setConstant(-0.0f);
         }},
        {"a row of P -0 where H looks",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             const int r = cell(rng, 7);
             f.P.block<1, 4>(r, 0).setConstant(-0.0f);
             f.P.block<1, 3>(r, 4) = f.P.block<1, 3>(r, 4).cwiseAbs();
         }},
        {"a rate column of P zero where H looks",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             f.P.block<4, 1>(0, 4 + cell(rng, 3)).setConstant(any_of(rng, {0.0f, -0.0f}));
         }},
        {"signed zeros in x",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             for (int n = 0; n < 3; ++n) f.x[cell(rng, 7)] = any_of(rng, {0.0f, -0.0f});
         }},
        {"x all -0, P with -0 rates",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             f.x.setConstant(-0.0f);
             f.P.bottomRows<3>().setConstant(-0.0f);
             f.P(cell(rng, 4), cell(rng, 4)) = -0.0f;
         }},
        {"huge values that overflow",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             for (int n = 0; n < 2; ++n) f.P(cell(rng, 7), cell(rng, 7)) = any_of(rng, {3e38f, -3e38f, 1e20f});
             f.x[cell(rng, 7)] = any_of(rng, {3e38f, -3e38f});
         }},
        {"tiny and subnormal values",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             for (int n = 0; n < 12; ++n) f.P(cell(rng, 7), cell(rng, 7)) = any_of(rng, {sub, -sub, 1e-30f, -1e-38f});
             f.x[cell(rng, 7)] = any_of(rng, {sub, -sub});
         }},
        {"NaN and infinity in P",
         [&](KalmanFilterNew& f, std::mt19937& rng) { f.P(cell(rng, 7), cell(rng, 7)) = any_of(rng, {nan, inf, -inf}); }},
        {"NaN and infinity in x",
         [&](KalmanFilterNew& f, std::mt19937& rng) { f.x[cell(rng, 7)] = any_of(rng, {nan, inf, -inf}); }},
        {"non-diagonal R, signed zeros in R",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             f.R(cell(rng, 4), cell(rng, 4)) = any_of(rng, {0.5f, -0.0f, 0.0f, -2.0f});
             f.R(cell(rng, 4), cell(rng, 4)) = any_of(rng, {-0.0f, 0.0f});
         }},
        {"R with NaN or infinity",
         [&](KalmanFilterNew& f, std::mt19937& rng) { f.R(cell(rng, 4), cell(rng, 4)) = any_of(rng, {nan, inf}); }},
        {"singular innovation covariance",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             f.P.topLeftCorner<4, 4>().setZero();
             f.R.setZero();
             f.R(cell(rng, 4), cell(rng, 4)) = any_of(rng, {1.0f, -0.0f});
         }},
        {"-0 in the last element of P, Q's there a zero",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             f.P(6, 6) = -0.0f;
             f.Q(6, 6) = any_of(rng, {0.0f, -0.0f});
         }},
        {"Q and alpha_sq with signed zeros",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             f.Q(cell(rng, 7), cell(rng, 7)) = -0.0f;
             f.alpha_sq = any_of(rng, {0.0f, -0.0f, 1.0f, -1.0f});
         }},
        {"general F and H",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             f.F(cell(rng, 7), cell(rng, 7)) += 0.25f;
             f.H(cell(rng, 4), cell(rng, 7)) = any_of(rng, {0.5f, -0.0f});
         }},
        {"edited identity",
         [&](KalmanFilterNew& f, std::mt19937& rng) { f.identity(cell(rng, 7), cell(rng, 7)) = any_of(rng, {-0.0f, 0.5f}); }},
        {"measured elements uncorrelated (diagonal S), K terms that underflow to -0",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             const Eigen::Matrix4f diagonal = f.P.topLeftCorner<4, 4>().diagonal().asDiagonal();
             f.P.topLeftCorner<4, 4>() = diagonal;
             f.P(cell(rng, 7), cell(rng, 4)) = any_of(rng, {-sub, sub, -1e-30f});
             const int j = cell(rng, 4);
             f.P(4 + cell(rng, 3), j) = any_of(rng, {-sub, -1e-38f, -3e38f});
             // Noise that keeps a -0 in K from showing as -0 in K R: off its diagonal (with P
             // cancelling it in S), or infinite (K's column j is then zeros).
             switch (cell(rng, 3)) {
                 case 0: f.R(j, j) = inf; break;
                 case 1: f.R(j, (j + 1) % 4) = 0.5f; f.P(j, (j + 1) % 4) = -0.5f; break;
                 default: break;
             }
         }},
        {"axes apart as in a box track, at times one element coupling two of them",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             separate_axes(f);
             const int i = cell(rng, 7), j = cell(rng, 7);
             if (axis_of(i) != axis_of(j) && cell(rng, 2) == 0) f.P(i, j) = any_of(rng, {0.5f, -sub, -0.0f, 3e38f});
         }},
        {"axes apart, with the signs that decide the zeros off the axes",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             separate_axes(f);
             f.R.setIdentity();
             const int a = cell(rng, 4);
             const int b = a < 3 ? a + 4 : a;
             switch (cell(rng, 10)) {
                 case 0: f.P(a, a) = any_of(rng, {-1.0f, 0.0f, -sub}); break;
                 case 1: f.P(a, b) = any_of(rng, {-0.5f, -sub, 0.0f}); break;
                 case 2: f.R(a, a) = any_of(rng, {-0.0f, 0.0f, -1.0f, sub}); break;
                 case 3: f.R(a, a) = -0.5f * f.P(a, a); break;  // K(a, a) above one
                 case 4:  // K(b, a) underflows to -0
                     f.P(b, a) = -std::numeric_limits<float>::denorm_min();
                     f.R(a, a) = 100.0f;
                     break;
                 case 5:
                     f.R(a, a) = 0.0f;  // K R is -0 where K is negative
                     f.P(b, a) = -std::abs(f.P(b, a));
                     break;
                 case 6: f.R(a, (a + 1) % 4) = any_of(rng, {0.5f, -0.0f}); break;
                 case 7: f.P(b, b) = any_of(rng, {inf, nan, 3e38f}); break;
                 case 8: f.x[a] = -0.0f; break;
                 default: f.P(a, a) = f.P(b, a) = f.P(a, b) = 0.0f; break;
             }
         }},
        {"diagonal S with subnormal, huge, infinite, NaN, negative or zero elements",
         [&](KalmanFilterNew& f, std::mt19937& rng) {
             const Eigen::Matrix4f diagonal = f.P.topLeftCorner<4, 4>().diagonal().asDiagonal();
             f.P.topLeftCorner<4, 4>() = diagonal;
             const int j = cell(rng, 4);
             f.P(j, j) = any_of(rng, {sub, 1e-38f, 3e38f, inf, nan, -1.0f, 0.0f, -0.0f});
             f.R(j, j) = any_of(rng, {0.0f, -0.0f, sub, 1.0f});
             if (cell(rng, 3) == 0) f.P(cell(rng, 4), cell(rng, 4)) = -0.0f;
         }},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int trial = 0; trial < 300; ++trial) {
            Eigen::MatrixXf noise(7, 7);
            for (Eigen::Index i = 0; i < noise.size(); ++i) noise(i) = u(rng);
            KalmanFilterNew f = random_box_filter(rng, noise);
            c.plant(f, rng);
            const Expected predicted = oracle_predict(f);
            f.predict();
            ASSERT_TRUE(same_bits(f.x, predicted.x)) << "trial " << trial;
            ASSERT_TRUE(same_bits(f.P, predicted.P)) << "trial " << trial;

            c.plant(f, rng);
            Eigen::VectorXf z = meas(f.x[0] + 3 * u(rng), f.x[1] + 3 * u(rng), f.x[2] + 100 * u(rng), 0.5f);
            if (trial % 3 == 0) z[cell(rng, 4)] = any_of(rng, {-0.0f, 0.0f});
            const Expected updated = oracle_update(f, z);
            f.update(z);
            ASSERT_TRUE(same_bits(f.S_inv, updated.S_inv)) << "trial " << trial;
            ASSERT_TRUE(same_bits(f.K, updated.K)) << "trial " << trial;
            ASSERT_TRUE(same_bits(f.y, updated.y)) << "trial " << trial;
            ASSERT_TRUE(same_bits(f.x, updated.x)) << "trial " << trial;
            ASSERT_TRUE(same_bits(f.P, updated.P)) << "trial " << trial;
            ASSERT_TRUE(same_bits(f.x_post, f.x));
            ASSERT_TRUE(same_bits(f.P_post, f.P));
        }
    }
}

TEST(KalmanFilter, FirstMeasuredUpdateIsPlainUpdate) {
    KalmanFilterNew f = box_filter(meas(100, 50, 800, 0.5f));
    f.predict();
    const Expected plain = oracle_update(f, meas(102, 51, 820, 0.5f));
    f.update(meas(102, 51, 820, 0.5f));

    EXPECT_FALSE(f.snapshot.saved);
    EXPECT_TRUE(f.last_update_observed);
    ASSERT_EQ(f.measurement_log.size(), 1u);
    EXPECT_TRUE(f.measurement_log_copy.empty());
    EXPECT_TRUE(same(f.x, plain.x));
    EXPECT_TRUE(same(f.P, plain.P));
    EXPECT_TRUE(same(f.x_post, f.x));
    EXPECT_TRUE(same(f.P_post, f.P));
    EXPECT_TRUE(same(f.z, meas(102, 51, 820, 0.5f)));
}

TEST(KalmanFilter, MissedFramesFreezeOnceAndCoast) {
    KalmanFilterNew f = box_filter(meas(100, 50, 800, 0.5f));
    f.predict();
    f.update(meas(102, 51, 820, 0.5f));
    const Eigen::VectorXf z_real = f.z;
    f.predict();
    const Eigen::VectorXf x_pred = f.x;
    const Eigen::MatrixXf P_pred = f.P;
    f.update(kEmpty);

    EXPECT_TRUE(f.snapshot.saved);
    EXPECT_FALSE(f.last_update_observed);
    EXPECT_TRUE(same(f.snapshot.x, x_pred));
    EXPECT_TRUE(same(f.snapshot.z, z_real));
    EXPECT_TRUE(same_log(f.snapshot.measurement_log, {meas(102, 51, 820, 0.5f), kEmpty}));
    EXPECT_TRUE(same(f.x, x_pred));
    EXPECT_TRUE(same(f.P, P_pred));
    EXPECT_TRUE(same(f.x_post, x_pred));
    EXPECT_TRUE(same(f.z, Eigen::VectorXf::Zero(4)));
    EXPECT_TRUE(same(f.y, Eigen::VectorXf::Zero(4)));

    f.predict();
    f.update(kEmpty);
    EXPECT_TRUE(same(f.snapshot.x, x_pred)) << "a second missed frame must not take a new snapshot";
    EXPECT_EQ(f.snapshot.measurement_log.size(), 2u);
    EXPECT_EQ(f.measurement_log.size(), 3u);
    EXPECT_TRUE(same(f.x, f.x_prior));
}

// Measured at frames 1 and 2, missed at 3 and 4, measured at 5; missed at 6, measured at 7.
TEST(KalmanFilter, ReUpdateReplaysTheGapAlongAStraightLine) {
    const std::vector<Eigen::VectorXf> z = {
        {}, meas(100, 50, 800, 0.5f), meas(103, 52, 840, 0.52f), {}, {}, meas(115, 60, 1000, 0.55f),
        {}, meas(121, 64, 1060, 0.56f)};
    KalmanFilterNew f = box_filter(z[1]);
    KalmanFilterNew at3, at6;
    for (int frame = 1; frame <= 7; ++frame) {
        f.predict();
        if (frame == 3) at3 = f;
        if (frame == 6) at6 = f;
        f.update(z[frame]);
    }
    // After frame 7 (frame 5 is not logged: a re-update records nothing).
    EXPECT_TRUE(same_log(f.measurement_log, {z[1], z[2]}));
    EXPECT_TRUE(same_log(f.measurement_log_copy, {z[1], z[2], kEmpty, z[7]}));

    // Frames 3 to 5 again, stopping after 5, checked against the hand-driven replay.
    KalmanFilterNew g = box_filter(z[1]);
    for (int frame = 1; frame <= 5; ++frame) {
        g.predict();
        g.update(z[frame]);
    }
    EXPECT_TRUE(same_log(g.measurement_log, {z[1], z[2]}));
    EXPECT_TRUE(same_log(g.measurement_log_copy, {z[1], z[2], kEmpty, kEmpty, z[5]}));
    KalmanFilterNew ref5 = at3;
    replay_by_hand(ref5, z[2], z[5], 3);
    EXPECT_TRUE(same(g.x, ref5.x));
    EXPECT_TRUE(same(g.P, ref5.P));
    EXPECT_TRUE(virtual_meas(z[2], z[5], 2, 3).isApprox(z[5], 1e-5f)) << "the last virtual box lies on the new one";

    // Frame 7: box1 is still the frame-2 measurement, gap 2, replay from the frame-6 prediction.
    KalmanFilterNew ref7 = at6;
    replay_by_hand(ref7, z[2], z[7], 2);
    EXPECT_TRUE(same(f.x, ref7.x));
    EXPECT_TRUE(same(f.P, ref7.P));
    EXPECT_TRUE(same(f.x_post, f.x));
    EXPECT_TRUE(same(f.z, z[7]));
}

TEST(KalmanFilter, MeasurementOfWrongSizeCountsAsNone) {
    KalmanFilterNew f = box_filter(meas(100, 50, 800, 0.5f));
    f.predict();
    f.update(meas(101, 50, 800, 0.5f));
    f.predict();
    const Eigen::VectorXf x_pred = f.x;
    f.update(Eigen::VectorXf::Constant(3, 7.0f));
    EXPECT_TRUE(f.snapshot.saved);
    EXPECT_FALSE(f.last_update_observed);
    EXPECT_TRUE(same(f.x, x_pred));
    ASSERT_EQ(f.measurement_log.size(), 2u);
    EXPECT_EQ(f.measurement_log.back().size(), 0);
}

// Callers may resize any public field; the filter must neither read nor write past the
// storage it finds, and fields it reads come back at their own size.
TEST(KalmanFilter, FieldsResizedByACallerAreRestoredNotOverrun) {
    struct Case {
        const char* what;
        std::function<void(KalmanFilterNew&)> edit;
    };
    const Case cases[] = {
        {"x shortened", [](KalmanFilterNew& f) { f.x.resize(3); }},
        {"x emptied", [](KalmanFilterNew& f) { f.x.resize(0); }},
        {"P shrunk", [](KalmanFilterNew& f) { f.P.resize(2, 2); }},
        {"P reshaped", [](KalmanFilterNew& f) { f.P.resize(49, 1); }},
        {"Q emptied", [](KalmanFilterNew& f) { f.Q.resize(0, 0); }},
        {"outputs shrunk", [](KalmanFilterNew& f) {
             f.z.resize(1);
             f.K.resize(1, 1);
             f.y.resize(0, 0);
             f.S.resize(2, 2);
             f.S_inv.resize(1, 3);
         }},
        // One field at a time, some to the same number of elements, so that the shape check
        // must look at both counts of every field.
        {"z lengthened", [](KalmanFilterNew& f) { f.z.resize(7); }},
        {"K transposed", [](KalmanFilterNew& f) { f.K.resize(4, 7); }},
        {"y as a row", [](KalmanFilterNew& f) { f.y.resize(1, 4); }},
        {"S as a column", [](KalmanFilterNew& f) { f.S.resize(16, 1); }},
        {"S_inv as a row", [](KalmanFilterNew& f) { f.S_inv.resize(1, 16); }},
        {"Q reshaped", [](KalmanFilterNew& f) { f.Q.resize(1, 49); }},
        {"identity reshaped", [](KalmanFilterNew& f) { f.identity.resize(49, 1); }},
        {"identity shrunk", [](KalmanFilterNew& f) { f.identity.resize(1, 1); }},
        {"snapshot shrunk", [](KalmanFilterNew& f) {
             f.snapshot.x.resize(2);
             f.snapshot.P.resize(1, 1);
         }},
        {"log entry shortened", [](KalmanFilterNew& f) { f.measurement_log.front().resize(2); }},
    };
    const auto expect_usual_shapes = [](const KalmanFilterNew& f) {
        const std::pair<Eigen::Index, Eigen::Index> shapes[] = {
            {f.x.rows(), f.x.cols()},         {f.P.rows(), f.P.cols()},   {f.Q.rows(), f.Q.cols()},
            {f.z.rows(), f.z.cols()},         {f.K.rows(), f.K.cols()},   {f.y.rows(), f.y.cols()},
            {f.S.rows(), f.S.cols()},         {f.S_inv.rows(), f.S_inv.cols()}, {f.identity.rows(), f.identity.cols()}};
        const std::pair<Eigen::Index, Eigen::Index> usual[] = {{7, 1}, {7, 7}, {7, 7}, {4, 1}, {7, 4},
                                                               {4, 1}, {4, 4}, {4, 4}, {7, 7}};
        for (size_t i = 0; i < std::size(shapes); ++i) EXPECT_EQ(shapes[i], usual[i]) << "field " << i;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ocsort::KalmanBoxTracker track(Eigen::Vector4f(10, 20, 30, 60), 0, 3);
        KalmanFilterNew& f = *track.kf;
        f.predict();
        f.update(meas(21, 40, 800, 0.5f));
        f.predict();
        f.update(Eigen::VectorXf());  // freezes, so the snapshot is read on the next measurement
        c.edit(f);
        track.predict();
        // Before the measurement below brings back the saved fields.
        expect_usual_shapes(f);
        f.update(meas(23, 41, 820, 0.5f));
        f.predict();
        EXPECT_EQ(track.get_state().size(), 4);
        expect_usual_shapes(f);
    }
}

// freeze() and unfreeze() against plain whole-field copies: fields and log entries of any
// shape on either side, logs longer or shorter than the ones they replace. The saved log
// holds one real measurement at most, so unfreeze() has nothing to replay and the fields
// must be the snapshot's, restored to their sizes where the filter reads them.
TEST(KalmanFilter, FreezeAndUnfreezeCopyFieldsOfAnyShape) {
    using Log = std::vector<Eigen::VectorXf>;
    struct Case {
        const char* what;
        std::function<void(KalmanFilterNew&)> edit;  // applied to the filter before each call
    };
    const Case cases[] = {
        {"usual shapes", [](KalmanFilterNew&) {}},
        {"live fields reshaped", [](KalmanFilterNew& f) {
             f.x_prior.resize(3);
             f.P_post.resize(2, 9);
             f.x_post.resize(0);
             f.K.resize(4, 7);
             f.y.resize(1, 4);
         }},
        {"snapshot fields reshaped", [](KalmanFilterNew& f) {
             f.snapshot.x.resize(9);
             f.snapshot.P.setConstant(1, 49, -0.0f);
             f.snapshot.Q.resize(0, 0);
             f.snapshot.F.resize(7, 6);
             f.snapshot.R.resize(16, 1);
             f.snapshot.S_inv.resize(16, 1);
             f.snapshot.x_post.resize(2);
             f.snapshot.P_prior.setConstant(7, 7, 2.0f);
         }},
        {"live log longer, entries of other sizes", [](KalmanFilterNew& f) {
             f.measurement_log = Log(9, Eigen::VectorXf::Constant(2, 1.0f));
             f.measurement_log[3] = Eigen::VectorXf();
         }},
        {"snapshot log longer, one real entry", [](KalmanFilterNew& f) {
             f.snapshot.measurement_log = {Eigen::VectorXf(), meas(5, 6, 7, 8), Eigen::VectorXf::Constant(6, -0.0f),
                                           Eigen::VectorXf(), Eigen::VectorXf::Constant(3, 3.0f)};
         }},
        {"snapshot log of one entry", [](KalmanFilterNew& f) { f.snapshot.measurement_log = {meas(1, 2, 3, 4)}; }},
        {"empty logs", [](KalmanFilterNew& f) {
             f.measurement_log.clear();
             f.snapshot.measurement_log.clear();
         }},
    };
    // What the two calls amount to, written as whole copies.
    const auto plain_freeze = [](KalmanFilterNew& f) {
        KalmanFilterNew::Data& d = f.snapshot;
        d.saved = true;
        d.x = f.x, d.P = f.P, d.Q = f.Q, d.F = f.F, d.H = f.H, d.R = f.R, d.alpha_sq = f.alpha_sq, d.z = f.z;
        d.K = f.K, d.y = f.y, d.S = f.S, d.S_inv = f.S_inv, d.x_prior = f.x_prior, d.P_prior = f.P_prior;
        d.x_post = f.x_post, d.P_post = f.P_post, d.measurement_log = f.measurement_log;
    };
    const auto plain_unfreeze = [](KalmanFilterNew& f) {
        const KalmanFilterNew::Data& d = f.snapshot;
        f.measurement_log_copy.swap(f.measurement_log);
        f.x = d.x, f.P = d.P, f.Q = d.Q, f.alpha_sq = d.alpha_sq, f.z = d.z;
        // F, H and R are fixed-size: a saved one of another shape comes back as NaN, not read
        // past its end.
        const auto fixed = [](auto& to, const Eigen::MatrixXf& from) {
            if (from.rows() == to.rows() && from.cols() == to.cols()) {
                to = from;
            } else {
                to.setConstant(std::numeric_limits<float>::quiet_NaN());
            }
        };
        fixed(f.F, d.F);
        fixed(f.H, d.H);
        fixed(f.R, d.R);
        f.K = d.K, f.y = d.y, f.S = d.S, f.S_inv = d.S_inv, f.x_prior = d.x_prior, f.P_prior = d.P_prior;
        f.x_post = d.x_post, f.P_post = d.P_post, f.measurement_log = d.measurement_log;
        if (!f.measurement_log.empty()) f.measurement_log.pop_back();
        ocsort::internal::restore_shapes(f);
    };
    const auto same_fields = [](const KalmanFilterNew& a, const KalmanFilterNew& b) {
        EXPECT_TRUE(same_bits(a.x, b.x) && same_bits(a.P, b.P) && same_bits(a.Q, b.Q) && same_bits(a.F, b.F) &&
                    same_bits(a.H, b.H) && same_bits(a.R, b.R) && same_bits(a.z, b.z) && same_bits(a.K, b.K) &&
                    same_bits(a.y, b.y) && same_bits(a.S, b.S) && same_bits(a.S_inv, b.S_inv) &&
                    same_bits(a.x_prior, b.x_prior) && same_bits(a.P_prior, b.P_prior) &&
                    same_bits(a.x_post, b.x_post) && same_bits(a.P_post, b.P_post) && a.alpha_sq == b.alpha_sq);
        EXPECT_TRUE(same_log(a.measurement_log, b.measurement_log));
        EXPECT_TRUE(same_log(a.measurement_log_copy, b.measurement_log_copy));
        const KalmanFilterNew::Data &s = a.snapshot, &t = b.snapshot;
        EXPECT_TRUE(same_bits(s.x, t.x) && same_bits(s.P, t.P) && same_bits(s.Q, t.Q) && same_bits(s.F, t.F) &&
                    same_bits(s.H, t.H) && same_bits(s.R, t.R) && same_bits(s.z, t.z) && same_bits(s.K, t.K) &&
                    same_bits(s.y, t.y) && same_bits(s.S, t.S) && same_bits(s.S_inv, t.S_inv) &&
                    same_bits(s.x_prior, t.x_prior) && same_bits(s.P_prior, t.P_prior) &&
                    same_bits(s.x_post, t.x_post) && same_bits(s.P_post, t.P_post) && s.alpha_sq == t.alpha_sq &&
                    s.saved == t.saved);
        EXPECT_TRUE(same_log(s.measurement_log, t.measurement_log));
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Eigen::MatrixXf noise(7, 7);
        for (Eigen::Index i = 0; i < noise.size(); ++i) noise(i) = u(rng);
        KalmanFilterNew f = random_box_filter(rng, noise);
        f.update(meas(300, 200, 5000, 0.5f));
        f.predict();
        f.measurement_log.push_back(Eigen::VectorXf());
        c.edit(f);
        KalmanFilterNew plain = f;
        f.freeze();
        plain_freeze(plain);
        same_fields(f, plain);

        // Live fields moved on, the snapshot edited again, then back to the snapshot.
        f.predict();
        f.measurement_log.push_back(Eigen::VectorXf());
        c.edit(f);
        // The second freeze met fields of the usual shape; put the saved log back to one real
        // entry at most so that nothing is replayed.
        if (std::count_if(f.snapshot.measurement_log.begin(), f.snapshot.measurement_log.end(),
                          [](const Eigen::VectorXf& v) { return v.size() == 4; }) > 1) {
            f.snapshot.measurement_log.erase(f.snapshot.measurement_log.begin());
        }
        plain = f;
        f.unfreeze();
        plain_unfreeze(plain);
        same_fields(f, plain);
    }
}

// Prior and posterior copies that a caller reshaped come back as whole copies of x and P,
// after a predict, a measured update and an update without measurement alike.
TEST(KalmanFilter, ReshapedCopiesAreCopiedWhole) {
    const std::function<void(KalmanFilterNew&)> edits[] = {
        [](KalmanFilterNew& f) { f.P_prior.resize(49, 1); },
        [](KalmanFilterNew& f) { f.P_post.resize(49, 1); },
        [](KalmanFilterNew& f) {
            f.x_prior.resize(2);
            f.P_post.resize(0, 0);
        },
        [](KalmanFilterNew& f) {
            f.x_post.resize(9);
            f.P_prior.resize(7, 8);
        },
    };
    for (size_t e = 0; e < std::size(edits); ++e) {
        SCOPED_TRACE(e);
        for (bool box_model : {true, false}) {
            KalmanFilterNew f = box_filter(meas(100, 50, 800, 0.5f));
            if (!box_model) f.F(3, 3) = 0.5f;  // the general products
            KalmanFilterNew plain = f;
            for (int step = 0; step < 6; ++step) {
                edits[e](f);
                for (KalmanFilterNew* g : {&f, &plain}) {
                    g->predict();
                    ASSERT_TRUE(same_bits(g->x_prior, g->x));
                    ASSERT_TRUE(same_bits(g->P_prior, g->P));
                }
                edits[e](f);
                for (KalmanFilterNew* g : {&f, &plain}) {
                    g->update(step == 3 ? kEmpty : meas(100.0f + step, 50, 800, 0.5f));
                    ASSERT_TRUE(same_bits(g->x_post, g->x));
                    ASSERT_TRUE(same_bits(g->P_post, g->P));
                }
                ASSERT_TRUE(same_bits(f.x, plain.x));
                ASSERT_TRUE(same_bits(f.P, plain.P));
            }
        }
    }
}

// The box track's fixed-size update entry against the public update on the same filter:
// every field and every log the same after each step, over gaps that freeze and re-update
// and logs that pass the bound; the spare vectors feed new entries, take dropped ones up to
// the limit, and the container never grows.
TEST(KalmanFilter, FixedSizeUpdateEntryMatchesPublicUpdate) {
    struct Case {
        const char* what;
        size_t capacity, limit, start;  // spare container: reserved, limit, vectors in it
        Eigen::Index start_size;        // size of the vectors it starts with
    };
    const Case cases[] = {
        {"no spares", 0, 0, 0, 4},
        {"spares of the entries' size", 64, 64, 8, 4},
        {"spares of other sizes", 64, 64, 8, 9},
        {"empty spares", 64, 64, 8, 0},
        {"limit below capacity", 64, 5, 0, 4},
        {"capacity below limit", 3, 64, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> roll(0, 9);
        KalmanFilterNew pub = box_filter(meas(100, 50, 800, 0.5f));
        KalmanFilterNew fixed = pub;
        std::vector<Eigen::VectorXf> spare;
        spare.reserve(c.capacity);
        for (size_t i = 0; i < c.start; ++i) spare.push_back(Eigen::VectorXf::Constant(c.start_size, 7.0f));
        const size_t capacity = spare.capacity();
        for (int frame = 1; frame <= 400; ++frame) {
            const bool missed = roll(rng) < (frame % 50 < 20 ? 2 : 6);
            const Eigen::Vector4f z(100.0f + frame, 50.0f - frame * 0.5f, 800.0f + frame, 0.5f);
            for (KalmanFilterNew* g : {&pub, &fixed}) {
                g->predict();
                if (missed) {
                    g->update(kEmpty);
                } else if (g == &pub) {
                    g->update(Eigen::VectorXf(z));
                } else {
                    ocsort::internal::update_measured(*g, z, c.capacity ? &spare : nullptr, c.limit);
                }
            }
            ASSERT_LE(spare.size(), std::max(c.limit, c.start)) << "frame " << frame;
            ASSERT_EQ(spare.capacity(), capacity);
            for (const auto& [a, b] : {std::pair(&pub.x, &fixed.x), std::pair(&pub.z, &fixed.z),
                                       std::pair(&pub.x_post, &fixed.x_post), std::pair(&pub.x_prior, &fixed.x_prior)}) {
                ASSERT_TRUE(same_bits(*a, *b)) << "frame " << frame;
            }
            for (const auto& [a, b] : {std::pair(&pub.P, &fixed.P), std::pair(&pub.K, &fixed.K), std::pair(&pub.y, &fixed.y),
                                       std::pair(&pub.S, &fixed.S), std::pair(&pub.S_inv, &fixed.S_inv),
                                       std::pair(&pub.P_post, &fixed.P_post), std::pair(&pub.P_prior, &fixed.P_prior)}) {
                ASSERT_TRUE(same_bits(*a, *b)) << "frame " << frame;
            }
            ASSERT_EQ(pub.last_update_observed, fixed.last_update_observed);
            ASSERT_TRUE(same_log(pub.measurement_log, fixed.measurement_log)) << "frame " << frame;
            ASSERT_TRUE(same_log(pub.measurement_log_copy, fixed.measurement_log_copy)) << "frame " << frame;
            ASSERT_TRUE(same_log(pub.snapshot.measurement_log, fixed.snapshot.measurement_log)) << "frame " << frame;
            ASSERT_TRUE(same_bits(pub.snapshot.P, fixed.snapshot.P)) << "frame " << frame;
        }
    }
}

TEST(KalmanFilter, LogKeepsEveryEntryUpToTheLimit) {
    KalmanFilterNew f = box_filter(meas(100, 50, 800, 0.5f));
    std::vector<Eigen::VectorXf> expected;
    for (size_t i = 0; i < KalmanFilterNew::kMeasurementLogLimit; ++i) {
        expected.push_back(meas(100.0f + i, 50, 800, 0.5f));
        f.predict();
        f.update(expected.back());
    }
    EXPECT_TRUE(same_log(f.measurement_log, expected));
}

// A log that never lost an entry must re-update exactly like the bounded one, for gaps
// shorter and longer than the bound.
TEST(KalmanFilter, BoundedLogReUpdatesLikeAnUnboundedOne) {
    for (int gap : {1, 3, static_cast<int>(KalmanFilterNew::kMeasurementLogLimit) * 3}) {
        SCOPED_TRACE(gap);
        KalmanFilterNew f = box_filter(meas(100, 50, 800, 0.5f));
        for (int frame = 1; frame <= 1000; ++frame) {
            f.predict();
            f.update(frame % 7 == 0 ? kEmpty : meas(100.0f + frame * 0.5f, 50.0f + frame * 0.25f, 800, 0.5f));
            // Missed frames add to the log until the next measurement: one at most here.
            ASSERT_LE(f.measurement_log.size(), KalmanFilterNew::kMeasurementLogLimit + 1);
        }
        KalmanFilterNew unbounded = f;
        std::vector<Eigen::VectorXf> older;
        for (int i = 0; i < 5000; ++i) older.push_back(i % 3 ? meas(-5.0f * i, 1, 2, 3) : kEmpty);
        unbounded.measurement_log.insert(unbounded.measurement_log.begin(), older.begin(), older.end());

        const Eigen::VectorXf last_real = f.measurement_log.back();
        KalmanFilterNew by_hand;
        for (KalmanFilterNew* g : {&f, &unbounded}) {
            for (int i = 0; i < gap; ++i) {
                g->predict();
                if (i == 0 && g == &f) by_hand = f;
                g->update(kEmpty);
            }
            g->predict();
            g->update(meas(700, 300, 900, 0.6f));
        }
        replay_by_hand(by_hand, last_real, meas(700, 300, 900, 0.6f), gap + 1);
        EXPECT_TRUE(same(f.x, by_hand.x));
        EXPECT_TRUE(same(f.x, unbounded.x));
        EXPECT_TRUE(same(f.P, unbounded.P));
        for (KalmanFilterNew* g : {&f, &unbounded}) {
            g->predict();
            g->update(meas(701, 301, 905, 0.6f));
        }
        EXPECT_TRUE(same(f.x, unbounded.x));
        EXPECT_TRUE(same(f.P, unbounded.P));
        EXPECT_LE(f.snapshot.measurement_log.size(), KalmanFilterNew::kMeasurementLogLimit + 1);
    }
}
