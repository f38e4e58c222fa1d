#include <tavrin/association.h>

#include "association_internal.h"
#include "every_target.h"
#include "pair_kernels.h"
#include <tavrin/lapjv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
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

// ---------------------------------------------------------------- vector targets

namespace pk = ocsort::internal;

const float kInf = std::numeric_limits<float>::infinity();

// One first-stage matching problem, shaped as the tracker passes it.
struct PairProblem {
    MatrixXf dets;        // nd x 6: box, score, class
    MatrixXf tracks;      // nt x 5: predicted box, 0
    MatrixXf velocities;  // nt x 2: (dy, dx)
    MatrixXf previous;    // nt x 5: look-back box and score
    float threshold;
    float weight;
};

// The IoU and the solver cost of one pair, written out plainly, one operation at a time as
// the batch functions define them.
float plain_iou(const PairProblem& p, Eigen::Index d, Eigen::Index t) {
    const float ax1 = p.dets(d, 0), ay1 = p.dets(d, 1), ax2 = p.dets(d, 2), ay2 = p.dets(d, 3);
    const float bx1 = p.tracks(t, 0), by1 = p.tracks(t, 1), bx2 = p.tracks(t, 2), by2 = p.tracks(t, 3);
    const float w = std::max(std::min(ax2, bx2) - std::max(ax1, bx1), 0.0f);
    const float h = std::max(std::min(ay2, by2) - std::max(ay1, by1), 0.0f);
    const float inter = w * h;
    const float area_a = (ax2 - ax1) * (ay2 - ay1);
    const float area_b = (bx2 - bx1) * (by2 - by1);
    return inter / ((area_a + area_b) - inter);
}

float plain_cost(const PairProblem& p, Eigen::Index d, Eigen::Index t) {
    const float det_cx = (p.dets(d, 0) + p.dets(d, 2)) / 2.0f;
    const float det_cy = (p.dets(d, 1) + p.dets(d, 3)) / 2.0f;
    const float trk_cx = (p.previous(t, 0) + p.previous(t, 2)) / 2.0f;
    const float trk_cy = (p.previous(t, 1) + p.previous(t, 3)) / 2.0f;
    const float dx = det_cx - trk_cx;
    const float dy = det_cy - trk_cy;
    const float norm = std::sqrt(dx * dx + dy * dy) + 0.000001f;
    const float dir_y = dy / norm;
    const float dir_x = dx / norm;
    const float cosine = p.velocities(t, 1) * dir_x + p.velocities(t, 0) * dir_y;
    const float angle = std::acos(std::max(std::min(cosine, 1.0f), -1.0f));
    const float consistency = (1.5707964f - std::abs(angle)) / 3.1415927f;
    const float valid = p.previous(t, 4) >= 0.0f ? 1.0f : 0.0f;
    const float direction = ((valid * consistency) * p.weight) * p.dets(d, 4);
    return -(plain_iou(p, d, t) + direction);
}

std::uint32_t bits_of(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Bit for bit; any NaN equals any NaN, since the payload never reaches a result.
bool same_bits(float a, float b) { return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b)); }

