// The evaluation's rules, each on a small hand-made sequence: the benchmarks' ground-truth
// rules, CLEAR's matching and counts, identity matching, HOTA, combining, and bad input.
#include <tavrin/eval/evaluate.h>
#include <tavrin/eval/files.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace ev = tavrin::eval;
using ev::Benchmark;

// A 10 x 10 box at (x, 0), and one cut to the given height (its IoU with the full box is
// height / 10).
ev::Box box_at(double x, double height = 10) { return ev::Box{x, 0, 10, height}; }

ev::GroundTruthRow person(int frame, int id, ev::Box box) { return {frame, id, box, 1, 1, 0}; }
ev::GroundTruthRow other(int frame, int id, ev::Box box, int cls, double consider = 0) {
    return {frame, id, box, consider, cls, 0};
}
ev::TrackerRow hyp(int frame, int id, ev::Box box) { return {frame, id, box, 0}; }

struct Counts {
    std::int64_t tp, fn, fp, idsw, frag, mt, pt, ml, idtp;
};

struct RuleCase {
    const char* name;
    Benchmark benchmark;
    int length;
    std::vector<ev::GroundTruthRow> gt;
    std::vector<ev::TrackerRow> tracker;
    Counts expected;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class Rules : public testing::TestWithParam<RuleCase> {};

TEST_P(Rules, CountAsTheRuleSays) {
    const RuleCase& c = GetParam();
    ev::SequenceData sequence{c.name, c.length, c.gt, c.tracker};
    const ev::SequenceScores s = ev::evaluate_sequence(sequence, c.benchmark);
    const Counts got{s.clear.tp,   s.clear.fn,   s.clear.fp,           s.clear.idsw,       s.clear.frag,
                     s.clear.mostly_tracked, s.clear.partly_tracked, s.clear.mostly_lost, s.identity.idtp};
    EXPECT_EQ(got.tp, c.expected.tp);
    EXPECT_EQ(got.fn, c.expected.fn);
    EXPECT_EQ(got.fp, c.expected.fp);
    EXPECT_EQ(got.idsw, c.expected.idsw);
    EXPECT_EQ(got.frag, c.expected.frag);
    EXPECT_EQ(got.mt, c.expected.mt);
    EXPECT_EQ(got.pt, c.expected.pt);
    EXPECT_EQ(got.ml, c.expected.ml);
    EXPECT_EQ(got.idtp, c.expected.idtp);
    EXPECT_EQ(s.identity.idfn, s.gt_dets - got.idtp);
    EXPECT_EQ(s.identity.idfp, s.tracker_dets - got.idtp);
}

// Person 1 at x = 0 in frames 1 to `frames`.
std::vector<ev::GroundTruthRow> standing_person(int frames) {
    std::vector<ev::GroundTruthRow> rows;
    for (int f = 1; f <= frames; ++f) rows.push_back(person(f, 1, box_at(0)));
    return rows;
}

// One frame: a person at x = 0 and a row of class `cls` at x = 100, a box on each. The person
// is a hit either way; the other box is dropped or a false positive.
RuleCase beside_person(const char* name, Benchmark benchmark, int cls, Counts expected) {
    return {name, benchmark, 1, {person(1, 1, box_at(0)), other(1, 2, box_at(100), cls)},
            {hyp(1, 1, box_at(0)), hyp(1, 2, box_at(100))}, expected};
}
constexpr Counts kDropped{1, 0, 0, 0, 0, 1, 0, 0, 1};
constexpr Counts kFalsePositive{1, 0, 1, 0, 0, 1, 0, 0, 1};

// gt present for `frames` frames (id 1 at x = 100 * track), matched in the first `matched` of them.
void add_covered_track(RuleCase& c, int track, int frames, int matched) {
    for (int f = 1; f <= frames; ++f) {
        c.gt.push_back(person(f, track, box_at(100 * track)));
        if (f <= matched) c.tracker.push_back(hyp(f, track, box_at(100 * track)));
    }
}

RuleCase coverage_case() {
    RuleCase c{"coverage_thresholds", Benchmark::MOT17, 10, {}, {}, {}};
    add_covered_track(c, 1, 10, 9);  // 90%: mostly tracked
    add_covered_track(c, 2, 10, 8);  // 80%: not above 80%, so partly
    add_covered_track(c, 3, 10, 2);  // 20%: not below 20%, so partly
    add_covered_track(c, 4, 10, 1);  // 10%: mostly lost
    c.expected = {20, 20, 0, 0, 0, 1, 2, 1, 20};
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Rules,
    testing::Values(
        // A box on a static person is dropped under MOT17 (no hit, no false positive)...
        beside_person("distractor_drops_box", Benchmark::MOT17, 7, kDropped),
        // ...while MOT15 knows no classes: the row is no target and the box a false positive.
        beside_person("mot15_keeps_box", Benchmark::MOT15, 7, kFalsePositive),
        // A non-motorised vehicle is a distractor for MOT20 only.
        beside_person("vehicle_drops_box_in_mot20", Benchmark::MOT20, 6, kDropped),
        beside_person("vehicle_is_no_distractor_in_mot17", Benchmark::MOT17, 6, kFalsePositive),
        // Rows that are no target but no distractor either (an occluder, class 11) drop nothing.
        beside_person("occluder_drops_nothing", Benchmark::MOT17, 11, kFalsePositive),
        // A box overlapping a distractor but matched one to one with the pedestrian it covers
        // better stays, and is a hit.
        RuleCase{"box_matched_to_person_stays", Benchmark::MOT17, 1,
                 {person(1, 1, box_at(0)), other(1, 2, box_at(1), 8)},
                 {hyp(1, 1, box_at(0))},
                 {1, 0, 0, 0, 0, 1, 0, 0, 1}},
        // A pedestrian marked not to be considered is no target.
        RuleCase{"unconsidered_person_no_target", Benchmark::MOT17, 1,
                 {person(1, 1, box_at(0)), other(1, 2, box_at(100), 1, 0)},
                 {hyp(1, 1, box_at(0))},
                 {1, 0, 0, 0, 0, 1, 0, 0, 1}},
        // Frame 2: box 2 overlaps more (0.9 against 0.6) but box 1 had the person in frame 1,
        // and keeping the pair wins: no switch, box 2 a false positive.
        RuleCase{"continuity_decides_match", Benchmark::MOT17, 2,
                 standing_person(2),
                 {hyp(1, 1, box_at(0)), hyp(2, 1, box_at(0, 6)), hyp(2, 2, box_at(0, 9))},
                 {2, 0, 1, 0, 0, 1, 0, 0, 2}},
        // Below 0.5 IoU there is no match, even for last frame's pair.
        RuleCase{"continuity_needs_overlap", Benchmark::MOT17, 2,
                 standing_person(2),
                 {hyp(1, 1, box_at(0)), hyp(2, 1, box_at(0, 4)), hyp(2, 2, box_at(0, 9))},
                 {2, 0, 1, 1, 0, 1, 0, 0, 1}},
        RuleCase{"id_switch", Benchmark::MOT17, 2,
                 standing_person(2),
                 {hyp(1, 1, box_at(0)), hyp(2, 2, box_at(0))},
                 {2, 0, 0, 1, 0, 1, 0, 0, 1}},
        // A switch counts against the last match however long ago; the gap is a fragmentation.
        RuleCase{"id_switch_after_gap", Benchmark::MOT17, 3,
                 standing_person(3),
                 {hyp(1, 1, box_at(0)), hyp(2, 1, box_at(500)), hyp(3, 2, box_at(0))},
                 {2, 1, 1, 1, 1, 0, 1, 0, 1}},
        RuleCase{"fragmentation", Benchmark::MOT17, 4,
                 standing_person(4),
                 {hyp(1, 1, box_at(0)), hyp(2, 1, box_at(500)), hyp(3, 1, box_at(0)), hyp(4, 1, box_at(0))},
                 {3, 1, 1, 0, 1, 0, 1, 0, 3}},
        // A frame without any tracker box breaks no continuity: no fragmentation.
        RuleCase{"empty_frame_keeps_continuity", Benchmark::MOT17, 3,
                 standing_person(3),
                 {hyp(1, 1, box_at(0)), hyp(3, 1, box_at(0))},
                 {2, 1, 0, 0, 0, 0, 1, 0, 2}},
        // Identity: the person is best paired with box id 1 (two frames) rather than 2 (one).
        RuleCase{"identity_pairs_longest", Benchmark::MOT17, 3,
                 standing_person(3),
                 {hyp(1, 1, box_at(0)), hyp(2, 1, box_at(0)), hyp(3, 2, box_at(0))},
                 {3, 0, 0, 1, 0, 1, 0, 0, 2}},
        coverage_case()),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

struct HotaCase {
    const char* name;
    std::vector<ev::GroundTruthRow> gt;
    std::vector<ev::TrackerRow> tracker;
    ev::Figures expected;  // only the HOTA figures are compared
};

void PrintTo(const HotaCase& c, std::ostream* os) { *os << c.name; }

class Hota : public testing::TestWithParam<HotaCase> {};

TEST_P(Hota, EqualsTheHandComputedFigures) {
    const HotaCase& c = GetParam();
    const ev::Figures f = ev::figures(ev::evaluate_sequence({c.name, 2, c.gt, c.tracker}, Benchmark::MOT17));
    constexpr double kTolerance = 1e-12;
    EXPECT_NEAR(f.hota, c.expected.hota, kTolerance);
    EXPECT_NEAR(f.det_a, c.expected.det_a, kTolerance);
    EXPECT_NEAR(f.ass_a, c.expected.ass_a, kTolerance);
    EXPECT_NEAR(f.det_re, c.expected.det_re, kTolerance);
    EXPECT_NEAR(f.det_pr, c.expected.det_pr, kTolerance);
    EXPECT_NEAR(f.ass_re, c.expected.ass_re, kTolerance);
    EXPECT_NEAR(f.ass_pr, c.expected.ass_pr, kTolerance);
    EXPECT_NEAR(f.loc_a, c.expected.loc_a, kTolerance);
    EXPECT_NEAR(f.hota0, c.expected.hota0, kTolerance);
}

ev::Figures hota_figures(double hota, double det_a, double ass_a, double det_re, double det_pr, double ass_re,
                         double ass_pr, double loc_a, double hota0) {
    ev::Figures f;
    f.hota = hota;
    f.det_a = det_a;
    f.ass_a = ass_a;
    f.det_re = det_re;
    f.det_pr = det_pr;
    f.ass_re = ass_re;
    f.ass_pr = ass_pr;
    f.loc_a = loc_a;
    f.hota0 = hota0;
    return f;
}

// IoU 0.5 is a hit at the ten thresholds 0.05..0.50 and a miss (one FN, one FP) at the nine
// above; a threshold without hits localises perfectly.
HotaCase half_overlap() {
    const double r = 10.0 / 19;
    return {"half_overlap", {person(1, 1, box_at(0))}, {hyp(1, 1, box_at(0, 5))},
            hota_figures(r, r, r, r, r, r, r, (10 * 0.5 + 9 * 1.0) / 19, 1.0)};
}

// One person followed by box 1 in frame 1 and box 2 in frame 2: perfect detection, each TP's
// association 1 / (2 + 1 - 1).
HotaCase split_track() {
    return {"split_track",
            {person(1, 1, box_at(0)), person(2, 1, box_at(0))},
            {hyp(1, 1, box_at(0)), hyp(2, 2, box_at(0))},
            hota_figures(std::sqrt(0.5), 1, 0.5, 1, 1, 0.5, 1, 1, std::sqrt(0.5))};
}

// Frame 2 offers box 1 at IoU 0.6 and a new box 2 at 0.7. Box 1's alignment over the sequence
// (1.4615 / 2.5385) outweighs box 2's (0.5385 / 2.4615), so box 1 is matched: at thresholds up
// to 0.60 (twelve) both frames hit with one FP; above, frame 2 misses.
HotaCase alignment_decides() {
    const double low = std::sqrt(2.0 / 3.0), high = std::sqrt(1.0 / 4.0 * 1.0 / 3.0);
    return {"alignment_decides",
            {person(1, 1, box_at(0)), person(2, 1, box_at(0))},
            {hyp(1, 1, box_at(0)), hyp(2, 1, box_at(0, 6)), hyp(2, 2, box_at(0, 7))},
            hota_figures((12 * low + 7 * high) / 19, (12 * 2.0 / 3 + 7 * 0.25) / 19, (12 + 7.0 / 3) / 19,
                         (12 * 1.0 + 7 * 0.5) / 19, (12 * 2.0 / 3 + 7 * 1.0 / 3) / 19, (12 + 7 * 0.5) / 19,
                         (12 + 7 * 0.5) / 19, (12 * 0.8 + 7 * 1.0) / 19, low)};
}

INSTANTIATE_TEST_SUITE_P(TinyCases, Hota, testing::Values(half_overlap(), split_track(), alignment_decides()),
                         [](const testing::TestParamInfo<HotaCase>& info) { return std::string(info.param.name); });

TEST(Combine, SumsCountsAndWeighsHotaByTruePositives) {
    const ev::SequenceScores a = ev::evaluate_sequence({"a", 2, half_overlap().gt, half_overlap().tracker}, Benchmark::MOT17);
    const ev::SequenceScores b = ev::evaluate_sequence({"b", 2, split_track().gt, split_track().tracker}, Benchmark::MOT17);
    const ev::SequenceScores all = ev::combine({a, b});
    EXPECT_EQ(all.name, "COMBINED");
    EXPECT_EQ(all.clear.tp, a.clear.tp + b.clear.tp);
    EXPECT_EQ(all.clear.idsw, 1);
    EXPECT_EQ(all.identity.idtp, a.identity.idtp + b.identity.idtp);
    EXPECT_EQ(all.gt_ids, 2);
    // At alpha 0.05: a has one TP of association 1, b two of 0.5.
    EXPECT_NEAR(all.hota.ass_a[0], (1 * 1.0 + 2 * 0.5) / 3, 1e-12);
    // At alpha 0.95 only b has TPs, so its association alone counts.
    EXPECT_NEAR(all.hota.ass_a[18], 0.5, 1e-12);
    EXPECT_NEAR(all.hota.loc_a[18], 1.0, 1e-12);
    const ev::Figures f = ev::figures(all);
    EXPECT_NEAR(f.mota, (3.0 - 0 - 1) / 3, 1e-12);
}

// Without any true positive each sequence localises perfectly (LocA 1), and so do they combined.
TEST(Combine, NoTruePositiveLocalisesPerfectly) {
    const ev::SequenceScores empty = ev::evaluate_sequence({"e", 2, split_track().gt, {}}, Benchmark::MOT17);
    const ev::SequenceScores all = ev::combine({empty, empty});
    EXPECT_EQ(ev::figures(empty).loc_a, 1.0);
    EXPECT_EQ(ev::figures(all).loc_a, 1.0);
    EXPECT_EQ(ev::figures(all).ass_a, 0.0);
}

TEST(Benchmarks, NamesReadInAnyCase) {
    EXPECT_EQ(ev::parse_benchmark("mot15"), Benchmark::MOT15);
    EXPECT_EQ(ev::parse_benchmark("Mot20"), Benchmark::MOT20);
    EXPECT_EQ(ev::parse_benchmark("MOT17"), Benchmark::MOT17);
    EXPECT_EQ(ev::parse_benchmark("MOT16"), std::nullopt);
}

struct BadSequence {
    const char* name;
    std::vector<ev::GroundTruthRow> gt;
    std::vector<ev::TrackerRow> tracker;
    const char* message;
};

void PrintTo(const BadSequence& c, std::ostream* os) { *os << c.name; }

class BadRows : public testing::TestWithParam<BadSequence> {};

TEST_P(BadRows, AreRefusedNamingSourceAndLine) {
    const BadSequence& c = GetParam();
    ev::SequenceData sequence{"seq", 3, c.gt, c.tracker, "gt.txt", "res.txt"};
    try {
        ev::evaluate_sequence(sequence, Benchmark::MOT17);
        FAIL() << "no error";
    } catch (const ev::InputError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    InMemory, BadRows,
    testing::Values(
        BadSequence{"duplicate_tracker_id", {}, {{2, 5, box_at(0), 6}, {2, 5, box_at(50), 7}},
                    "res.txt:7: tracker id 5 appears twice in frame 2 (also line 6)"},
        BadSequence{"duplicate_gt_id", {{1, 4, box_at(0), 1, 1, 3}, {1, 4, box_at(0), 0, 7, 9}}, {},
                    "gt.txt:9: gt id 4 appears twice in frame 1 (also line 3)"},
        BadSequence{"frame_beyond_length", {}, {{4, 1, box_at(0), 12}},
                    "res.txt:12: frame 4 is outside the sequence (frames 1 to 3)"},
        BadSequence{"frame_zero", {{0, 1, box_at(0), 1, 1, 2}}, {},
                    "gt.txt:2: frame 0 is outside the sequence (frames 1 to 3)"},
        BadSequence{"negative_height", {}, {{1, 1, ev::Box{0, 0, 5, -2}, 0}}, "res.txt: negative box size 5 x -2"},
        BadSequence{"not_finite", {}, {{1, 1, ev::Box{0, 0, NAN, 2}, 3}}, "res.txt:3: box is not finite"}),
    [](const testing::TestParamInfo<BadSequence>& info) { return std::string(info.param.name); });

// Files for the reader tests, removed afterwards.
class Files : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tavrin_eval_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path dir_;
};

// The message the reader gives for a bad file, with the file's path cut off.
template <typename Read>
std::string error_of(Read read, const std::filesystem::path& file) {
    try {
        read(file);
    } catch (const ev::InputError& e) {
        const std::string message = e.what();
        return message.rfind(file.string(), 0) == 0 ? message.substr(file.string().size()) : "unexpected: " + message;
    }
    return "no error";
}

TEST_F(Files, ResultRowsReadWithByteOrderMarkBlankLinesCrlfAndSpaces) {
    const auto rows =
        ev::read_tracker_results(write("r.txt", "\xEF\xBB\xBF" "1,7,1.5,2,3,4\r\n\n 2 , 8.0 ,+5,6,7,8,0.9,-1,-1,-1\n"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].frame, 1);
    EXPECT_EQ(rows[0].id, 7);
    EXPECT_EQ(rows[0].box.left, 1.5);
    EXPECT_EQ(rows[0].line, 1);
    EXPECT_EQ(rows[1].id, 8);
    EXPECT_EQ(rows[1].box.left, 5);
    EXPECT_EQ(rows[1].box.height, 8);
    EXPECT_EQ(rows[1].line, 3);
}

// tavrin track --format csv writes corners under a header; they are read as the same boxes.
TEST_F(Files, ResultRowsInTheCsvFormGiveTheSameBoxes) {
    const auto rows = ev::read_tracker_results(
        write("r.csv", "frame,id,x1,y1,x2,y2,conf,class\n1,7,1.5,2,4.5,6,0.9,0\n2,8,5,6,12,14,0.8,0\n"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].box.left, 1.5);
    EXPECT_EQ(rows[0].box.width, 3.0);
    EXPECT_EQ(rows[0].box.height, 4.0);
    EXPECT_EQ(rows[1].box.width, 7.0);
    EXPECT_EQ(rows[1].line, 3);
    // The header counts only as the first line.
    EXPECT_EQ(error_of(ev::read_tracker_results, write("r.csv", "1,7,1.5,2,4.5,6,0.9,0\nframe,id,x1,y1,x2,y2,conf,class\n")),
              ":2: field 1 is not a number: \"frame\"");
}

TEST_F(Files, BadRowsNameFileAndLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"1,1,0,0,5,5\n1,2,0,0,5\n", ":2: expected at least 6 comma-separated fields, found 5"},
        {"1,1,0,zero,5,5\n", ":1: field 4 is not a number: \"zero\""},
        {"1,1,0,0,5,nan\n", ":1: field 6 is not a number: \"nan\""},
        {"1,1,0,0,5,1e999\n", ":1: field 6 is out of range (magnitude above 1e18, where box arithmetic overflows "
                               "float): \"1e999\""},
        {"1,1,1e30,0,5,5\n", ":1: field 3 is out of range (magnitude above 1e18, where box arithmetic overflows "
                               "float): \"1e30\""},
        {"1,1,0,-2e18,5,5\n", ":1: field 4 is out of range (magnitude above 1e18, where box arithmetic overflows "
                                "float): \"-2e18\""},
        {"1.5,1,0,0,5,5\n", ":1: field 1 is not a whole number: \"1.5\""},
        {"0,1,0,0,5,5\n", ":1: field 1 (frame) is out of range (frames count from 1 to 2147483647): \"0\""},
        {"-3,1,0,0,5,5\n", ":1: field 1 (frame) is out of range (frames count from 1 to 2147483647): \"-3\""},
        {"99999999999,1,0,0,5,5\n",
         ":1: field 1 (frame) is out of range (frames count from 1 to 2147483647): \"99999999999\""},
        {"1e30,1,0,0,5,5\n", ":1: field 1 (frame) is out of range (frames count from 1 to 2147483647): \"1e30\""},
        {"1,1e30,0,0,5,5\n", ":1: field 2 is out of range: \"1e30\""},
        {"1,0,0,0,5,5\n", ":1: field 2 (id) is out of range (track ids count from 1): \"0\""},
        {"1,,0,0,5,5\n", ":1: field 2 is not a number: \"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(ev::read_tracker_results, write("r.txt", c.text)), c.message) << c.text;
    }
    const auto read_mot17_gt = [](const std::filesystem::path& p) { return ev::read_ground_truth(p, Benchmark::MOT17); };
    EXPECT_EQ(error_of(read_mot17_gt, write("gt.txt", "1,1,0,0,5,5,1\n")),
              ":1: expected at least 8 comma-separated fields, found 7");
    EXPECT_EQ(error_of(read_mot17_gt, write("gt.txt", "1,1,0,0,5,5,1,person\n")),
              ":1: field 8 is not a number: \"person\"");
    EXPECT_EQ(error_of(ev::read_tracker_results, dir_ / "absent.txt"), ": cannot read: No such file or directory");
    EXPECT_EQ(error_of(ev::read_tracker_results, dir_), ": cannot read: is a folder");
}

TEST_F(Files, SeqinfoAndSeqmap) {
    EXPECT_EQ(ev::read_sequence_length(write("a.ini", "[Sequence]\r\nname=X\r\nseqLength = 42\r\n")), 42);
    EXPECT_EQ(error_of(ev::read_sequence_length, write("b.ini", "[Sequence]\nname=X\n")), ": no seqLength entry");
    EXPECT_EQ(error_of(ev::read_sequence_length, write("c.ini", "[Sequence]\nseqLength=0\n")),
              ":2: seqLength is not a positive integer: 0");
    EXPECT_EQ(ev::read_seqmap(write("m.txt", "name\nA\n\nB\r\n")), (std::vector<std::string>{"A", "B"}));
    // The header is known behind the byte-order mark some editors write.
    EXPECT_EQ(ev::read_seqmap(write("m.txt", "\xEF\xBB\xBF" "name\r\nA\r\n")), (std::vector<std::string>{"A"}));
    EXPECT_EQ(error_of(ev::read_seqmap, write("e.txt", "name\n")), ": names no sequence");
}

TEST(Benchmarks, AreGuessedFromTheFolderName) {
    EXPECT_EQ(ev::guess_benchmark("/data/MOT20-train"), Benchmark::MOT20);
    EXPECT_EQ(ev::guess_benchmark("/data/MOT15-train/KITTI-13"), Benchmark::MOT15);
    EXPECT_EQ(ev::guess_benchmark("/data/2DMOT2015/train"), Benchmark::MOT15);
    EXPECT_EQ(ev::guess_benchmark("/data/mot20/MOT20-01"), Benchmark::MOT20);
    EXPECT_EQ(ev::guess_benchmark("/data/MOT17-train"), Benchmark::MOT17);
    EXPECT_EQ(ev::guess_benchmark("/data/mine"), Benchmark::MOT17);
}

}  // namespace
