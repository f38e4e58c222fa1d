/*
 * Tests for a single track that keeps a Kalman filter over a box given as centre, area and aspect
 * ratio, plus the raw observations it was fed. Each test builds tracks and drives them frame by
 * frame, always one predict() followed by update() with a detection or with nullptr for a miss,
 * then compares the public fields with values worked out by hand. predict() advances age and the
 * miss counters; update() stores the observation under the current age, sets the direction
 * velocity from an earlier observation, and feeds the filter. Copies of a track share one filter
 * through a shared_ptr. The internal predict_box/update_box paths, which recycle storage from a
 * Spares pool, are checked against the plain methods field by field.
 */
#include <tavrin/KalmanBoxTracker.h>
#include <tavrin/Utilities.h>
#include "track_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

using ocsort::KalmanBoxTracker;
using ocsort::KalmanFilterNew;
using Obs = Eigen::Matrix<float, 5, 1>;

namespace {

// Five-element detection: corners x1, y1, x2, y2 and a score, which defaults to 0.9.
Obs obs(float x1, float y1, float x2, float y2, float score = 0.9f) {
    Obs o;
    o << x1, y1, x2, y2, score;
    return o;
}

// A box whose centre moves along a curve, so that every pair of ages has its own direction.
Obs box_at(int age) { return obs(10.0f * age, 3.0f * age * age, 10.0f * age + 40, 3.0f * age * age + 80); }

// Class 1, with delta_t as the look-back window for the direction, which defaults to 3.
KalmanBoxTracker new_track(const Obs& o, int delta_t = 3) {
    return KalmanBoxTracker(Eigen::VectorXf(o), 1, delta_t);
}

// Transposed to a row so it compares directly with the track's velocity, which is a RowVectorXf.
Eigen::RowVectorXf direction(const Obs& from, const Obs& to) {
    return ocsort::speed_direction(Eigen::VectorXf(from), Eigen::VectorXf(to)).transpose();
}

}  // namespace

// The id counter is static, so it is reset here to make ids follow construction order: a gets 0, b
// gets 1, and the counter ends at 2.
TEST(KalmanBoxTracker, ConstructionSetsUpFilterAndFields) {
    KalmanBoxTracker::count = 0;
    const KalmanBoxTracker a(Eigen::VectorXf(obs(10, 20, 30, 60, 0.7f)), 2, 3);
    const KalmanBoxTracker b(Eigen::VectorXf(obs(0, 0, 5, 5)), 7, 1);
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(b.id, 1);
    EXPECT_EQ(KalmanBoxTracker::count, 2);

    EXPECT_EQ(a.conf, 0.7f);
    EXPECT_EQ(a.cls, 2);
    EXPECT_EQ(a.delta_t, 3);
    EXPECT_EQ(a.last_observation, Eigen::RowVectorXf::Constant(5, -1));
    EXPECT_EQ(a.velocity, Eigen::RowVectorXf::Zero(2));
    EXPECT_TRUE(a.observations.empty() && a.observation_log.empty() && a.history.empty());
    const KalmanFilterNew& f = *a.kf;
    EXPECT_TRUE(f.measurement_log.empty());
    Eigen::VectorXf x(7);
    // Box (10, 20, 30, 60) has width 20 and height 40, so its centre is (20, 40), its area is 800
    // and its ratio is 20 / 40, with 1e-6 added to the denominator. All three rates start at zero.
    x << 20, 40, 800, static_cast<float>(20.0 / (40.0 + 1e-6)), 0, 0, 0;
    EXPECT_EQ(f.x, x);
    Eigen::Matrix<float, 7, 7> F = Eigen::Matrix<float, 7, 7>::Identity();
    // Constant velocity model: centre x, centre y and area each add their own rate per predict,
    // while the aspect ratio has no rate.
    F(0, 4) = F(1, 5) = F(2, 6) = 1;
    EXPECT_EQ(f.F, F);
    // The measurement is the first four state entries and never the rates.
    EXPECT_EQ(f.H, (Eigen::Matrix<float, 4, 7>() << Eigen::Matrix4f::Identity(), Eigen::Matrix<float, 4, 3>::Zero()).finished());
    EXPECT_EQ(f.R, Eigen::Vector4f(1, 1, 10, 10).asDiagonal().toDenseMatrix());
    Eigen::VectorXf p(7), q(7);
    // P is large on the three unobserved rates; Q's last entry is built as a float product so it
    // rounds exactly as the float arithmetic under test does.
    p << 10, 10, 10, 10, 10000, 10000, 10000;
    q << 1, 1, 1, 1, 0.01f, 0.01f, static_cast<float>(0.01) * 0.01f;
    EXPECT_EQ(f.P, Eigen::MatrixXf(p.asDiagonal()));
    EXPECT_EQ(f.Q, Eigen::MatrixXf(q.asDiagonal()));
}