// Ordinary boxes around a crowd, and with `odd` set, one value in five replaced by one that
// breaks the arithmetic: NaN, infinities, signed zeros, huge and tiny magnitudes, reversed
// and empty boxes, missing look-back observations, directions off the unit circle.
PairProblem random_problem(std::mt19937& rng, Eigen::Index nd, Eigen::Index nt, bool odd) {
    std::uniform_real_distribution<float> pos(0.0f, 60.0f);
    std::uniform_real_distribution<float> size(2.0f, 30.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    const float specials[] = {kNaN, kInf, -kInf, 0.0f, -0.0f, 3e38f, -3e38f, 1e-42f, 1.0f, -1.0f, 1e-20f};
    const auto special = [&] { return specials[pick(rng) % (sizeof specials / sizeof specials[0])]; };
    const auto maybe = [&](float v) { return odd && pick(rng) < 20 ? special() : v; };
    const auto box_row = [&](MatrixXf& m, Eigen::Index r) {
        const float x = pos(rng), y = pos(rng);
        float w = size(rng), h = size(rng);
        if (odd && pick(rng) < 10) w = -w;  // reversed
        if (odd && pick(rng) < 10) h = 0.0f;  // empty
        m(r, 0) = maybe(x);
        m(r, 1) = maybe(y);
        m(r, 2) = maybe(x + w);
        m(r, 3) = maybe(y + h);
        if (odd && pick(rng) < 5) {
            // No width, from +0 to -0: overlaps come out as -0, whose sign the kernels must keep.
            m(r, 0) = 0.0f;
            m(r, 2) = -0.0f;
        }
    };
    PairProblem p;
    p.dets.resize(nd, 6);
    for (Eigen::Index d = 0; d < nd; ++d) {
        box_row(p.dets, d);
        p.dets(d, 4) = maybe(std::uniform_real_distribution<float>(0.3f, 1.0f)(rng));
        p.dets(d, 5) = 0.0f;
    }
    p.tracks.resize(nt, 5);
    p.velocities.resize(nt, 2);
    p.previous.resize(nt, 5);
    for (Eigen::Index t = 0; t < nt; ++t) {
        // Predictions near a detection, so that many pairs overlap.
        if (nd > 0 && pick(rng) < 60) {
            const Eigen::Index d = std::uniform_int_distribution<Eigen::Index>(0, nd - 1)(rng);
            for (int k = 0; k < 4; ++k) p.tracks(t, k) = maybe(p.dets(d, k) + unit(rng) * 3.0f);
        } else {
            box_row(p.tracks, t);
        }
        p.tracks(t, 4) = 0.0f;
        const float angle = unit(rng) * 3.1415927f;
        p.velocities(t, 0) = maybe(std::sin(angle));
        p.velocities(t, 1) = maybe(std::cos(angle));
        if (pick(rng) < 10) p.velocities.row(t).setZero();
        if (pick(rng) < 15) {
            p.previous.row(t).setConstant(-1.0f);
        } else {
            box_row(p.previous, t);
            p.previous(t, 4) = maybe(std::uniform_real_distribution<float>(0.3f, 1.0f)(rng));
        }
    }
    const float thresholds[] = {0.3f, 0.1f, 0.0f, -1.0f, 0.9f, kNaN};
    p.threshold = odd ? thresholds[pick(rng) % 6] : 0.3f;
    const float weights[] = {0.2f, 0.0f, 1.0f, -0.5f, kInf, kNaN};
    p.weight = odd ? weights[pick(rng) % 6] : 0.2f;
    return p;
}

// The pair loops' columns: each track column twice over, then the room the loops read (the
// library pads with zeros; here the second copy gives the lanes past the last track real
// overlaps, which must not be counted); detection centres made once. Every
// detection array is its own allocation, so that reading past the last detection is an
// overflow the address sanitizer sees.
struct PairLayout {
    std::vector<std::vector<float> > columns;
    std::vector<std::vector<float> > per_det;
    explicit PairLayout(const PairProblem& p) {
        const Eigen::Index nd = p.dets.rows();
        const Eigen::Index nt = p.tracks.rows();
        const std::size_t padded = 2 * static_cast<std::size_t>(nt) + pk::kTailRoom;
        columns.assign(10, std::vector<float>(padded, 0.0f));
        for (Eigen::Index copy = 0; copy < 2; ++copy) {
            for (Eigen::Index t = 0; t < nt; ++t) {
                const Eigen::Index at = copy * nt + t;
                for (int k = 0; k < 4; ++k) columns[k][at] = p.tracks(t, k);
                columns[4][at] = (p.tracks(t, 2) - p.tracks(t, 0)) * (p.tracks(t, 3) - p.tracks(t, 1));
                columns[5][at] = (p.previous(t, 0) + p.previous(t, 2)) / 2.0f;
                columns[6][at] = (p.previous(t, 1) + p.previous(t, 3)) / 2.0f;
                columns[7][at] = p.velocities(t, 1);
                columns[8][at] = p.velocities(t, 0);
                columns[9][at] = p.previous(t, 4) >= 0.0f ? 1.0f : 0.0f;
            }
        }
        // x1, y1, x2, y2, score, centre x, centre y
        per_det.assign(7, std::vector<float>(static_cast<std::size_t>(nd)));
        for (Eigen::Index d = 0; d < nd; ++d) {
            for (int k = 0; k < 5; ++k) per_det[k][d] = p.dets(d, k);
            per_det[5][d] = (p.dets(d, 0) + p.dets(d, 2)) / 2.0f;
            per_det[6][d] = (p.dets(d, 1) + p.dets(d, 3)) / 2.0f;
        }
    }
    pk::PairColumns view(const PairProblem& p) const {
        pk::PairColumns c{};
        c.nd = p.dets.rows();
        c.nt = p.tracks.rows();
        c.det = {per_det[0].data(), per_det[1].data(), per_det[2].data(), per_det[3].data()};
        c.det_score = per_det[4].data();
        c.det_cx = per_det[5].data();
        c.det_cy = per_det[6].data();
        c.trk = {columns[0].data(), columns[1].data(), columns[2].data(), columns[3].data()};
        c.area = columns[4].data();
        c.prev_cx = columns[5].data();
        c.prev_cy = columns[6].data();
        c.vel_x = columns[7].data();
        c.vel_y = columns[8].data();
        c.valid = columns[9].data();
        return c;
    }
};

// The kernels follow the target the tests pick, so each of the tests below runs every one.
TEST(PairKernels, RunAtTheTargetPicked) {
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    EXPECT_GE(targets.size(), 2u);  // at least the emulated target and one of the processor's
    for (const std::int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_EQ(pk::dispatched_target(), target) << hwy::TargetName(target);
    }
    hwy::SetSupportedTargetsForTest(0);
    EXPECT_EQ(pk::dispatched_target(), targets.front());  // the best
}

// The vector arc cosine against the C library on a spread of inputs, the ends of its domain
// and values outside it; scripts/check_acos.sh tries every float in [-1, 1].
TEST(PairKernels, ArcCosineHasTheCLibrarysBits) {
    std::vector<float> in;
    for (std::uint32_t m = 0; m <= 0x3f800000u; m += 9973) {
        float v;
        std::memcpy(&v, &m, sizeof v);
        in.push_back(v);
        in.push_back(-v);
    }
    for (float v : {1.0f, -1.0f, 0.5f, -0.5f, 0.49999997f, -0.49999997f, 1.0000001f, -1.0000001f, 2.0f, kNaN,
                    std::numeric_limits<float>::infinity(), 1e-30f, -1e-30f})
        in.push_back(v);
    at_every_target([&] {
        // Every length up to a few vectors, so the partial last vector is tried at each width.
        for (std::size_t n : {in.size(), std::size_t{1}, std::size_t{5}, std::size_t{17}, std::size_t{33}}) {
            std::vector<float> out(n);
            pk::acos_array(in.data() + in.size() - n, out.data(), n);
            for (std::size_t k = 0; k < n; ++k) {
                const float x = in[in.size() - n + k];
                ASSERT_TRUE(same_bits(out[k], std::acos(x))) << "acos(" << x << ") " << out[k];
            }
        }
    });
}

// Just the room the kernels may spill into after the last pair.
std::size_t with_room(Eigen::Index pairs) { return static_cast<std::size_t>(pairs) + pk::kTailRoom; }

TEST(PairKernels, EveryTargetGivesThePlainFormulasBits) {
    std::mt19937 rng(17);
    // Track counts around multiples of four, eight and sixteen, so partial last vectors occur,
    // below a vector's width (rows one by one) and from one width up (vectors across rows).
    const Eigen::Index track_counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 32, 33, 47, 50, 59, 65, 130};
    const Eigen::Index det_counts[] = {1, 2, 5, 9, 17};
    for (bool odd : {false, true}) {
        for (Eigen::Index nd : det_counts) {
            for (Eigen::Index nt : track_counts) {
                for (int round = 0; round < 6; ++round) {
                    const PairProblem p = random_problem(rng, nd, nt, odd);
                    const PairLayout layout(p);
                    const pk::PairColumns c = layout.view(p);
                    SCOPED_TRACE(::testing::Message() << nd << " x " << nt << (odd ? ", odd values" : ""));
                    at_every_target([&] {
                        std::vector<float> iou(with_room(nd * nt), 1234.0f);
                        std::vector<float> cost(with_room(nd * nt), 1234.0f);
                        std::vector<int> per_det(nd, 0), partner(nd, -1), per_trk(nt, 0);
                        pk::iou_rows(c, p.threshold, iou.data(), per_det.data(), partner.data(), per_trk.data());
                        pk::cost_rows(c, p.weight, iou.data(), cost.data());
                        std::vector<int> want_det(nd, 0), want_partner(nd, -1), want_trk(nt, 0);
                        for (Eigen::Index d = 0; d < nd; ++d) {
                            for (Eigen::Index t = 0; t < nt; ++t) {
                                const float want_iou = plain_iou(p, d, t);
                                const float want_cost = plain_cost(p, d, t);
                                ASSERT_TRUE(same_bits(iou[d * nt + t], want_iou))
                                    << "iou(" << d << ", " << t << ") " << iou[d * nt + t] << " vs " << want_iou;
                                ASSERT_TRUE(same_bits(cost[d * nt + t], want_cost))
                                    << "cost(" << d << ", " << t << ") " << cost[d * nt + t] << " vs " << want_cost;
                                if (want_iou > p.threshold) {
                                    ++want_det[d];
                                    ++want_trk[t];
                                    want_partner[d] = static_cast<int>(t);
                                }
                            }
                        }
                        EXPECT_EQ(per_det, want_det);
                        EXPECT_EQ(per_trk, want_trk);
                        EXPECT_EQ(partner, want_partner);
                    });
                }
            }
        }
    }
}

