/*
 * Tests the tracker's geometry helpers on exact numbers. A corner box becomes centre, area and
 * width-over-height, and a state becomes a corner box again; degenerate boxes keep their signs or
 * turn into NaN rather than failing. speed_direction and trunc_to_int are checked on small cases.
 * k_previous_obs is checked first on fixed windows, then against a plain scan over pseudo-random
 * maps whose keys and ages reach the ends of the int range.
 */
#include <tavrin/Utilities.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iterator>
#include <map>
#include <vector>

using namespace ocsort;

namespace {

// Builds a VectorXf from a braced list, so each case fits on one line.
Eigen::VectorXf vec(std::initializer_list<float> v) {
    Eigen::VectorXf out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (float f : v) out[i++] = f;
    return out;
}

}  // namespace

TEST(ConvertBboxToZ, OrdinaryBox) {
    const Eigen::VectorXf z = convert_bbox_to_z(vec({10, 20, 30, 60}));
    ASSERT_EQ(z.size(), 4);
    EXPECT_EQ(z[0], 20.0f);
    EXPECT_EQ(z[1], 40.0f);
    EXPECT_EQ(z[2], 800.0f);
    // For box (10, 20, 30, 60): width 20 and height 40 give centre (20, 40) and area 800. The
    // ratio 20 / (40 + 1e-6) is worked in double and then cast, and must match the library bit for
    // bit.
    EXPECT_EQ(z[3], static_cast<float>(20.0 / (40.0 + 1e-6)));
}

