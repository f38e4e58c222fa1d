// The tracker's frame clock (update with a frame number), the detection row behind each
// reported track, and rows whose box is not a box.

#include <tavrin/OCsort.h>

#include "detection_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using ocsort::OCSort;
using Rows = std::vector<Eigen::RowVectorXf>;
using test_rows::Det;
using test_rows::det;
using test_rows::matrix_of;

OCSort tracker(int max_age = 12, bool low_pass = true, std::ostream* trace = nullptr) {
    OCSort t(0.5f, max_age, 3, 0.3f, 3, "giou", 0.2f, low_pass, OCSort::IdCounter::Own);
    t.setTraceOutput(trace);
    return t;
}

// Two people in frames 1 to 10, nobody until frame 501, then someone at the first one's place.
std::vector<std::pair<long, std::vector<Det> > > left_and_came_back() {
    std::vector<std::pair<long, std::vector<Det> > > frames;
    for (long f = 1; f <= 10; ++f) frames.push_back({f, {det(100.0f + f, 50, 0.9f), det(400, 50, 0.9f)}});
    for (long f = 501; f <= 510; ++f) frames.push_back({f, {det(111, 50, 0.9f)}});
    return frames;
}

TEST(FrameClock, SomeoneArrivingLongAfterATrackLeftGetsANewId) {
    OCSort unclocked = tracker();
    OCSort clocked = tracker();
    Rows last_unclocked, last_clocked;
    for (const auto& [frame, dets] : left_and_came_back()) {
        last_unclocked = unclocked.update(matrix_of(dets));
        last_clocked = clocked.update(matrix_of(dets), frame);
    }
    // Without a clock the 490 empty frames never happened and the first id comes back.
    ASSERT_EQ(last_unclocked.size(), 1u);
    EXPECT_EQ(last_unclocked[0](4), 1.0f);
    ASSERT_EQ(last_clocked.size(), 1u);
    EXPECT_EQ(last_clocked[0](4), 3.0f);
    EXPECT_EQ(clocked.frame_counter, 510);
}

TEST(FrameClock, AClassAbsentForLongerThanMaxAgeIsRetired) {
    const int max_age = 5;
    for (const int absent : {max_age, max_age + 1}) {
        SCOPED_TRACE(absent);
        OCSort t = tracker(max_age);
        long frame = 1;
        for (; frame <= 4; ++frame) t.update(matrix_of({det(100, 50, 0.9f, 0), det(400, 50, 0.9f, 1)}), frame);
        for (int k = 0; k < absent; ++k, ++frame) t.update(matrix_of({det(400, 50, 0.9f, 1)}), frame);
        EXPECT_EQ(t.class_tracks[0].empty(), absent > max_age);
        EXPECT_EQ(t.class_tracks[1].size(), 1u);
        if (absent == max_age) {
            EXPECT_EQ(t.class_tracks[0][0].time_since_update, max_age);
        }
    }
}

TEST(FrameClock, FramesWithOnlyLowScoresAgeTracksUnlessTheLowScorePassMatchesThem) {
    for (const bool low_pass : {false, true}) {
        SCOPED_TRACE(low_pass);
        OCSort t = tracker(12, low_pass);
        for (long f = 1; f <= 4; ++f) t.update(matrix_of({det(100, 50, 0.9f)}), f);
        const Rows rows = t.update(matrix_of({det(100, 50, 0.3f)}), 5);
        ASSERT_EQ(t.class_tracks[0].size(), 1u);
        EXPECT_EQ(t.class_tracks[0][0].time_since_update, low_pass ? 0 : 1);
        EXPECT_EQ(t.class_tracks[0][0].age, 4);
    }
}

// A stream of three classes with random gaps, given once with its gaps and once with every
// missing frame filled in as an empty one: same rows in the frames both have, same trace lines.
TEST(FrameClock, AGapIsTheSameAsEmptyFramesFilledIn) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-2.0f, 2.0f), score(0.2f, 1.0f);
    std::vector<std::pair<long, std::vector<Det> > > stream;
    long frame = 0;
    for (int k = 0; k < 120; ++k) {
        frame += rng() % 5 == 0 ? 1 + static_cast<long>(rng() % 8) : 1;
        std::vector<Det> dets;
        for (int obj = 0; obj < 6; ++obj) {
            if (rng() % 4 == 0) continue;
            dets.push_back(det(60.0f * obj + 2.0f * static_cast<float>(frame % 40) + jitter(rng), 50 + jitter(rng),
                               score(rng), static_cast<float>(obj % 3)));
        }
        stream.push_back({frame, dets});
    }
    std::ostringstream gap_trace, filled_trace;
    OCSort with_gaps = tracker(6, true, &gap_trace);
    OCSort filled = tracker(6, true, &filled_trace);
    long filled_up_to = 0;
    for (const auto& [f, dets] : stream) {
        while (++filled_up_to < f) filled.update(Eigen::MatrixXf(0, 6), filled_up_to);
        const Rows expected = filled.update(matrix_of(dets), f);
        const Rows got = with_gaps.update(matrix_of(dets), f);
        ASSERT_EQ(got.size(), expected.size()) << "frame " << f;
        for (std::size_t r = 0; r < got.size(); ++r) EXPECT_EQ(got[r], expected[r]) << "frame " << f;
        EXPECT_EQ(with_gaps.reported_detections(), filled.reported_detections()) << "frame " << f;
    }
    EXPECT_EQ(gap_trace.str(), filled_trace.str());
    EXPECT_NE(gap_trace.str().find("[TRACK REMOVED]"), std::string::npos);
}