// Counts from boxes laid out so the answer is known: track t is the 10 x 10 square at x = 10 t,
// and detection d a strip over tracks a..b (b at most a + 3), so it has IoU 1 / (b - a + 1)
// with each of them and 0 with the rest; with `equal` set, every box is the first square, so
// every pair has IoU 1. Strips end at the row's end, where a row's last vector runs on into
// lanes that must not be counted, the next row's or past the last pair.
TEST(PairKernels, CountsTakeEachPairAboveOnceAndPartnerIsTheLastTrack) {
    struct Shape {
        Eigen::Index nd, nt;
    };
    const Shape shapes[] = {{1, 7},  {1, 8},  {1, 9},  {1, 16}, {1, 17}, {2, 9},  {3, 15},
                            {3, 17}, {5, 23}, {4, 33}, {7, 50}, {16, 59}, {3, 100}};
    at_every_target([&] {
        for (const Shape& shape : shapes) {
            for (bool equal : {false, true}) {
                const Eigen::Index nd = shape.nd, nt = shape.nt;
                SCOPED_TRACE(::testing::Message() << nd << " x " << nt << (equal ? ", equal boxes" : ", strips"));
                PairProblem p;
                p.dets = MatrixXf::Zero(nd, 6);
                p.tracks = MatrixXf::Zero(nt, 5);
                p.velocities = MatrixXf::Zero(nt, 2);
                p.previous = no_history(nt);
                p.threshold = 0.1f;
                p.weight = 0.2f;
                std::vector<int> want_det(nd), want_partner(nd), want_trk(nt, 0);
                for (Eigen::Index t = 0; t < nt; ++t) {
                    const float x = equal ? 0.0f : 10.0f * static_cast<float>(t);
                    p.tracks.row(t).head(4) << x, 0.0f, x + 10.0f, 10.0f;
                }
                for (Eigen::Index d = 0; d < nd; ++d) {
                    // One to four tracks, at or near the end of the row.
                    const Eigen::Index a = equal ? 0 : std::max<Eigen::Index>(0, nt - 1 - 3 * (d % 2) - d % 3);
                    const Eigen::Index b = equal ? nt - 1 : std::min(nt - 1, a + 3);
                    const float x1 = equal ? 0.0f : 10.0f * static_cast<float>(a);
                    const float x2 = equal ? 10.0f : 10.0f * static_cast<float>(b + 1);
                    p.dets.row(d).head(5) << x1, 0.0f, x2, 10.0f, 0.9f;
                    want_det[d] = static_cast<int>(b - a + 1);
                    want_partner[d] = static_cast<int>(b);
                    for (Eigen::Index t = a; t <= b; ++t) ++want_trk[t];
                }
                const PairLayout layout(p);
                std::vector<float> iou(with_room(nd * nt));
                std::vector<int> per_det(nd, 0), partner(nd, -1), per_trk(nt, 0);
                pk::iou_rows(layout.view(p), p.threshold, iou.data(), per_det.data(), partner.data(), per_trk.data());
                EXPECT_EQ(per_det, want_det);
                EXPECT_EQ(partner, want_partner);
                EXPECT_EQ(per_trk, want_trk);
                // Nothing above a threshold of one.
                std::fill(per_det.begin(), per_det.end(), 0);
                std::fill(partner.begin(), partner.end(), -1);
                std::fill(per_trk.begin(), per_trk.end(), 0);
                pk::iou_rows(layout.view(p), 1.0f, iou.data(), per_det.data(), partner.data(), per_trk.data());
                EXPECT_EQ(per_det, std::vector<int>(nd, 0));
                EXPECT_EQ(partner, std::vector<int>(nd, -1));
                EXPECT_EQ(per_trk, std::vector<int>(nt, 0));
            }
        }
    });
}

