#include "association.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using Eigen::MatrixXf;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

MatrixXf boxes(std::initializer_list<std::initializer_list<float> > rows) {
    MatrixXf m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(rows.begin()->size()));
    Eigen::Index i = 0;
    for (const auto& row : rows) {
        Eigen::Index j = 0;
        for (float v : row) m(i, j++) = v;
        ++i;
    }
    return m;
}

// ---------------------------------------------------------------- similarity

struct PairCase {
    const char* name;
    std::vector<float> a;
    std::vector<float> b;
    float iou;
    float giou;
};

TEST(BatchSimilarity, SinglePairs) {
    const PairCase cases[] = {
        {"identical", {0, 0, 2, 2}, {0, 0, 2, 2}, 1.0f, 1.0f},
        // The penalty takes the enclosing area minus the intersection (not the union).
        {"corner overlap", {0, 0, 2, 2}, {1, 1, 3, 3}, 1.0f / 7.0f, 8.0f / 63.0f},
        {"disjoint", {0, 0, 1, 1}, {2, 2, 3, 3}, 0.0f, 0.0f},
        {"shared edge", {0, 0, 2, 2}, {2, 0, 4, 2}, 0.0f, 0.0f},
        {"nested", {0, 0, 4, 4}, {1, 1, 2, 2}, 0.0625f, 0.0625f},
    };
    for (const PairCase& c : cases) {
        const MatrixXf a = Eigen::Map<const Eigen::RowVectorXf>(c.a.data(), 4);
        const MatrixXf b = Eigen::Map<const Eigen::RowVectorXf>(c.b.data(), 4);
        const MatrixXf iou = ocsort::iou_batch(a, b);
        const MatrixXf giou = ocsort::giou_batch(a, b);
        ASSERT_EQ(iou.rows(), 1);
        ASSERT_EQ(iou.cols(), 1);
        EXPECT_FLOAT_EQ(iou(0, 0), c.iou) << c.name;
        EXPECT_FLOAT_EQ(giou(0, 0), c.giou) << c.name;
        EXPECT_LE(giou(0, 0), iou(0, 0) + 1e-6f) << c.name;
    }
}

TEST(BatchSimilarity, RowsFollowTheFirstListAndExtraColumnsAreIgnored) {
    const MatrixXf first = boxes({{0, 0, 2, 2, 0.9f, 3}, {10, 10, 12, 12, 0.8f, 1}});
    const MatrixXf second = boxes({{10, 10, 12, 12, 0}, {0, 0, 2, 2, 0}, {1, 1, 3, 3, 0}});
    for (const MatrixXf& m : {ocsort::iou_batch(first, second), ocsort::giou_batch(first, second)}) {
        ASSERT_EQ(m.rows(), 2);
        ASSERT_EQ(m.cols(), 3);
        EXPECT_FLOAT_EQ(m(0, 1), 1.0f);
        EXPECT_FLOAT_EQ(m(1, 0), 1.0f);
    }
    EXPECT_FLOAT_EQ(ocsort::iou_batch(first, second)(0, 2), 1.0f / 7.0f);
    EXPECT_FLOAT_EQ(ocsort::giou_batch(first, second)(0, 2), 8.0f / 63.0f);
    // Far apart boxes are penalised below zero GIoU and rescaled into [0, 1].
    EXPECT_GE(ocsort::giou_batch(first, second)(1, 1), 0.0f);
    EXPECT_LT(ocsort::giou_batch(first, second)(1, 1), 0.01f);
}