TEST(FrameClock, FrameNumbersMustStartAtOneAndIncrease) {
    OCSort t = tracker();
    EXPECT_THROW(t.update(matrix_of({det(1, 1, 0.9f)}), 0), std::invalid_argument);
    EXPECT_THROW(t.update(matrix_of({det(1, 1, 0.9f)}), -3), std::invalid_argument);
    t.update(matrix_of({det(1, 1, 0.9f)}), 5);
    for (const long bad : {5L, 4L}) {
        try {
            t.update(matrix_of({det(1, 1, 0.9f)}), bad);
            ADD_FAILURE() << "frame " << bad << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "frame " + std::to_string(bad) + " does not follow frame 5: frame numbers start at 1 and increase");
        }
    }
    EXPECT_EQ(t.frame_counter, 5);
    EXPECT_EQ(t.class_tracks[0][0].age, 0);
}

TEST(FrameClock, AHugeJumpCostsNoMoreThanRetiringEveryTrack) {
    OCSort t = tracker(3);
    t.update(matrix_of({det(1, 1, 0.9f)}), 1);
    t.update(matrix_of({det(1, 1, 0.9f)}), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(t.class_tracks[0].size(), 1u);  // the old one retired, the new one just started
    EXPECT_EQ(t.frame_counter, std::numeric_limits<int>::max());
}

// Every reported row names the input row its track matched in this frame: the box and score
// that row gave; -1 exactly for the tracks reported without a match.
// A fresh tracker given another's tracks and counters (as a restored saved state is) goes on
// exactly as the other: the same rows and ids, the clock refusing the frames already run.
TEST(SavedCounters, ATrackerGivenTracksAndCountersGoesOnAsTheOriginal) {
    const auto frames = left_and_came_back();
    OCSort original = tracker();
    for (std::size_t k = 0; k < 10; ++k) original.update(matrix_of(frames[k].second), frames[k].first);
    EXPECT_EQ(original.next_track_id(), 2);
    EXPECT_EQ(original.last_frame(), 10);

    OCSort restored = tracker();
    OCSort snapshot(original);  // its own filters, not shared with the original's tracks
    restored.class_tracks = std::move(snapshot.class_tracks);
    restored.frame_counter = original.frame_counter;
    EXPECT_THROW(restored.restore_counters(-1, 10), std::invalid_argument);
    EXPECT_THROW(restored.restore_counters(2, -1), std::invalid_argument);
    EXPECT_EQ(restored.next_track_id(), 0);
    restored.restore_counters(original.next_track_id(), original.last_frame());
    EXPECT_THROW(restored.update(Eigen::MatrixXf(0, 6), 10), std::invalid_argument);

    for (std::size_t k = 10; k < frames.size(); ++k) {
        const Rows want = original.update(matrix_of(frames[k].second), frames[k].first);
        const Rows got = restored.update(matrix_of(frames[k].second), frames[k].first);
        ASSERT_EQ(got.size(), want.size()) << "frame " << frames[k].first;
        for (std::size_t r = 0; r < got.size(); ++r) EXPECT_EQ(got[r], want[r]) << "frame " << frames[k].first;
        EXPECT_EQ(restored.reported_ids(), original.reported_ids());
    }
    EXPECT_EQ(restored.next_track_id(), 3);
}

void expect_rows_name_their_detections(const OCSort& t, const Rows& rows, const Eigen::MatrixXf& dets) {
    const std::vector<int>& matched = t.reported_detections();
    ASSERT_EQ(matched.size(), rows.size());
    std::vector<int> seen;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int d = matched[r];
        if (d < 0) {
            EXPECT_EQ(d, -1);
            EXPECT_LT(rows[r](5), 1.0f);  // decayed: not matched
            continue;
        }
        ASSERT_LT(d, dets.rows());
        // A track started by this row reports its filter's state, the row's box rounded.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(rows[r](k), dets(d, k), 1e-3f) << "row " << r;
        EXPECT_EQ(rows[r](5), dets(d, 4));
        EXPECT_EQ(rows[r](6), std::trunc(dets(d, 5)));
        for (const int s : seen) EXPECT_NE(s, d);
        seen.push_back(d);
    }
}