// associate() written plainly: the matrices element by element, the shortcut, the solver and
// the threshold filter.
Result plain_associate(const PairProblem& p) {
    const Eigen::Index nd = p.dets.rows(), nt = p.tracks.rows();
    std::vector<std::pair<int, int> > candidates;
    std::vector<int> per_det(nd, 0), per_trk(nt, 0);
    for (Eigen::Index d = 0; d < nd; ++d) {
        for (Eigen::Index t = 0; t < nt; ++t) {
            if (plain_iou(p, d, t) > p.threshold) {
                ++per_det[d];
                ++per_trk[t];
            }
        }
    }
    const bool one_to_one = *std::max_element(per_det.begin(), per_det.end()) == 1 &&
                            *std::max_element(per_trk.begin(), per_trk.end()) == 1;
    if (one_to_one) {
        for (Eigen::Index d = 0; d < nd; ++d)
            for (Eigen::Index t = 0; t < nt; ++t)
                if (plain_iou(p, d, t) > p.threshold) candidates.emplace_back(d, t);
    } else {
        std::vector<std::vector<float> > cost(nd, std::vector<float>(nt));
        for (Eigen::Index d = 0; d < nd; ++d)
            for (Eigen::Index t = 0; t < nt; ++t) cost[d][t] = plain_cost(p, d, t);
        std::vector<int> rows, cols;
        execLapjv(cost, rows, cols, true, 0.01f, true);
        for (Eigen::Index d = 0; d < nd; ++d)
            if (rows[d] >= 0) candidates.emplace_back(d, rows[d]);
    }
    Result r;
    std::vector<char> det_taken(nd, 0), trk_taken(nt, 0);
    for (const auto& [d, t] : candidates) det_taken[d] = trk_taken[t] = 1;
    for (Eigen::Index d = 0; d < nd; ++d)
        if (!det_taken[d]) std::get<1>(r).push_back(d);
    for (Eigen::Index t = 0; t < nt; ++t)
        if (!trk_taken[t]) std::get<2>(r).push_back(t);
    for (const auto& [d, t] : candidates) {
        if (plain_iou(p, d, t) < p.threshold) {
            std::get<1>(r).push_back(d);
            std::get<2>(r).push_back(t);
        } else {
            std::get<0>(r).emplace_back(d, t);
        }
    }
    return r;
}