TEST(BatchSimilarity, GiouFallsBackToIouWhenAnEnclosingBoxIsDegenerate) {
    // Two zero-width boxes at the same x: that pair's enclosing box has no width.
    const MatrixXf first = boxes({{5, 0, 5, 2}, {0, 0, 2, 2}});
    const MatrixXf second = boxes({{5, 1, 5, 3}, {1, 1, 3, 3}});
    const MatrixXf iou = ocsort::iou_batch(first, second);
    const MatrixXf giou = ocsort::giou_batch(first, second);
    EXPECT_FLOAT_EQ(giou(1, 1), 1.0f / 7.0f);
    for (Eigen::Index i = 0; i < 2; ++i) {
        for (Eigen::Index j = 0; j < 2; ++j) {
            if (std::isnan(iou(i, j))) {
                EXPECT_TRUE(std::isnan(giou(i, j)));
            } else {
                EXPECT_EQ(giou(i, j), iou(i, j));
            }
        }
    }
}

TEST(BatchSimilarity, EmptyListsGiveEmptyMatrices) {
    const MatrixXf none(0, 6);
    const MatrixXf two = boxes({{0, 0, 1, 1}, {1, 1, 2, 2}});
    EXPECT_EQ(ocsort::iou_batch(none, two).rows(), 0);
    EXPECT_EQ(ocsort::iou_batch(none, two).cols(), 2);
    EXPECT_EQ(ocsort::giou_batch(two, MatrixXf()).rows(), 2);
    EXPECT_EQ(ocsort::giou_batch(two, MatrixXf()).cols(), 0);
    const auto dirs = ocsort::speed_direction_batch(none, two);
    EXPECT_EQ(std::get<0>(dirs).rows(), 2);
    EXPECT_EQ(std::get<0>(dirs).cols(), 0);
}

TEST(BatchSimilarity, TooFewColumnsAreRefused) {
    const MatrixXf narrow = boxes({{0, 0, 1}});
    const MatrixXf box = boxes({{0, 0, 1, 1}});
    EXPECT_THROW(ocsort::iou_batch(narrow, box), std::invalid_argument);
    EXPECT_THROW(ocsort::giou_batch(box, narrow), std::invalid_argument);
    EXPECT_THROW(ocsort::speed_direction_batch(box, narrow), std::invalid_argument);
}

TEST(SpeedDirectionBatch, TracksAreRowsAndDetectionsColumns) {
    const MatrixXf dets = boxes({{3, 4, 5, 6, 0.9f}, {0, 0, 2, 2, 0.9f}, {-2, 1, 0, 3, 0.9f}});
    const MatrixXf tracks = boxes({{0, 0, 2, 2, 0.5f}, {3, 4, 5, 6, 0.5f}});
    const auto [dy, dx] = ocsort::speed_direction_batch(dets, tracks);
    ASSERT_EQ(dy.rows(), 2);
    ASSERT_EQ(dy.cols(), 3);
    ASSERT_EQ(dx.rows(), 2);
    ASSERT_EQ(dx.cols(), 3);
    // Track 0 centre (1, 1) to detection 0 centre (4, 5): distance 5, slightly shortened.
    EXPECT_NEAR(dy(0, 0), 0.8f, 1e-6f);
    EXPECT_NEAR(dx(0, 0), 0.6f, 1e-6f);
    EXPECT_LT(dy(0, 0), 0.8f);
    EXPECT_LT(dx(0, 0), 0.6f);
    // Opposite direction from track 1 back to detection 1.
    EXPECT_NEAR(dy(1, 1), -0.8f, 1e-6f);
    EXPECT_NEAR(dx(1, 1), -0.6f, 1e-6f);
    // Coinciding centres give no direction.
    EXPECT_EQ(dy(0, 1), 0.0f);
    EXPECT_EQ(dx(0, 1), 0.0f);
    // Track 0 (1, 1) to detection 2 centre (-1, 2): straight left and a bit down.
    EXPECT_NEAR(dx(0, 2), -2.0f / std::sqrt(5.0f), 1e-6f);
    EXPECT_NEAR(dy(0, 2), 1.0f / std::sqrt(5.0f), 1e-6f);
}

// ---------------------------------------------------------------- associate

using Result = std::tuple<std::vector<Eigen::Matrix<int, 1, 2> >, std::vector<int>, std::vector<int> >;

