#include "KalmanBoxTracker.h"
#include "Utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using ocsort::KalmanBoxTracker;
using ocsort::KalmanFilterNew;
using Obs = Eigen::Matrix<float, 5, 1>;

namespace {

Obs obs(float x1, float y1, float x2, float y2, float score = 0.9f) {
    Obs o;
    o << x1, y1, x2, y2, score;
    return o;
}

// A box whose centre moves along a curve, so that every pair of ages has its own direction.
Obs box_at(int age) { return obs(10.0f * age, 3.0f * age * age, 10.0f * age + 40, 3.0f * age * age + 80); }

KalmanBoxTracker new_track(const Obs& o, int delta_t = 3) {
    return KalmanBoxTracker(Eigen::VectorXf(o), 1, delta_t);
}

Eigen::RowVectorXf direction(const Obs& from, const Obs& to) {
    return ocsort::speed_direction(Eigen::VectorXf(from), Eigen::VectorXf(to)).transpose();
}

}  // namespace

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
    x << 20, 40, 800, static_cast<float>(20.0 / (40.0 + 1e-6)), 0, 0, 0;
    EXPECT_EQ(f.x, x);
    Eigen::Matrix<float, 7, 7> F = Eigen::Matrix<float, 7, 7>::Identity();
    F(0, 4) = F(1, 5) = F(2, 6) = 1;
    EXPECT_EQ(f.F, F);
    EXPECT_EQ(f.H, (Eigen::Matrix<float, 4, 7>() << Eigen::Matrix4f::Identity(), Eigen::Matrix<float, 4, 3>::Zero()).finished());
    EXPECT_EQ(f.R, Eigen::Vector4f(1, 1, 10, 10).asDiagonal().toDenseMatrix());
    Eigen::VectorXf p(7), q(7);
    p << 10, 10, 10, 10, 10000, 10000, 10000;
    q << 1, 1, 1, 1, 0.01f, 0.01f, static_cast<float>(0.01) * 0.01f;
    EXPECT_EQ(f.P, Eigen::MatrixXf(p.asDiagonal()));
    EXPECT_EQ(f.Q, Eigen::MatrixXf(q.asDiagonal()));
}

TEST(KalmanBoxTracker, ShortDetectionReadsMissingElementsAsNaN) {
    const KalmanBoxTracker t(Eigen::VectorXf::Constant(2, 1.0f), 0, 3);
    EXPECT_TRUE(std::isnan(t.conf));
    EXPECT_TRUE(std::isnan(t.kf->x[2]));
}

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
    EXPECT_EQ(t.observations.at(1), Eigen::VectorXf(o));

    t.predict();  // first predict after an update keeps the streak
    EXPECT_EQ(t.hit_streak, 1);
    const KalmanBoxTracker before = t;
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
    EXPECT_EQ(t.age, 3);
    EXPECT_EQ(t.history.size(), 2u);
}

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
    struct Case {
        const char* what;
        Obs first;
        bool sets_velocity;
    };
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
        EXPECT_EQ(t.velocity, Eigen::RowVectorXf::Zero(2));
        t.predict();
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

TEST(KalmanBoxTracker, ObservationsKeepAtMost301Entries) {
    KalmanBoxTracker t = new_track(box_at(0));
    for (int age = 1; age <= 400; ++age) {
        t.predict();
        const Obs o = obs(age, age, age + 30.0f, age + 60.0f);
        t.update(&o, 1);
    }
    EXPECT_EQ(t.observations.size(), 301u);
    EXPECT_EQ(t.observations.begin()->first, 100);
    EXPECT_EQ(t.observations.rbegin()->first, 400);
    // A second observation under the same age: the oldest still goes, the newest is replaced.
    const Obs again = obs(7, 7, 40, 70);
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
        t.kf->x[6] = c.rate;
        t.predict();
        EXPECT_EQ(t.kf->x[2], c.expected_area);
        EXPECT_EQ(t.kf->x[6], c.expected_rate);
    }
}

TEST(KalmanBoxTracker, CopiesDriveTheSameFilter) {
    std::weak_ptr<KalmanFilterNew> filter;
    {
        KalmanBoxTracker original = new_track(box_at(0));
        filter = original.kf;
        std::vector<KalmanBoxTracker> list;
        list.push_back(original);
        list.reserve(16);  // moves the element
        list[0].predict();
        EXPECT_EQ(original.kf, list[0].kf);
        EXPECT_EQ(original.get_state(), list[0].get_state());
        EXPECT_EQ(original.age, 0);
        EXPECT_EQ(list[0].age, 1);
        KalmanBoxTracker survivor = list[0];
        list.clear();
        EXPECT_FALSE(filter.expired());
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
        const float x = static_cast<float>(age % 1000);
        const Obs o = obs(x, 100, x + 40, 180);
        t.update(&o, 1);
    }
    EXPECT_LE(t.observation_log.size(), KalmanBoxTracker::kObservationLogLimit);
    EXPECT_EQ(t.observation_log.back(), Eigen::VectorXf(obs(0, 100, 40, 180)));
    EXPECT_LE(t.kf->measurement_log.size(), KalmanFilterNew::kMeasurementLogLimit);
    EXPECT_EQ(t.observations.size(), 301u);

    KalmanBoxTracker twin = t;
    twin.kf = std::make_shared<KalmanFilterNew>(*t.kf);
    twin.kf->measurement_log.insert(twin.kf->measurement_log.begin(), 100000,
                                    ocsort::convert_bbox_to_z(Eigen::VectorXf(obs(7, 7, 9, 9))));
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