TEST(AtEveryTarget, AssociateMatchesThePlainComputation) {
    std::mt19937 rng(23);
    const Eigen::Index sizes[][2] = {{1, 1},  {1, 9},  {3, 2},   {5, 7},   {8, 8},   {9, 17},  {20, 13},
                                     {31, 40}, {50, 70}, {1, 50}, {6, 16}, {7, 33}, {12, 59}, {40, 200}};
    at_every_target([&] {
        for (bool odd : {false, true}) {
            for (const auto& size : sizes) {
                for (int round = 0; round < 4; ++round) {
                    const PairProblem p = random_problem(rng, size[0], size[1], odd);
                    const Result want = plain_associate(p);
                    const Result got =
                        ocsort::associate(p.dets, p.tracks, p.threshold, p.velocities, p.previous, p.weight);
                    ASSERT_EQ(pairs_of(got), pairs_of(want)) << size[0] << " x " << size[1];
                    ASSERT_EQ(std::get<1>(got), std::get<1>(want));
                    ASSERT_EQ(std::get<2>(got), std::get<2>(want));
                }
            }
        }
    });
}

// The similarity matrices written out plainly, as the pairwise array expressions define them.
struct PlainSimilarity {
    MatrixXf iou;
    MatrixXf giou;
};

PlainSimilarity plain_similarity(const MatrixXf& a, const MatrixXf& b) {
    PlainSimilarity out{MatrixXf(a.rows(), b.rows()), MatrixXf(a.rows(), b.rows())};
    bool enclosed = true;
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
        for (Eigen::Index j = 0; j < b.rows(); ++j) {
            const float w = std::max(std::min(a(i, 2), b(j, 2)) - std::max(a(i, 0), b(j, 0)), 0.0f);
            const float h = std::max(std::min(a(i, 3), b(j, 3)) - std::max(a(i, 1), b(j, 1)), 0.0f);
            const float inter = w * h;
            const float area_a = (a(i, 2) - a(i, 0)) * (a(i, 3) - a(i, 1));
            const float area_b = (b(j, 2) - b(j, 0)) * (b(j, 3) - b(j, 1));
            const float iou = inter / ((area_a + area_b) - inter);
            const float wc = std::max(a(i, 2), b(j, 2)) - std::min(a(i, 0), b(j, 0));
            const float hc = std::max(a(i, 3), b(j, 3)) - std::min(a(i, 1), b(j, 1));
            enclosed = enclosed && wc > 0.0f && hc > 0.0f;
            const float enclose = wc * hc;
            out.iou(i, j) = iou;
            out.giou(i, j) = ((iou - (enclose - inter) / enclose) + 1.0f) / 2.0f;
        }
    }
    if (!enclosed) out.giou = out.iou;
    return out;
}