std::vector<std::pair<int, int> > pairs_of(const Result& r) {
    std::vector<std::pair<int, int> > out;
    for (const auto& m : std::get<0>(r)) out.emplace_back(m(0), m(1));
    return out;
}

// Tracks without a look-back observation: no direction term.
MatrixXf no_history(Eigen::Index n) { return MatrixXf::Constant(n, 5, -1.0f); }

using Pairs = std::vector<std::pair<int, int> >;
using Indices = std::vector<int>;

TEST(Associate, NoTracksLeavesEveryDetectionUnmatched) {
    const MatrixXf dets = boxes({{0, 0, 1, 1, 0.9f, 0}, {2, 2, 3, 3, 0.9f, 0}, {4, 4, 5, 5, 0.9f, 0}});
    const Result r = ocsort::associate(dets, MatrixXf(0, 5), 0.3f, MatrixXf(0, 2), MatrixXf(0, 5), 0.2f);
    EXPECT_TRUE(std::get<0>(r).empty());
    EXPECT_EQ(std::get<1>(r), (Indices{0, 1, 2}));
    EXPECT_TRUE(std::get<2>(r).empty());
}

TEST(Associate, NoDetectionsLeavesEveryTrackUnmatched) {
    const MatrixXf tracks = boxes({{0, 0, 1, 1, 0}, {2, 2, 3, 3, 0}});
    const Result r =
        ocsort::associate(MatrixXf(0, 6), tracks, 0.3f, MatrixXf::Zero(2, 2), no_history(2), 0.2f);
    EXPECT_TRUE(std::get<0>(r).empty());
    EXPECT_TRUE(std::get<1>(r).empty());
    EXPECT_EQ(std::get<2>(r), (Indices{0, 1}));
}

TEST(Associate, OneToOneOverlapsAreTakenDirectly) {
    // IoU 0.5 for detection 0 with track 1, and detection 1 with track 0; detection 2 alone.
    const MatrixXf dets =
        boxes({{0, 0, 4, 4, 0.9f, 0}, {20, 20, 24, 24, 0.9f, 0}, {50, 50, 51, 51, 0.9f, 0}});
    const MatrixXf tracks = boxes({{20, 20, 24, 22, 0}, {0, 0, 4, 2, 0}});
    // Opposite motion everywhere would not matter: the shortcut looks at IoU only.
    const MatrixXf velocities = boxes({{-1, 0}, {-1, 0}});
    const MatrixXf history = boxes({{20, 10, 24, 12, 0.9f}, {0, -10, 4, -8, 0.9f}});
    const Result r = ocsort::associate(dets, tracks, 0.3f, velocities, history, 1.0f);
    EXPECT_EQ(pairs_of(r), (Pairs{{0, 1}, {1, 0}}));
    EXPECT_EQ(std::get<1>(r), (Indices{2}));
    EXPECT_TRUE(std::get<2>(r).empty());
}

TEST(Associate, CompetingOverlapsGoToTheSolver) {
    // IoU 0.5 with track 0 and 0.4 with track 1, both above the threshold.
    const MatrixXf dets = boxes({{0, 0, 10, 10, 0.9f, 0}});
    const MatrixXf tracks = boxes({{0, 0, 10, 5, 0}, {0, 0, 10, 4, 0}});
    const Result r = ocsort::associate(dets, tracks, 0.3f, MatrixXf::Zero(2, 2), no_history(2), 0.2f);
    EXPECT_EQ(pairs_of(r), (Pairs{{0, 0}}));
    EXPECT_TRUE(std::get<1>(r).empty());
    EXPECT_EQ(std::get<2>(r), (Indices{1}));
}