// Nothing is clamped. Zero height leaves only the 1e-6 in the divisor, swapped corners give a
// negative area, and a fifth value such as a score is ignored.
TEST(ConvertBboxToZ, DegenerateBoxesKeepTheirSigns) {
    struct Case {
        const char* what;
        Eigen::VectorXf box;
        float cx, cy, s, r;
    };
    const Case cases[] = {
        {"zero height", vec({10, 20, 30, 20}), 20, 20, 0, static_cast<float>(20.0 / 1e-6)},
        {"negative width", vec({30, 20, 10, 60}), 20, 40, -800, static_cast<float>(-20.0 / (40.0 + 1e-6))},
        {"negative height", vec({10, 60, 30, 20}), 20, 40, -800, static_cast<float>(20.0 / (-40.0 + 1e-6))},
        {"score ignored", vec({10, 20, 30, 60, 0.7f}), 20, 40, 800, static_cast<float>(20.0 / (40.0 + 1e-6))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Eigen::VectorXf z = convert_bbox_to_z(c.box);
        EXPECT_EQ(z[0], c.cx);
        EXPECT_EQ(z[1], c.cy);
        EXPECT_EQ(z[2], c.s);
        EXPECT_EQ(z[3], c.r);
    }
}

// The round trip only has to agree within a relative tolerance of 1e-5, because the square root
// and division round. The cases include fractional and negative coordinates.
TEST(ConvertXToBbox, RoundTripOfOrdinaryBoxes) {
    const Eigen::VectorXf boxes[] = {vec({10, 20, 30, 60}), vec({0.5f, 0.25f, 1.5f, 3}),
                                     vec({1200, 700, 1900, 1070}), vec({-50, -40, -10, 30})};
    for (const Eigen::VectorXf& b : boxes) {
        SCOPED_TRACE(b.transpose());
        const Eigen::VectorXf back = convert_x_to_bbox(convert_bbox_to_z(b));
        ASSERT_EQ(back.size(), 4);
        EXPECT_TRUE(back.isApprox(b, 1e-5f)) << back.transpose();
    }
}

TEST(ConvertXToBbox, HeightComesFromAreaOverWidth) {
    // s = 800, r = 0.5: w = 20, h = 40, centred on (20, 40); the rates are not read.
    const Eigen::VectorXf b = convert_x_to_bbox(vec({20, 40, 800, 0.5f, 9, 9, 9}));
    EXPECT_EQ(b, vec({10, 20, 30, 60}));
}

// With r = -0.5, area times r is negative, so its square root and all four corners are NaN. With
// area 0 the width is 0, so both x corners sit on the centre x of 20, while height 0/0 makes both
// y corners NaN.
TEST(ConvertXToBbox, DegenerateStatesGiveNaN) {
    const Eigen::VectorXf negative = convert_x_to_bbox(vec({20, 40, 800, -0.5f}));
    EXPECT_TRUE(negative.array().isNaN().all());
    const Eigen::VectorXf zero_area = convert_x_to_bbox(vec({20, 40, 0, 0.5f}));
    EXPECT_EQ(zero_area[0], 20.0f);
    EXPECT_EQ(zero_area[2], 20.0f);
    EXPECT_TRUE(std::isnan(zero_area[1]));
    EXPECT_TRUE(std::isnan(zero_area[3]));
}

// The first pair has the same centre (5, 5) and gives (0, 0), not NaN. The second moves the centre
// from (5, 5) to (8, 9): dy 4 and dx 3 over length 5 give (0.8, 0.6), dy first.
TEST(SpeedDirection, UnitVectorDyFirst) {
    EXPECT_EQ(speed_direction(vec({0, 0, 10, 10}), vec({2, 2, 8, 8})), vec({0, 0}));
    const Eigen::VectorXf d = speed_direction(vec({0, 0, 10, 10}), vec({3, 4, 13, 14}));
    EXPECT_NEAR(d[0], 0.8f, 1e-6f);
    EXPECT_NEAR(d[1], 0.6f, 1e-6f);
}

TEST(Geometry, TooShortVectorsGiveNaNInsteadOfReadingPastTheEnd) {
    EXPECT_TRUE(convert_bbox_to_z(vec({1, 2, 3})).array().isNaN().all());
    EXPECT_TRUE(convert_x_to_bbox(vec({1, 2})).array().isNaN().all());
    EXPECT_TRUE(speed_direction(vec({1, 2, 3, 4}), Eigen::VectorXf()).array().isNaN().all());
}

// An empty map gives five -1 values whatever the window size.
TEST(KPreviousObs, EmptyMapGivesNoObservation) {
    for (int k : {-1, 0, 3}) EXPECT_EQ(k_previous_obs({}, 6, k), Eigen::VectorXf::Constant(5, -1.0f));
}

// The window holds keys cur_age - k up to cur_age - 1. The oldest key present in it is returned;
// if the window has no key, or k <= 0, the newest key overall is returned.
TEST(KPreviousObs, WindowRules) {
    std::map<int, Eigen::VectorXf> obs;
    obs[3] = vec({3, 3, 3, 3, 0.3f});
    obs[5] = vec({5, 5, 5, 5, 0.5f});
    struct Case {
        int cur_age, k, expected_key;
    };
    const Case cases[] = {
        {6, 3, 3},         // keys 3, 4, 5: the oldest present wins
        {6, 2, 5},         // keys 4, 5
        {6, 1, 5},         // key 5
        {5, 1, 5},         // key 4 missing: newest overall
        {10, 3, 5},        // keys 7..9 missing: newest overall
        {6, 0, 5},         // no window
        {6, -4, 5},        // no window
        {4, 3, 3},         // keys 1..3
        {6, INT_MAX, 3},   // a huge window is one search, not billions of look-ups
        {INT_MIN, INT_MAX, 5},  // window below every key
        {INT_MAX, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cur_age " << c.cur_age << " k " << c.k);
        EXPECT_EQ(k_previous_obs(obs, c.cur_age, c.k), obs[c.expected_key]);
    }
}

// The window search walks back from the newest key before it falls back to a tree search;
// checked here against a plain scan of every key over maps that make it walk, stop early or
// fall back: keys past cur_age, gaps wider than the window, dense windows, extreme keys.
TEST(KPreviousObs, MatchesPlainScanOnRandomAndExtremeMaps) {
    // The reference computes cur_age - k in long long, so cases such as INT_MIN - INT_MAX cannot
    // overflow.
    const auto plain = [](const std::map<int, Eigen::VectorXf>& obs, int cur_age, int k) -> Eigen::VectorXf {
        if (obs.empty()) return Eigen::VectorXf::Constant(5, -1.0f);
        const long long first = static_cast<long long>(cur_age) - k;
        if (k > 0)
            for (const auto& [key, value] : obs)
                if (key >= first && key < cur_age) return value;
        return obs.rbegin()->second;
    };
    // A fixed-seed linear congruential generator, so every run builds the same maps; it drops the
    // lowest 8 bits before taking the remainder.
    unsigned state = 12345u;
    const auto next = [&state](int n) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<unsigned>(n));
    };
    const int ks[] = {-3, 0, 1, 2, 3, 7, 8, 9, 10, 30, 300, INT_MAX};
    const int ages[] = {0, 1, 5, 40, 100, INT_MIN, INT_MAX};
    for (int trial = 0; trial < 400; ++trial) {
        std::map<int, Eigen::VectorXf> obs;
        const int n = next(40);
        // trial % 4 puts the keys at INT_MIN, just below INT_MAX, or near -20 (for both 2 and 3).
        // trial % 3 spaces them 1, 3 or 100 apart. Keys outside int are skipped, and repeated keys
        // overwrite, so a map can hold fewer than n entries.
        const int base = trial % 4 == 0 ? INT_MIN : trial % 4 == 1 ? INT_MAX - 60 : -20;
        const int spread = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 3 : 100;
        for (int i = 0; i < n; ++i) {
            const long long key = static_cast<long long>(base) + static_cast<long long>(next(60)) * spread;
            if (key < INT_MIN || key > INT_MAX) continue;
            const float v = static_cast<float>(i);
            obs[static_cast<int>(key)] = vec({v, v + 1, v + 2, v + 3, v / 10});
        }
        // Besides the fixed ages, each key, key + 1, key + 2 and key + 9 become ages, so windows
        // end exactly at or just past existing keys. Ages above INT_MAX are dropped.
        std::vector<int> cur_ages(std::begin(ages), std::end(ages));
        for (const auto& [key, value] : obs) {
            for (const long long a : {static_cast<long long>(key), key + 1LL, key + 2LL, key + 9LL})
                if (a <= INT_MAX) cur_ages.push_back(static_cast<int>(a));
        }
        for (const int cur_age : cur_ages) {
            for (const int k : ks) {
                SCOPED_TRACE(::testing::Message() << "trial " << trial << " cur_age " << cur_age << " k " << k);
                ASSERT_EQ(k_previous_obs(obs, cur_age, k), plain(obs, cur_age, k));
            }
        }
    }
}

// Truncates toward zero, so -0.9 gives 0. NaN and values outside the int range give INT_MIN.
TEST(TruncToInt, OutsideValuesGiveIntMin) {
    EXPECT_EQ(trunc_to_int(-0.9f), 0);
    EXPECT_EQ(trunc_to_int(-1.0f), -1);
    EXPECT_EQ(trunc_to_int(2.9f), 2);
    EXPECT_EQ(trunc_to_int(std::nanf("")), INT_MIN);
    EXPECT_EQ(trunc_to_int(3e9f), INT_MIN);
    EXPECT_EQ(trunc_to_int(-3e9), INT_MIN);
}