TEST(AtEveryTarget, SimilarityMatricesMatchThePlainFormulas) {
    std::mt19937 rng(29);
    // First lists shorter than a vector beside several columns, whose last vectors run on into
    // the next columns but must stop at the matrix's end.
    const Eigen::Index sizes[][2] = {{1, 1}, {1, 2}, {1, 5}, {2, 3}, {3, 2}, {4, 5}, {7, 3}, {8, 1},
                                     {9, 9}, {15, 4}, {17, 6}, {33, 2}, {5, 1}, {6, 2}};
    at_every_target([&] {
        for (bool odd : {false, true}) {
            for (const auto& size : sizes) {
                for (int round = 0; round < 6; ++round) {
                    // Reuses the crowd generator: its detections and predictions are the two lists.
                    const PairProblem p = random_problem(rng, size[0], size[1], odd);
                    const PlainSimilarity want = plain_similarity(p.dets, p.tracks);
                    const MatrixXf iou = ocsort::iou_batch(p.dets, p.tracks);
                    const MatrixXf giou = ocsort::giou_batch(p.dets, p.tracks);
                    ASSERT_EQ(iou.rows(), size[0]);
                    ASSERT_EQ(giou.cols(), size[1]);
                    for (Eigen::Index i = 0; i < size[0]; ++i) {
                        for (Eigen::Index j = 0; j < size[1]; ++j) {
                            ASSERT_TRUE(same_bits(iou(i, j), want.iou(i, j)))
                                << "iou(" << i << ", " << j << ") " << iou(i, j) << " vs " << want.iou(i, j);
                            ASSERT_TRUE(same_bits(giou(i, j), want.giou(i, j)))
                                << "giou(" << i << ", " << j << ") " << giou(i, j) << " vs " << want.giou(i, j);
                        }
                    }
                }
            }
        }
    });
}

}  // namespace