TEST(Associate, ThresholdFilterAppendsInCandidateOrder) {
    // No overlap at all: the solver pairs crosswise at zero cost and the filter splits both.
    const MatrixXf dets = boxes({{0, 0, 1, 1, 0.9f, 0}, {10, 10, 11, 11, 0.9f, 0}});
    const MatrixXf tracks = boxes({{20, 20, 21, 21, 0}, {30, 30, 31, 31, 0}});
    const Result r = ocsort::associate(dets, tracks, 0.3f, MatrixXf::Zero(2, 2), no_history(2), 0.2f);
    EXPECT_TRUE(std::get<0>(r).empty());
    EXPECT_EQ(std::get<1>(r), (Indices{0, 1}));
    EXPECT_EQ(std::get<2>(r), (Indices{1, 0}));
}

TEST(Associate, IouEqualToTheThresholdMatchesOnlyThroughTheSolver) {
    // IoU exactly 0.5 with both tracks: the solver pairs it (on a tie, with the later track)
    // and the filter keeps it.
    const MatrixXf dets = boxes({{0, 0, 4, 4, 0.9f, 0}});
    const MatrixXf tracks = boxes({{0, 0, 4, 2, 0}, {0, 2, 4, 4, 0}});
    const Result solved = ocsort::associate(dets, tracks, 0.5f, MatrixXf::Zero(2, 2), no_history(2), 0.2f);
    EXPECT_EQ(pairs_of(solved), (Pairs{{0, 1}}));
    EXPECT_EQ(std::get<2>(solved), (Indices{0}));
    // Next to a clear one-to-one pair the shortcut applies, and it leaves the equal pair out.
    const MatrixXf two_dets = boxes({{0, 0, 4, 4, 0.9f, 0}, {20, 20, 24, 24, 0.9f, 0}});
    const MatrixXf two_tracks = boxes({{0, 0, 4, 2, 0}, {20, 20, 24, 23, 0}});
    const Result shortcut =
        ocsort::associate(two_dets, two_tracks, 0.5f, MatrixXf::Zero(2, 2), no_history(2), 0.2f);
    EXPECT_EQ(pairs_of(shortcut), (Pairs{{1, 1}}));
    EXPECT_EQ(std::get<1>(shortcut), (Indices{0}));
    EXPECT_EQ(std::get<2>(shortcut), (Indices{0}));
}

// One detection (0, 0, 10, 10), score `score`, against track 0 with IoU 0.6 and track 1 with
// IoU `iou1`. Track 0 has no look-back observation but a velocity pointing at the detection,
// so only its missing history keeps it from a direction bonus. Track 1 looks back to a box
// straight above the detection; its velocity points down (+1, towards the detection) or up.
struct DirectionCase {
    const char* name;
    float iou1;
    float track1_dy;
    float track1_history_score;
    float score;
    int winner;
};

TEST(Associate, DirectionTermShiftsTheCostByWeightTimesScoreOverTwo) {
    // 0.5 (straight ahead) x 0.2 x 0.9 = 0.09 either way.
    const DirectionCase cases[] = {
        {"ahead makes up 0.08", 0.52f, 1.0f, 0.9f, 0.9f, 1},
        {"ahead does not make up 0.10", 0.50f, 1.0f, 0.9f, 0.9f, 0},
        {"behind loses a lead of 0.08", 0.68f, -1.0f, 0.9f, 0.9f, 0},
        {"behind keeps a lead of 0.10", 0.70f, -1.0f, 0.9f, 0.9f, 1},
        {"no history, no bonus", 0.52f, 1.0f, -1.0f, 0.9f, 0},
        {"zero score, no bonus", 0.52f, 1.0f, 0.9f, 0.0f, 0},
    };
    for (const DirectionCase& c : cases) {
        const MatrixXf dets = boxes({{0, 0, 10, 10, c.score, 0}});
        const MatrixXf tracks = boxes({{0, 0, 10, 6, 0}, {0, 0, 10, 10 * c.iou1, 0}});
        const float diagonal = std::sqrt(0.5f);
        const MatrixXf velocities = boxes({{diagonal, diagonal}, {c.track1_dy, 0}});
        const MatrixXf history = boxes({{-1, -1, -1, -1, -1}, {0, -20, 10, -10, c.track1_history_score}});
        const Result r = ocsort::associate(dets, tracks, 0.3f, velocities, history, 0.2f);
        EXPECT_EQ(pairs_of(r), (Pairs{{0, c.winner}})) << c.name;
        EXPECT_EQ(std::get<2>(r), (Indices{1 - c.winner})) << c.name;
    }
}