// A two-element detection has no entries for x2, y2 or the score, and the test pins that conf and
// the area both come out as NaN.
TEST(KalmanBoxTracker, ShortDetectionReadsMissingElementsAsNaN) {
    const KalmanBoxTracker t(Eigen::VectorXf::Constant(2, 1.0f), 0, 3);
    EXPECT_TRUE(std::isnan(t.conf));
    EXPECT_TRUE(std::isnan(t.kf->x[2]));
}

// predict() returns the same state as get_state(), as a row, and appends it to history; an
// observed update() then clears history.
TEST(KalmanBoxTracker, CountersAcrossPredictsAndUpdates) {
    KalmanBoxTracker t = new_track(box_at(0));
    const Eigen::RowVectorXf predicted = t.predict();
    EXPECT_EQ(predicted, t.get_state().transpose());
    EXPECT_EQ(t.history.size(), 1u);
    const Obs o = box_at(1);
    t.update(&o, 4);
    EXPECT_EQ(t.cls, 4);
    EXPECT_EQ(t.conf, 0.9f);
    EXPECT_EQ(t.hits, 1);
    EXPECT_EQ(t.hit_streak, 1);
    EXPECT_EQ(t.time_since_update, 0);
    EXPECT_TRUE(t.history.empty());
    // The observation is stored under age 1, the age that the single predict produced.
    EXPECT_EQ(t.observations.at(1), Eigen::VectorXf(o));

    t.predict();  // first predict after an update keeps the streak
    EXPECT_EQ(t.hit_streak, 1);
    const KalmanBoxTracker before = t;
    // A miss leaves class, confidence, hits, last observation and velocity untouched, but still
    // appends an empty measurement to the filter's log.
    t.update(nullptr, 9);
    EXPECT_EQ(t.cls, 4);
    EXPECT_EQ(t.conf, before.conf);
    EXPECT_EQ(t.hits, 1);
    EXPECT_EQ(t.last_observation, before.last_observation);
    EXPECT_EQ(t.velocity, before.velocity);
    EXPECT_EQ(t.observations.size(), 1u);
    EXPECT_EQ(t.kf->measurement_log.back().size(), 0);

    t.predict();  // the second one ends it
    EXPECT_EQ(t.hit_streak, 0);
    EXPECT_EQ(t.time_since_update, 2);
    // One predict before the update and two after it give age 3.
    EXPECT_EQ(t.age, 3);
    EXPECT_EQ(t.history.size(), 2u);
}

// A track of an endless stream: its counters stop at the largest int instead of wrapping.
TEST(KalmanBoxTracker, CountersStopAtTheLargestInt) {
    KalmanBoxTracker t = new_track(box_at(0));
    // Each counter sits one below INT_MAX, so the first predict or update reaches the limit and
    // every later one must hold it there.
    t.age = INT_MAX - 1;
    t.hits = INT_MAX - 1;
    t.hit_streak = INT_MAX - 1;
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        t.predict();
        EXPECT_EQ(t.age, INT_MAX);
        const Obs o = box_at(frame);
        t.update(&o, 1);
        EXPECT_EQ(t.hits, INT_MAX);
        EXPECT_EQ(t.hit_streak, INT_MAX);
        EXPECT_EQ(t.time_since_update, 0);
        // Every update of a stopped age lands on the one key, which keeps the newest.
        EXPECT_EQ(t.observations.rbegin()->first, INT_MAX);
        EXPECT_EQ(t.observations.rbegin()->second, Eigen::VectorXf(o));
    }
    // Two further missed frames test that time_since_update also saturates, while the missed
    // frames drop hit_streak to 0.
    t.time_since_update = INT_MAX - 1;
    for (int frame = 0; frame < 2; ++frame) {
        t.predict();
        t.update(nullptr, 0);
        EXPECT_EQ(t.time_since_update, INT_MAX);
        EXPECT_EQ(t.hit_streak, 0);
    }
}