TEST(ReportedDetections, NameTheMatchedRowInEveryPassAndClass) {
    // Reported while unmatched too (so -1 shows), low-score pass on.
    OCSort t(0.5f, 10, 1, 0.3f, 3, "giou", 0.2f, true, OCSort::IdCounter::Own);
    t.setTraceOutput(nullptr);
    t.setPredictionTrackingParameters(3, 0.05f, 0.1f, true, 5, 3, 2);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> jitter(-3.0f, 3.0f), score(0.15f, 1.0f);
    int low_matches = 0, unmatched = 0;
    for (long f = 1; f <= 200; ++f) {
        std::vector<Det> dets;
        for (int obj = 0; obj < 8; ++obj) {
            if (rng() % 5 == 0) continue;
            dets.push_back(det(70.0f * obj + 3.0f * static_cast<float>(f % 30) + jitter(rng), 40 + jitter(rng),
                               score(rng), static_cast<float>(obj % 3)));
        }
        std::shuffle(dets.begin(), dets.end(), rng);
        const Eigen::MatrixXf m = matrix_of(dets);
        const Rows rows = f % 2 ? t.update(m) : t.update(m, f);
        expect_rows_name_their_detections(t, rows, m);
        for (const int d : t.reported_detections()) {
            low_matches += d >= 0 && m(d, 4) < 0.5f;
            unmatched += d < 0;
        }
    }
    EXPECT_GT(low_matches, 0);
    EXPECT_GT(unmatched, 0);
}

TEST(ReportedDetections, NameTheRowFoundByTheLastObservationPass) {
    // A moves right, is lost for four frames and comes back behind its prediction: only its
    // last observation matches it. B keeps the class's frames going.
    OCSort t(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true, OCSort::IdCounter::Own);
    t.setTraceOutput(nullptr);
    for (int f = 0; f < 4; ++f) t.update(matrix_of({det(10.0f + 20.0f * f, 20, 0.8f), det(610, 20, 0.9f)}));
    for (int f = 0; f < 4; ++f) t.update(matrix_of({det(610, 20, 0.9f)}));
    const Eigen::MatrixXf back = matrix_of({det(610, 20, 0.9f), det(72, 20, 0.8f)});
    const Rows rows = t.update(back);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1](4), 1.0f);
    EXPECT_EQ(t.reported_detections(), (std::vector<int>{0, 1}));
}

// Rows whose box is not a box never reach a filter: the tracker with them gives what it gives
// without them, with every row finite, in both modes.
TEST(UnusableBoxes, AreSkippedLikeAbsentRows) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Det> unusable = {
        {100, 50, 100, 210, 0.9f, 0},     // zero width
        {300, 50, 340, 50, 0.9f, 0},      // zero height
        {180, 50, 100, 210, 0.9f, 0},     // inverted (negative width)
        {180, 210, 100, 50, 0.9f, 0},     // both inverted: positive area
        {nan, 50, 140, 210, 0.9f, 0},     // not a number
        {0, 0, inf, 10, 0.9f, 0},         // infinite
        {-inf, 0, 10, 10, 0.9f, 0},       // infinite the other way
        {1e30f, 2, 3e30f, 40, 0.9f, 0},   // finite, but its width squared is past float's range
        {0, 0, 2e18f, 10, 0.9f, 0},       // just past the largest coordinate
        {0, 0, 1e-30f, 1e-30f, 0.9f, 0},  // area below float's smallest
    };
    for (const bool clocked : {false, true}) {
        SCOPED_TRACE(clocked);
        OCSort plain = tracker(), dirty = tracker();
        for (long f = 1; f <= 12; ++f) {
            const std::vector<Det> good = {det(10.0f + f, 20, 0.9f), det(400, 20 + f, 0.8f)};
            std::vector<Det> mixed = unusable;
            mixed.insert(mixed.begin() + 3, good[0]);
            mixed.push_back(good[1]);
            const Rows expected = clocked ? plain.update(matrix_of(good), f) : plain.update(matrix_of(good));
            const Rows got = clocked ? dirty.update(matrix_of(mixed), f) : dirty.update(matrix_of(mixed));
            ASSERT_EQ(got.size(), expected.size()) << "frame " << f;
            for (std::size_t r = 0; r < got.size(); ++r) {
                EXPECT_EQ(got[r], expected[r]);
                EXPECT_TRUE(got[r].allFinite());
            }
            // The rows named are the good ones, at their places in the mixed matrix.
            for (const int d : dirty.reported_detections()) EXPECT_TRUE(d == 3 || d == static_cast<int>(mixed.size()) - 1);
        }
        EXPECT_EQ(dirty.class_tracks[0].size(), 2u);
    }
}

}  // namespace