TEST(Associate, SolverDropsSmallOverlapsWithOpposingMotion) {
    // Detection 1 overlaps tracks 1 and 2 with IoU 10/190 each, above the 0.02 threshold;
    // both tracks move away from it, so each pair costs 0.09 - 0.053 > 0.01.
    const MatrixXf dets = boxes({{0, 0, 10, 10, 0.9f, 0}, {29, 0, 39, 10, 0.9f, 0}});
    const MatrixXf tracks = boxes({{0, 0, 10, 10, 0}, {20, 0, 30, 10, 0}, {38, 0, 48, 10, 0}});
    const MatrixXf velocities = boxes({{0, 1}, {0, -1}, {0, -1}});
    const MatrixXf history = boxes({{-1, -1, -1, -1, -1}, {0, 0, 10, 10, 0.9f}, {0, 0, 10, 10, 0.9f}});
    const Result opposed = ocsort::associate(dets, tracks, 0.02f, velocities, history, 0.2f);
    EXPECT_EQ(pairs_of(opposed), (Pairs{{0, 0}}));
    EXPECT_EQ(std::get<1>(opposed), (Indices{1}));
    EXPECT_EQ(std::get<2>(opposed), (Indices{1, 2}));

    const Result unweighted = ocsort::associate(dets, tracks, 0.02f, velocities, history, 0.0f);
    ASSERT_EQ(std::get<0>(unweighted).size(), 2u);
    EXPECT_EQ(std::get<0>(unweighted)[1](0), 1);
    EXPECT_TRUE(std::get<1>(unweighted).empty());
    EXPECT_EQ(std::get<2>(unweighted).size(), 1u);
}

TEST(Associate, DegenerateBoxesStayUnmatched) {
    // Detection 0 has a NaN box; detection 1 overlaps both tracks, so the solver runs.
    const MatrixXf dets = boxes({{kNaN, 0, 10, 10, 0.9f, 0}, {0, 0, 10, 10, 0.9f, 0}});
    const MatrixXf tracks = boxes({{0, 0, 10, 6, 0}, {0, 0, 10, 5, 0}});
    const MatrixXf history = boxes({{0, -20, 10, -10, 0.9f}, {0, -20, 10, -10, 0.9f}});
    const Result r = ocsort::associate(dets, tracks, 0.3f, boxes({{1, 0}, {1, 0}}), history, 0.2f);
    EXPECT_EQ(pairs_of(r), (Pairs{{1, 0}}));
    EXPECT_EQ(std::get<1>(r), (Indices{0}));
    EXPECT_EQ(std::get<2>(r), (Indices{1}));
}

TEST(Associate, MismatchedShapesAreRefused) {
    const MatrixXf dets = boxes({{0, 0, 10, 10, 0.9f, 0}});
    const MatrixXf tracks = boxes({{0, 0, 10, 6, 0}, {0, 0, 10, 5, 0}});
    EXPECT_THROW(ocsort::associate(dets, tracks, 0.3f, MatrixXf::Zero(1, 2), no_history(2), 0.2f),
                 std::invalid_argument);
    EXPECT_THROW(ocsort::associate(dets, tracks, 0.3f, MatrixXf::Zero(2, 2), MatrixXf::Zero(2, 4), 0.2f),
                 std::invalid_argument);
    EXPECT_THROW(ocsort::associate(dets.leftCols(3), tracks, 0.3f, MatrixXf::Zero(2, 2), no_history(2), 0.2f),
                 std::invalid_argument);
}

}  // namespace