// Both updates follow one predict, so both fall under age 1: the map keeps only b, while
// observation_log records both.
TEST(KalmanBoxTracker, TwoUpdatesUnderOneAgeShareItsKey) {
    KalmanBoxTracker t = new_track(box_at(0));
    t.predict();
    const Obs a = box_at(1), b = box_at(2);
    t.update(&a, 1);
    t.update(&b, 1);
    ASSERT_EQ(t.observations.size(), 1u);
    EXPECT_EQ(t.observations.at(1), Eigen::VectorXf(b));
    EXPECT_EQ(t.observation_log.size(), 2u);
}

// The direction needs a previous observation: none at the first update, and a
// last_observation whose sum truncates below zero counts as none.
TEST(KalmanBoxTracker, VelocityFromTheSecondObservedUpdate) {
    // Every first observation is passed both to the constructor and to the first update, so the
    // second update is the first one with a previous observation.
    struct Case {
        const char* what;
        Obs first;
        bool sets_velocity;
    };
    // The sums include the score: 10 + 20 + 30 + 60 + 0.9 is positive; -0.5 + 0 + 0.2 + 0.2 + 0.05
    // = -0.05 truncates to 0; -2 + 0 + 0.5 + 0.25 + 0.25 = -1 exactly.
    const Case cases[] = {
        {"ordinary box", obs(10, 20, 30, 60), true},
        {"sum between -1 and 0", obs(-0.5f, 0, 0.2f, 0.2f, 0.05f), true},
        {"sum exactly -1", obs(-2, 0, 0.5f, 0.25f, 0.25f), false},
        {"far into negative coordinates", obs(-900, -900, -860, -820), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KalmanBoxTracker t = new_track(c.first);
        t.predict();
        t.update(&c.first, 1);
        // The first observed update has nothing before it, so velocity stays at its zero start.
        EXPECT_EQ(t.velocity, Eigen::RowVectorXf::Zero(2));
        t.predict();
        // The second box shifts every corner by (3, 4), which gives a nonzero direction whenever
        // the step runs.
        const Obs second = obs(c.first[0] + 3, c.first[1] + 4, c.first[2] + 3, c.first[3] + 4);
        t.update(&second, 1);
        if (c.sets_velocity) {
            EXPECT_EQ(t.velocity, direction(c.first, second));
        } else {
            EXPECT_EQ(t.velocity, Eigen::RowVectorXf::Zero(2));
        }
    }
}

TEST(KalmanBoxTracker, DirectionLooksBackToTheOldestObservationInTheWindow) {
    struct Case {
        const char* what;
        int delta_t;
        std::vector<int> observed_ages;  // before the update at age 5
        int expected_from_age;
    };
    // At age 5 with delta_t 3 the keys tried are 2, 3 and 4, oldest first. A window of 10 reaches
    // keys -5 to 4, so the oldest present key, 2, wins. With only age 1 observed, none of 2 to 4
    // exists and last_observation is used. A window of 0 or less tries no key at all.
    const Case cases[] = {
        {"keys 2, 3, 4 tried, 2 wins", 3, {1, 2, 3, 4}, 2},
        {"window of one", 1, {1, 2, 3, 4}, 4},
        {"window reaches past the oldest", 10, {2, 4}, 2},
        {"nothing in the window: last observation", 3, {1}, 1},
        {"no window: last observation", 0, {1, 3}, 3},
        {"negative window: last observation", -2, {1, 3}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KalmanBoxTracker t = new_track(box_at(0), c.delta_t);
        // Unobserved ages still predict and call update(nullptr), so age keeps advancing while the
        // map gets no key for that age.
        for (int age = 1; age <= 4; ++age) {
            t.predict();
            const Obs o = box_at(age);
            const bool observed = std::find(c.observed_ages.begin(), c.observed_ages.end(), age) != c.observed_ages.end();
            t.update(observed ? &o : nullptr, 1);
        }
        t.predict();
        const Obs now = box_at(5);
        t.update(&now, 1);
        EXPECT_EQ(t.velocity, direction(box_at(c.expected_from_age), now));
    }
}

// Every frame is observed, so each update trims and stores.
TEST(KalmanBoxTracker, ObservationsKeepAtMost301Entries) {
    KalmanBoxTracker t = new_track(box_at(0));
    for (int age = 1; age <= 400; ++age) {
        t.predict();
        const Obs o = obs(age, age, age + 30.0f, age + 60.0f);
        t.update(&o, 1);
    }
    // The oldest entry is dropped only when the map already exceeds the limit before storing, so a
    // full map settles at 301 keys; after 400 updates these are 100 to 400.
    EXPECT_EQ(t.observations.size(), 301u);
    EXPECT_EQ(t.observations.begin()->first, 100);
    EXPECT_EQ(t.observations.rbegin()->first, 400);
    // A second observation under the same age: the oldest still goes, the newest is replaced.
    const Obs again = obs(7, 7, 40, 70);
    // No predict came first, so age is still 400: the map is trimmed from 301 to 300 keys and key
    // 400 is overwritten, which leaves 300.
    t.update(&again, 1);
    EXPECT_EQ(t.observations.size(), 300u);
    EXPECT_EQ(t.observations.begin()->first, 101);
    EXPECT_EQ(t.observations.at(400), Eigen::VectorXf(again));

    // Without the direction step there is no trimming either.
    KalmanBoxTracker far = new_track(obs(-900, -900, -860, -820));
    for (int age = 1; age <= 320; ++age) {
        far.predict();
        const Obs o = obs(-900, -900, -860, -820);
        far.update(&o, 1);
    }
    EXPECT_EQ(far.observations.size(), 320u);
}

TEST(KalmanBoxTracker, AreaRateGuardInPredict) {
    struct Case {
        float rate;
        float expected_area;
        float expected_rate;
    };
    const Case cases[] = {
        {-400, 400, -400},   // halves the area: allowed
        {-800, 800, 0},      // would reach zero: rate dropped for this predict
        {-5000, 800, 0},     // would go negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        KalmanBoxTracker t = new_track(obs(10, 20, 30, 60));  // area 800
        // Index 6 is the area rate, written straight into the state so that a single predict shows
        // how it is guarded.
        t.kf->x[6] = c.rate;
        t.predict();
        EXPECT_EQ(t.kf->x[2], c.expected_area);
        EXPECT_EQ(t.kf->x[6], c.expected_rate);
    }
}

TEST(KalmanBoxTracker, CopiesDriveTheSameFilter) {
    // The weak_ptr watches the shared filter without owning it, so it can tell when the last track
    // copy lets the filter go.
    std::weak_ptr<KalmanFilterNew> filter;
    {
        KalmanBoxTracker original = new_track(box_at(0));
        filter = original.kf;
        std::vector<KalmanBoxTracker> list;
        list.push_back(original);
        list.reserve(16);  // moves the element
        // Predicting the copy in the vector moves the shared filter state, so the original sees
        // the same box, but age is kept separately in each copy: 1 against 0.
        list[0].predict();
        EXPECT_EQ(original.kf, list[0].kf);
        EXPECT_EQ(original.get_state(), list[0].get_state());
        EXPECT_EQ(original.age, 0);
        EXPECT_EQ(list[0].age, 1);
        KalmanBoxTracker survivor = list[0];
        list.clear();
        EXPECT_FALSE(filter.expired());
        // After the assignment, original and survivor both hold the filter, so it has two owners;
        // when the scope closes both are gone and the filter expires.
        original = survivor;
        EXPECT_EQ(filter.use_count(), 2);
    }
    EXPECT_TRUE(filter.expired());
}

// Logs stay bounded on a very long observed life, and what was dropped never mattered:
// a twin whose filter log holds a long made-up past re-updates to the same state.
TEST(KalmanBoxTracker, MillionObservedFramesKeepBoundedLogs) {
    KalmanBoxTracker t = new_track(obs(0, 0, 40, 80));
    for (int age = 1; age <= 1000000; ++age) {
        t.predict();
        // x cycles from 0 to 999, so age 1000000 gives x = 0, which is what the last log entry is
        // checked against.
        const float x = static_cast<float>(age % 1000);
        const Obs o = obs(x, 100, x + 40, 180);
        t.update(&o, 1);
    }
    EXPECT_LE(t.observation_log.size(), KalmanBoxTracker::kObservationLogLimit);
    EXPECT_EQ(t.observation_log.back(), Eigen::VectorXf(obs(0, 100, 40, 180)));
    EXPECT_LE(t.kf->measurement_log.size(), KalmanFilterNew::kMeasurementLogLimit);
    EXPECT_EQ(t.observations.size(), 301u);

    // The twin gets its own copy of the filter, so the 100000 made-up entries placed at the front
    // of its log do not reach t.
    KalmanBoxTracker twin = t;
    twin.kf = std::make_shared<KalmanFilterNew>(*t.kf);
    twin.kf->measurement_log.insert(twin.kf->measurement_log.begin(), 100000,
                                    ocsort::convert_bbox_to_z(Eigen::VectorXf(obs(7, 7, 9, 9))));
    // Both tracks go through five missed frames and then a re-observation; equal x, P, velocity
    // and state afterwards show that the extra old log entries have no effect.
    for (KalmanBoxTracker* k : {&t, &twin}) {
        for (int i = 0; i < 5; ++i) {
            k->predict();
            k->update(nullptr, 0);
        }
        k->predict();
        const Obs back = obs(60, 120, 100, 200);
        k->update(&back, 1);
        k->predict();
    }
    EXPECT_EQ(t.kf->x, twin.kf->x);
    EXPECT_EQ(t.kf->P, twin.kf->P);
    EXPECT_EQ(t.velocity, twin.velocity);
    EXPECT_EQ(t.get_state(), twin.get_state());
}

namespace {

using ObservationMap = std::map<int, Eigen::VectorXf>;

// Oldest observation stored under one of the delta_t ages before `age`, tried key by key.
const Eigen::VectorXf* earlier_observation(const ObservationMap& m, int age, int delta_t) {
    // Counting i down from delta_t tries the oldest age first, so at age 5 with delta_t 3 the
    // order is 2, 3, 4. A delta_t of 0 or less skips the loop and returns nullptr.
    for (int i = delta_t; i >= 1; --i) {
        const auto it = m.find(age - i);
        if (it != m.end()) return &it->second;
    }
    return nullptr;
}

// Entry by entry, sizes first: entries that callers may have resized compare safely.
::testing::AssertionResult same_entries(const std::vector<Eigen::VectorXf>& a, const std::vector<Eigen::VectorXf>& b) {
    // Entry sizes are compared before the values because Eigen's == on vectors of different sizes
    // is not a valid comparison.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " entries";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() || a[i] != b[i]) return ::testing::AssertionFailure() << "entry " << i << " differs";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_entries(const ObservationMap& a, const ObservationMap& b) {
    // Keys and values are split into parallel vectors so that the keys can be compared exactly and
    // the values through the size-checked overload.
    std::vector<Eigen::VectorXf> va, vb;
    std::vector<int> ka, kb;
    for (const auto& [k, v] : a) ka.push_back(k), va.push_back(v);
    for (const auto& [k, v] : b) kb.push_back(k), vb.push_back(v);
    if (ka != kb) return ::testing::AssertionFailure() << "keys differ";
    return same_entries(va, vb);
}

}  // namespace

// Callers may edit the observation map between frames; an update must then still look back and
// store exactly as a key-by-key search and a plain map[age] = obs would.
TEST(KalmanBoxTracker, UpdateAfterCallerEditedTheObservations) {
    struct Case {
        const char* what;
        int observed_frames;
        int delta_t;
        std::function<void(ObservationMap&, int next_age)> edit;
    };
    const Case cases[] = {
        {"emptied", 6, 3, [](ObservationMap& m, int) { m.clear(); }},
        {"keys ahead of the age", 6, 3,
         [](ObservationMap& m, int next) {
             // The keys sit beyond the next age, so the new entry lands below them rather than at
             // the back of the map.
             m[next + 5] = Eigen::VectorXf(obs(1, 2, 3, 4));
             m[next + 50] = Eigen::VectorXf(obs(5, 6, 7, 8));
         }},
        {"the age itself already present", 6, 3,
         [](ObservationMap& m, int next) { m[next] = Eigen::VectorXf(obs(9, 9, 19, 19)); }},
        {"gap wider than the window", 20, 3,
         [](ObservationMap& m, int next) { m.erase(m.lower_bound(next - 12), m.end()); }},
        {"window walk longer than its budget", 20, 15, [](ObservationMap&, int) {}},
        {"dense keys inside and past the window", 8, 3,
         [](ObservationMap& m, int next) {
             // Keys from the next age onwards fill the map, so the new age is already present and
             // several entries lie past it.
             for (int k = next; k < next + 20; ++k) m[k] = Eigen::VectorXf(box_at(k));
         }},
        {"inserted out of order", 6, 4,
         [](ObservationMap& m, int next) {
             m.clear();
             // Key next - 9 lies outside the window of 4 and next + 2 lies past the age; among
             // next - 4 to next - 1 the oldest present key is next - 3.
             for (const int k : {next - 1, next - 9, next - 3, next + 2, next - 2})
                 m[k] = Eigen::VectorXf(box_at(k + 100));
         }},
        {"values longer than five", 6, 3,
         [](ObservationMap& m, int next) {
             // Observations longer than five entries: the direction uses only their first five, as
             // head<5>() does in the expectation.
             m[next - 2] = Eigen::VectorXf::LinSpaced(9, 1, 9);
             m[next - 3] = Eigen::VectorXf::LinSpaced(7, 3, 30);
         }},
        {"301 entries and a key past the age", 305, 3,
         [](ObservationMap& m, int next) { m[next + 3] = Eigen::VectorXf(obs(1, 1, 2, 2)); }},
        {"301 entries and the age already present", 305, 3,
         [](ObservationMap& m, int next) { m[next] = Eigen::VectorXf(obs(1, 1, 2, 2)); }},
        {"301 entries, all past the age", 2, 3,
         [](ObservationMap& m, int next) {
             // With 307 keys the map is over the limit, and the key trimmed is the smallest one,
             // which is an observed age below all the caller's keys.
             for (int k = 0; k < 305; ++k) m[next + 1 + k] = Eigen::VectorXf(box_at(k));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KalmanBoxTracker t = new_track(box_at(0), c.delta_t);
        for (int age = 1; age <= c.observed_frames; ++age) {
            t.predict();
            const Obs o = box_at(age);
            t.update(&o, 1);
        }
        // Edits go between the last update and the next predict, and are keyed relative to the age
        // that predict will produce.
        const int next_age = t.age + 1;
        c.edit(t.observations, next_age);

        // The expectation repeats the rule: search the window, fall back to last_observation, drop
        // the smallest key if the map exceeds the limit, then assign at the new age.
        ObservationMap expected = t.observations;
        const Eigen::VectorXf* earlier = earlier_observation(expected, next_age, c.delta_t);
        const Obs now = box_at(next_age);
        const Eigen::RowVectorXf expected_velocity =
            direction(earlier != nullptr ? Obs(earlier->head<5>()) : Obs(t.last_observation.transpose()), now);
        if (expected.size() > KalmanBoxTracker::kObservationsLimit) expected.erase(expected.begin());
        expected[next_age] = Eigen::VectorXf(now);

        t.predict();
        t.update(&now, 1);
        EXPECT_EQ(t.velocity, expected_velocity);
        EXPECT_TRUE(same_entries(t.observations, expected));
        EXPECT_EQ(t.last_observation, Eigen::RowVectorXf(now.transpose()));
    }
}

// Entries that tracks drop are reused for new ones inside the tracker; the storage must never
// show: a track fed from spares of odd sizes and contents ends up equal to one that is not,
// through caller edits and retirements of other tracks along the way.
TEST(KalmanBoxTracker, SpareStorageNeverChangesATrack) {
    // The spare vectors have odd sizes, including empty ones, and the spare maps have odd keys, so
    // any storage reuse that leaks old shape or content would show in the comparison.
    std::vector<Eigen::VectorXf> boxes{Eigen::VectorXf(), Eigen::VectorXf::Constant(9, 7.0f),
                                       Eigen::VectorXf::Constant(4, -3.0f)};
    std::vector<Eigen::VectorXf> observations{Eigen::VectorXf::Constant(2, 1.0f), Eigen::VectorXf(),
                                              Eigen::VectorXf::Constant(5, 42.0f), Eigen::VectorXf::Constant(8, 4.0f)};
    std::vector<std::map<int, Eigen::VectorXf> > maps(2);
    maps[0] = {{-4, Eigen::VectorXf()}, {7, Eigen::VectorXf::Constant(9, 6.0f)}, {900, Eigen::VectorXf::Constant(5, -1.0f)}};
    maps[1] = {{3, Eigen::VectorXf::Constant(2, 8.0f)}};
    ocsort::internal::Spares spares{std::move(boxes), std::move(observations), std::move(maps)};

    KalmanBoxTracker plain = new_track(box_at(0), 3);
    KalmanBoxTracker spared = new_track(box_at(0), 3);
    // A fixed-seed linear congruential generator makes the schedule of hits, double hits and
    // misses the same on every run; next(n) returns a value from 0 to n - 1.
    unsigned state = 99u;
    const auto next = [&state](int n) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<unsigned>(n));
    };
    for (int frame = 1; frame <= 900; ++frame) {
        SCOPED_TRACE(frame);
        // The spare-aware predict must give exactly the box that the plain predict returns.
        const Eigen::Vector4f predicted = ocsort::internal::predict_box(spared, &spares);
        EXPECT_EQ(plain.predict(), Eigen::RowVectorXf(predicted.transpose()));
        // Kinds 0 to 5 are observed frames, kind 0 with a second update in the same age; kinds 6
        // to 9 are misses.
        const int kind = next(10);
        const Obs o = box_at(frame % 97);
        if (kind < 6) {
            plain.update(&o, 2);
            ocsort::internal::update_box(spared, &o, 2, &spares);
            if (kind == 0) plain.update(&o, 3), ocsort::internal::update_box(spared, &o, 3, &spares);
        } else {
            plain.update(nullptr, 0);
            ocsort::internal::update_box(spared, nullptr, 0, &spares);
        }
        if (frame % 50 == 0) {
            // A retired track hands over what it holds, whatever shape a caller left it in.
            KalmanBoxTracker retired = new_track(box_at(3), 3);
            // Every third age is a miss, so the retired track's map has gaps before it is
            // collected.
            for (int age = 1; age <= 120; ++age) {
                retired.predict();
                const Obs r = box_at(age);
                if (age % 3 != 0) retired.update(&r, 1);
            }
            retired.history.emplace_back(Eigen::VectorXf::Constant(11, 1.0f));
            retired.observation_log.emplace_back();
            retired.kf->measurement_log.emplace_back(Eigen::VectorXf::Constant(3, 5.0f));
            // On every hundredth frame a copy keeps the shared filter alive, and collecting the
            // retired track must leave all three of the filter's logs as they were.
            if (frame % 100 == 0) {
                // A copy kept elsewhere still drives the filter: its logs are not the spares'.
                const KalmanBoxTracker keeper = retired;
                const KalmanFilterNew before = *keeper.kf;
                spares.collect(retired);
                ASSERT_TRUE(same_entries(keeper.kf->measurement_log, before.measurement_log));
                ASSERT_TRUE(same_entries(keeper.kf->measurement_log_copy, before.measurement_log_copy));
                ASSERT_TRUE(same_entries(keeper.kf->snapshot.measurement_log, before.snapshot.measurement_log));
            } else {
                spares.collect(retired);
            }
        }
        // Both tracks get the same caller edits, including a key two ages ahead, so they stay
        // comparable while both handle those edits.
        if (frame % 130 == 0) {
            for (KalmanBoxTracker* t : {&plain, &spared}) {
                t->observations[t->age + 2] = Eigen::VectorXf(obs(1, 2, 3, 4));
                t->history.emplace_back(Eigen::VectorXf::Constant(6, 2.0f));
                t->observation_log.emplace_back(Eigen::VectorXf::Constant(1, 3.0f));
            }
        }
        ASSERT_EQ(spared.time_since_update, plain.time_since_update);
        ASSERT_TRUE(same_entries(spared.history, plain.history));
        ASSERT_EQ(spared.hits, plain.hits);
        ASSERT_EQ(spared.hit_streak, plain.hit_streak);
        ASSERT_EQ(spared.age, plain.age);
        ASSERT_EQ(spared.conf, plain.conf);
        ASSERT_EQ(spared.cls, plain.cls);
        ASSERT_EQ(spared.last_observation, plain.last_observation);
        ASSERT_TRUE(same_entries(spared.observations, plain.observations));
        ASSERT_TRUE(same_entries(spared.observation_log, plain.observation_log));
        ASSERT_EQ(spared.velocity, plain.velocity);
        ASSERT_EQ(spared.kf->x, plain.kf->x);
        ASSERT_EQ(spared.kf->P, plain.kf->P);
        ASSERT_TRUE(same_entries(spared.kf->measurement_log, plain.kf->measurement_log));
        ASSERT_TRUE(same_entries(spared.kf->measurement_log_copy, plain.kf->measurement_log_copy));
        ASSERT_TRUE(same_entries(spared.kf->snapshot.measurement_log, plain.kf->snapshot.measurement_log));
    }
    // The pools stay bounded even though they are fed every 50 frames across the run.
    EXPECT_LE(spares.boxes.size(), 1024u);
    EXPECT_LE(spares.observations.size(), 4096u);
}

// The new observation's entry can come from the entry just trimmed, a node of a retired map, a
// spare vector or a fresh allocation; whichever it is, and whether its key is new at the back,
// new among keys a caller placed ahead, or already present, the map ends as map[age] = obs
// leaves it.
TEST(KalmanBoxTracker, EveryWayOfStoringAnObservationEndsAsMapAssignment) {
    enum class Source { trimmed, spare_map, spare_vector, fresh };
    enum class Key { new_at_back, new_below_caller_keys, present };
    const Source sources[] = {Source::trimmed, Source::spare_map, Source::spare_vector, Source::fresh};
    const Key keys[] = {Key::new_at_back, Key::new_below_caller_keys, Key::present};
    for (const Source source : sources) {
        for (const Key key : keys) {
            // source * 10 + key gives each of the twelve combinations its own trace number.
            SCOPED_TRACE(static_cast<int>(source) * 10 + static_cast<int>(key));
            // Full maps trim on a matched update; others grow.
            const int frames = source == Source::trimmed ? 310 : 20;
            KalmanBoxTracker plain = new_track(box_at(0), 3);
            KalmanBoxTracker spared = new_track(box_at(0), 3);
            for (KalmanBoxTracker* t : {&plain, &spared}) {
                for (int age = 1; age <= frames; ++age) {
                    t->predict();
                    const Obs o = box_at(age);
                    t->update(&o, 1);
                }
                const int next = t->age + 1;
                // A caller key at next + 4 makes the new age a key that is new but not at the back
                // of the map.
                if (key == Key::new_below_caller_keys) t->observations[next + 4] = Eigen::VectorXf(obs(1, 2, 3, 4));
                // A seven-element entry already at the new age must be replaced outright by the
                // five-element observation.
                if (key == Key::present) t->observations[next] = Eigen::VectorXf::Constant(7, 2.0f);
            }
            std::vector<Eigen::VectorXf> boxes;
            std::vector<Eigen::VectorXf> vectors;
            std::vector<ObservationMap> maps;
            if (source == Source::spare_map) maps.push_back({{-9, Eigen::VectorXf::Constant(3, 5.0f)}});
            if (source == Source::spare_vector) vectors.push_back(Eigen::VectorXf::Constant(8, 6.0f));
            // The spares hold at most one map or one vector, whichever the case needs; for the
            // trimmed and fresh sources both pools start empty.
            ocsort::internal::Spares spares{boxes, vectors, maps};

            plain.predict();
            ocsort::internal::predict_box(spared, &spares);
            const Obs now = box_at(frames + 1);
            // The expectation is taken from plain before its update, using the age that the last
            // predict set.
            ObservationMap expected = plain.observations;
            if (expected.size() > KalmanBoxTracker::kObservationsLimit) expected.erase(expected.begin());
            expected[plain.age] = Eigen::VectorXf(now);
            plain.update(&now, 1);
            ocsort::internal::update_box(spared, &now, 1, &spares);

            EXPECT_TRUE(same_entries(plain.observations, expected));
            EXPECT_TRUE(same_entries(spared.observations, expected));
            EXPECT_TRUE(same_entries(spared.observation_log, plain.observation_log));
            EXPECT_EQ(spared.velocity, plain.velocity);
            EXPECT_EQ(spared.last_observation, plain.last_observation);
        }
    }
}
