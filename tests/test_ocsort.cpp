/*
 * Exercises the OCSort multi-object tracker through its public members: parameter clamping, the
 * per-class helpers, the statistics printout, frame updates with their rows and trace lines,
 * identifier counters, copies, moves and counter saturation. Most tests build frames of 40 × 80
 * boxes with det and matrix_of, feed them to update one frame at a time, and compare the
 * seven-column rows (box, identifier plus one, confidence, class), the trace text and the
 * per-class track lists. KalmanBoxTracker::count is shared by trackers using the default counter,
 * and each construction resets it to zero, so tests comparing identifiers build their tracker
 * right before running it.
 */
#include <tavrin/OCsort.h>

#include <tavrin/association.h>
#include <tavrin/kalmanfilter.h>
#include "track_internal.h"

#include "every_target.h"

#include "detection_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <random>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ocsort::KalmanBoxTracker;
using ocsort::OCSort;
using Rows = std::vector<Eigen::RowVectorXf>;

// Redirects std::cout into a string for the capture's lifetime and restores its buffer and format.
class CoutCapture {
public:
    // Members initialise in declaration order, not in the order written here, so captured_ already
    // exists when its buffer is swapped into std::cout. The previous buffer, flags and precision
    // are saved at the same moment so the destructor can put back exactly what was there.
    CoutCapture()
        : old_buf_(std::cout.rdbuf(captured_.rdbuf())),
          flags_(std::cout.flags()),
          precision_(std::cout.precision()) {}
    // Restoring flags and precision matters because printTrackingStats and the trace lines leave
    // std::cout in fixed notation with their own precision; without this those settings would leak
    // into later tests that print numbers.
    ~CoutCapture() {
        std::cout.rdbuf(old_buf_);
        std::cout.flags(flags_);
        std::cout.precision(precision_);
    }
    std::string text() const { return captured_.str(); }

private:
    // Must stay declared above old_buf_, since the constructor hands this stream's buffer to
    // std::cout while initialising old_buf_.
    std::ostringstream captured_;
    std::streambuf* old_buf_;
    std::ios_base::fmtflags flags_;
    std::streamsize precision_;
};

using test_rows::Det;
using test_rows::det;
using test_rows::matrix_of;

// Defaults shared by most tests; a scenario changes single fields through with(). make_tracker
// always passes "giou" as the similarity.
struct Params {
    float high = 0.5f;
    int max_age = 30;
    int min_hits = 3;
    float match = 0.3f;
    int lookback = 3;
    float direction_weight = 0.2f;
    bool low_pass = true;
};

OCSort make_tracker(const Params& p) {
    return OCSort(p.high, p.max_age, p.min_hits, p.match, p.lookback, "giou", p.direction_weight, p.low_pass);
}

// Every settable field in declaration order, so that a whole configuration compares in one go.
using Fields = std::tuple<float, int, int, float, int, float, bool, int, float, float, bool, int, int, int,
                          std::string>;

// The element order must match Fields and the expected tuples of the parameter cases; the
// similarity name comes last here even though setAllTrackingHyperParameters reads it from index 5.
Fields fields_of(const OCSort& t) {
    return {t.high_score_threshold, t.max_age,           t.min_hit_streak,     t.match_threshold,
            t.lookback_frames,      t.direction_weight,  t.use_low_score_pass, t.max_prediction_frames,
            t.confidence_decay,     t.min_confidence,    t.hit_streak_decay,   t.stable_hit_streak,
            t.stable_max_missed,    t.confirmed_max_missed, t.similarity};
}

// Used to check that NaN inputs are replaced by a bound, or switch a flag on, rather than being
// stored.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Parameters

struct ParameterCase {
    const char* name;
    std::function<OCSort()> make;
    // The fields the tracker must hold once make has run, in the order fields_of returns them.
    Fields expected;
};

// Besides the passed values, the expected tuples show what the constructor derives:
// max_prediction_frames is half of max_age truncated (30 gives 15, 7 gives 3) but not below 1
// (max_age 1 gives 1), with confidence_decay 0.05, min_confidence 0.1, hit-streak decay on, and
// the stable and confirmed limits 5, 3 and 2.
TEST(OCSortParameters, ConstructionAndSettersClamp) {
    const ParameterCase cases[] = {
        {"constructor keeps valid values",
         [] { return OCSort(0.6f, 30, 3, 0.3f, 3, "giou", 0.2f, true); },
         {0.6f, 30, 3, 0.3f, 3, 0.2f, true, 15, 0.05f, 0.1f, true, 5, 3, 2, "giou"}},
        {"constructor clamps to the bounds",
         [] { return OCSort(-1.0f, 0, -2, -0.5f, -3, "iou", -0.2f, false); },
         {0.0f, 1, 1, 0.0f, 0, 0.0f, false, 1, 0.05f, 0.1f, true, 5, 3, 2, "iou"}},
        {"constructor replaces NaN by the bound",
         [] { return OCSort(kNaN, 1, 1, kNaN, 0, "giou", kNaN, true); },
         {0.0f, 1, 1, 0.0f, 0, 0.0f, true, 1, 0.05f, 0.1f, true, 5, 3, 2, "giou"}},
        {"odd max_age halves toward zero",
         [] { return OCSort(0.5f, 7, 1, 0.3f, 3, "giou", 0.2f, true); },
         {0.5f, 7, 1, 0.3f, 3, 0.2f, true, 3, 0.05f, 0.1f, true, 5, 3, 2, "giou"}},
        {"prediction parameters are stored unclamped",
         [] {
             OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
             // Unlike the constructor and setAllTrackingHyperParameters, this setter stores
             // negative counts and zero rates exactly as given.
             t.setPredictionTrackingParameters(-4, 0.0f, 0.0f, false, -1, 0, -7);
             return t;
         },
         {0.5f, 30, 3, 0.3f, 3, 0.2f, true, -4, 0.0f, 0.0f, false, -1, 0, -7, "giou"}},
        {"all parameters in their index order, truncated",
         [] {
             OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
             // The expected tuple fixes the index order: 0 max_age, 1 min hits, 2 match threshold,
             // 3 high score threshold, 4 lookback, 5 similarity (0 picks "iou"), 6 direction
             // weight, 7 low-score pass, 8 max prediction frames, 9 confidence decay, 10 minimum
             // confidence, 11 hit-streak decay, 12 to 14 the stable hit streak and the stable and
             // confirmed missed limits. Fractional counts truncate: 20.9 gives 20, 2.7 gives 2.
             t.setAllTrackingHyperParameters(std::vector<float>{20.9f, 2.7f, 0.4f, 0.6f, 4.5f, 0.0f, 0.3f, 0.0f,
                                                                9.9f, 0.2f, 0.3f, 0.0f, 6.1f, 4.0f, 3.0f},
                                             15);
             return t;
         },
         {0.6f, 20, 2, 0.4f, 4, 0.3f, false, 9, 0.2f, 0.3f, false, 6, 4, 3, "iou"}},
        {"integers past int's range saturate, minus infinity takes the bound",
         [] {
             OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
             const float inf = std::numeric_limits<float>::infinity();
             // 3e9, 2^31 and infinity saturate to INT_MAX, 1.0 picks "giou" at index 5 and
             // switches the flags at 7 and 11 on, minus infinity at index 13 takes the lower bound
             // 1, and 2147483520, the largest float below 2^31, is kept exactly.
             t.setAllTrackingHyperParameters(std::vector<float>{3e9f, inf, 0.4f, 0.6f, 2147483648.0f, 1.0f, 0.3f, 1.0f,
                                                                inf, 0.2f, 0.3f, 1.0f, 1e10f, -inf, 2147483520.0f},
                                             15);
             return t;
         },
         {0.6f, INT_MAX, INT_MAX, 0.4f, INT_MAX, 0.3f, true, INT_MAX, 0.2f, 0.3f, true, INT_MAX, 1, 2147483520,
          "giou"}},
        {"all parameters clamped, NaN switches on",
         [] {
             // Starting from "iou" with the low-score pass off lets the expected "giou" and true
             // show that NaN at indices 5, 7 and 11 switches them on. Lower bounds show too: a
             // decay of 0.01 rises to 0.05, a minimum confidence of 0 to 0.1, and the counts at 8
             // and 12 to 14 to 1.
             OCSort t(0.5f, 30, 3, 0.3f, 3, "iou", 0.2f, false);
             t.setAllTrackingHyperParameters(std::vector<float>{0.0f, -3.0f, -0.5f, kNaN, -2.0f, kNaN, -1.0f, kNaN,
                                                                0.0f, 0.01f, 0.0f, kNaN, 0.0f, -1.0f, kNaN},
                                             15);
             return t;
         },
         {0.0f, 1, 1, 0.0f, 0, 0.0f, true, 1, 0.05f, 0.1f, true, 1, 1, 1, "giou"}},
    };
    // Whichever path built the tracker, it must start at frame 0 with no class lists.
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OCSort t = c.make();
        EXPECT_EQ(fields_of(t), c.expected);
        EXPECT_EQ(t.frame_counter, 0);
        EXPECT_TRUE(t.class_tracks.empty());
    }
}

// A length that differs from the count, or a count of 14 even when the length matches, throws
// before any field is written; each case compares every field against its value before the call.
TEST(OCSortParameters, BadHyperParameterVectorChangesNothing) {
    const std::vector<float> fifteen(15, 2.0f);
    const std::vector<float> fourteen(14, 2.0f);
    const struct {
        const char* name;
        const std::vector<float>& values;
        int count;
    } cases[] = {
        {"count below length", fifteen, 14},
        {"count above length", fifteen, 16},
        {"too few values for the count", fourteen, 14},
        {"no values at all", std::vector<float>(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
        const Fields before = fields_of(t);
        try {
            t.setAllTrackingHyperParameters(c.values, c.count);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error: Number of elements is not suitable!");
        }
        EXPECT_EQ(fields_of(t), before);
    }
}

// Shared counter: first's two tracks leave count at 2, building second resets it to 0, so the
// track first starts for the detection at x 610 gets id 0, the id its oldest track already has.
TEST(OCSortParameters, ConstructionRestartsIdentifiers) {
    OCSort first(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
    // nullptr switches tracing off, so nothing reaches std::cout.
    first.setTraceOutput(nullptr);
    first.update(matrix_of({det(10, 20, 0.9f), det(310, 20, 0.9f)}));
    EXPECT_EQ(KalmanBoxTracker::count, 2);
    OCSort second(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
    EXPECT_EQ(KalmanBoxTracker::count, 0);
    first.update(matrix_of({det(10, 20, 0.9f), det(310, 20, 0.9f), det(610, 20, 0.9f)}));
    ASSERT_EQ(first.class_tracks[0].size(), 3u);
    EXPECT_EQ(first.class_tracks[0][2].id, 0);
}

// The manipulator puts the stream into fixed notation with two decimals, and the setting stays for
// later insertions: 3.14159f prints as 3.14 and the following double 2.0 as 2.00.
TEST(OCSortParameters, PrecisionManipulator) {
    std::ostringstream os;
    os << ocsort::precision << 3.14159f << " " << 2.0;
    EXPECT_EQ(os.str(), "3.14 2.00");
}

// ---------------------------------------------------------------------------------------------
// Per-class helpers

TEST(OCSortClasses, UniqueClassesAndFilterTruncateTowardZero) {
    // Column 5 holds the class; the rows are chosen so that truncation, a negative value and NaN
    // each show up.
    OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
    Eigen::MatrixXf dets(5, 6);
    dets << 0, 0, 1, 1, 0.9f, 3.0f,  //
        1, 1, 2, 2, 0.9f, 2.7f,      //
        2, 2, 3, 3, 0.9f, 3.9f,      //
        3, 3, 4, 4, 0.9f, -0.5f,     //
        4, 4, 5, 5, 0.9f, kNaN;
    // The class column is truncated toward zero: 3.0 and 3.9 give 3, 2.7 gives 2, -0.5 gives 0,
    // and NaN maps to INT_MIN, so five rows yield four classes.
    EXPECT_EQ(t.get_unique_classes(dets), (std::set<int>{INT_MIN, 0, 2, 3}));
    // Filtering keeps the matching rows in input order with all six columns; rows 0 and 2 are the
    // two whose class truncates to 3.
    const Eigen::MatrixXf three = t.filter_detections_by_class(dets, 3);
    ASSERT_EQ(three.rows(), 2);
    ASSERT_EQ(three.cols(), 6);
    EXPECT_EQ(three.row(0), dets.row(0));
    EXPECT_EQ(three.row(1), dets.row(2));
    EXPECT_EQ(t.filter_detections_by_class(dets, 0).row(0), dets.row(3));
    // A class without rows gives a 0 × 6 matrix rather than 0 × 0, so the column count is still
    // there to read.
    const Eigen::MatrixXf none = t.filter_detections_by_class(dets, 7);
    EXPECT_EQ(none.rows(), 0);
    EXPECT_EQ(none.cols(), 6);
    EXPECT_TRUE(t.get_unique_classes(Eigen::MatrixXf(0, 6)).empty());
}

// Both helpers need the class in column 5; five-column input throws invalid_argument.
TEST(OCSortClasses, HelpersRefuseRowsWithoutClassColumn) {
    OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
    const Eigen::MatrixXf five = Eigen::MatrixXf::Ones(2, 5);
    EXPECT_THROW(t.get_unique_classes(five), std::invalid_argument);
    EXPECT_THROW(t.filter_detections_by_class(five, 1), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Statistics

// Decimal comma and digit grouping, as a German locale has; built here, so no installed
// locale is needed.
struct CommaDecimals : std::numpunct<char> {
    // Comma as decimal point and dot as thousands separator.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" groups the integer digits in threes, so 1234.5 prints as 1.234,500 with fixed three
    // decimals.
    std::string do_grouping() const override { return "\3"; }
};

// One static locale is returned on every call, so its copies compare equal under std::locale's
// operator==, which the tests use to check that a stream's locale was left as set. The locale
// takes ownership of the facet allocated here.
const std::locale& comma_locale() {
    static const std::locale comma(std::locale::classic(), new CommaDecimals);
    return comma;
}

// The own counter numbers this tracker's tracks from 0, apart from the shared count.
TEST(OCSortStats, PrintsInTheClassicLocaleAndLeavesStandardOutputsOwn) {
    OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true, OCSort::IdCounter::Own);
    t.setTraceOutput(nullptr);
    t.update(matrix_of({det(10, 20, 0.875f)}));
    // Set directly to a five-digit frame so that a grouping locale would visibly split it.
    t.frame_counter = 12345;
    CoutCapture cap;
    const std::locale before = std::cout.imbue(comma_locale());
    // The printout must read Frame: 12345 and conf=0.875 despite the comma locale on std::cout,
    // while 1234.5 written afterwards comes out as 1.234,500: the stream's own locale still
    // applies to it, and the fixed three-decimal format the printout set stays in place.
    t.printTrackingStats();
    std::cout << 1234.5;
    // imbue returns the locale it replaces, so comparing after with comma_locale checks that
    // printing left std::cout's locale as the test set it.
    const std::locale after = std::cout.imbue(before);
    EXPECT_EQ(cap.text(),
              "\n=== OCSort Tracking Statistics ===\n"
              "Frame: 12345\n"
              "Class 0: 1 trackers\n"
              "  Track 0: time_since_update=0, hit_streak=0, conf=0.875\n"
              "==================================\n\n"
              "1.234,500");
    EXPECT_TRUE(after == comma_locale());
}

TEST(OCSortStats, PrintsEveryClassAndTrack) {
    OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
    t.setTraceOutput(nullptr);
    // A fresh tracker prints only the header, frame 0 and the footer.
    std::string fresh;
    {
        CoutCapture cap;
        t.printTrackingStats();
        fresh = cap.text();
    }
    EXPECT_EQ(fresh,
              "\n=== OCSort Tracking Statistics ===\nFrame: 0\n==================================\n\n");

    // Two class 0 tracks and one class 4 track. In the second frame only the detection at x 10
    // returns: track 0 is matched again and its hit_streak rises to 1, track 1 misses and shows
    // time_since_update 1 with its stored confidence 0.875 undecayed, and the class 4 track, whose
    // class has no detection that frame, keeps time_since_update 0.
    t.update(matrix_of({det(10, 20, 0.9f), det(310, 20, 0.875f), det(10, 320, 0.6f, 4)}));
    t.update(matrix_of({det(10, 20, 0.9f)}));
    CoutCapture cap;
    t.printTrackingStats();
    EXPECT_EQ(cap.text(),
              "\n=== OCSort Tracking Statistics ===\n"
              "Frame: 2\n"
              "Class 0: 2 trackers\n"
              "  Track 0: time_since_update=0, hit_streak=1, conf=0.900\n"
              "  Track 1: time_since_update=1, hit_streak=0, conf=0.875\n"
              "Class 4: 1 trackers\n"
              "  Track 2: time_since_update=0, hit_streak=0, conf=0.600\n"
              "==================================\n\n");
    // The printout leaves std::cout in fixed notation with precision 3 until the capture restores
    // it.
    EXPECT_TRUE(std::cout.flags() & std::ios_base::fixed);
    EXPECT_EQ(std::cout.precision(), 3);
}

// ---------------------------------------------------------------------------------------------
// Frame update

TEST(OCSortUpdate, WrongColumnCountLeavesTrackerUnchanged) {
    // The column count is checked before the frame counter or any track changes: after each throw
    // the counter is still 1, and the lone track has neither aged nor had its filter state moved.
    OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
    t.setTraceOutput(nullptr);
    t.update(matrix_of({det(10, 20, 0.9f)}));
    const Eigen::VectorXf state = t.class_tracks[0][0].kf->x;
    // Five, seven and zero columns all throw; only six is accepted.
    for (const Eigen::Index cols : {5, 7, 0}) {
        SCOPED_TRACE(cols);
        try {
            t.update(Eigen::MatrixXf::Constant(2, cols, 0.9f));
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unsupported 'dets' 2nd dimension length, valid length is 6");
        }
        EXPECT_EQ(t.frame_counter, 1);
        ASSERT_EQ(t.class_tracks.size(), 1u);
        ASSERT_EQ(t.class_tracks[0].size(), 1u);
        EXPECT_EQ(t.class_tracks[0][0].age, 0);
        EXPECT_EQ(t.class_tracks[0][0].kf->x, state);
    }
}

struct Expected {
    float x, y;  // top-left of the 40 x 80 box
    int id;      // reported identifier (track id + 1)
    float conf;
    int cls;
};

// One parameterised run: the frames fed in order and what the last of them must produce.
struct Scenario {
    const char* name;
    Params params;
    std::vector<std::vector<Det> > frames;
    std::vector<Expected> last_rows;  // rows of the last frame
    std::string trace;                // every trace line of the run
    // Maps each class to its track count after the last frame; a class that never gets a list must
    // be absent.
    std::map<int, std::size_t> list_sizes;
    // Runs after construction and before the first frame, for settings the constructor does not
    // take.
    std::function<void(OCSort&)> configure;
};

// Lets googletest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Scenario& s) { return os << s.name; }

OCSort tracker_for(const Scenario& s) {
    OCSort t = make_tracker(s.params);
    if (s.configure) s.configure(t);
    return t;
}

// Each row must be 7 wide with box x, y, x + 40, y + 80 within 1e-3; the identifier and class
// columns must match exactly and the confidence to float rounding.
void expect_rows(const Rows& rows, const std::vector<Expected>& expected) {
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Expected& e = expected[i];
        ASSERT_EQ(rows[i].size(), 7);
        EXPECT_NEAR(rows[i](0), e.x, 1e-3);
        EXPECT_NEAR(rows[i](1), e.y, 1e-3);
        EXPECT_NEAR(rows[i](2), e.x + 40, 1e-3);
        EXPECT_NEAR(rows[i](3), e.y + 80, 1e-3);
        EXPECT_EQ(rows[i](4), static_cast<float>(e.id));
        EXPECT_FLOAT_EQ(rows[i](5), e.conf);
        EXPECT_EQ(rows[i](6), static_cast<float>(e.cls));
    }
}

// Copies one frame the given number of times.
std::vector<std::vector<Det> > repeat(std::vector<Det> frame, int times) {
    return std::vector<std::vector<Det> >(static_cast<std::size_t>(times), frame);
}

// Concatenates frame sequences in the order given.
std::vector<std::vector<Det> > join(std::initializer_list<std::vector<std::vector<Det> > > parts) {
    std::vector<std::vector<Det> > all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A moves 20 px right per frame for four frames, vanishes for four while B stays, then reappears
// 2 px right of where it was last seen; its prediction has run far ahead by then.
std::vector<std::vector<Det> > lost_and_found() {
    // Keeping B in every frame keeps class 0 processed, so A's miss count climbs through 1 to 4
    // during the gap; A's last detection before it is at x 70.
    std::vector<std::vector<Det> > frames;
    for (int f = 0; f < 4; ++f) frames.push_back({det(10.0f + 20.0f * f, 20, 0.8f), det(610, 20, 0.9f)});
    for (int f = 0; f < 4; ++f) frames.push_back({det(610, 20, 0.9f)});
    frames.push_back({det(72, 20, 0.8f), det(610, 20, 0.9f)});
    return frames;
}

// A moves 20 px right per frame for six frames, then turns back 20 px. The turn misses its
// prediction, and the motion term hands A in the first stage to d0, straight ahead, whose
// overlap then fails; the last-observation pass finds the turn. d1 lies behind A.
std::vector<std::vector<Det> > turn_back() {
    // A runs from x 400 to 500; the seventh frame lists 1100, 10 and 480, and the new tracks for
    // the two leftovers take identifiers in that listed order, 1100 before 10.
    std::vector<std::vector<Det> > frames;
    for (int f = 0; f < 6; ++f) frames.push_back({det(400.0f + 20.0f * f, 20, 0.8f)});
    frames.push_back({det(1100, 20, 0.9f), det(10, 20, 0.9f), det(480, 20, 0.8f)});
    return frames;
}

// Builds the default Params and applies one change, so a scenario names only what differs.
Params with(std::function<void(Params&)> change) {
    Params p;
    change(p);
    return p;
}

// A 0.8 score after one missed frame, which the trace lines of such tracks print as conf=0.76.
const float kMissedOnce = 0.8f * 0.95f;

const Scenario kScenarios[] = {
    {"FirstFrameReportsNewestFirst",
     {},
     {{det(10, 20, 0.9f), det(310, 20, 0.9f), det(610, 20, 0.9f)}},
     {{610, 20, 3, 0.9f, 0}, {310, 20, 2, 0.9f, 0}, {10, 20, 1, 0.9f, 0}},
     "",
     {{0, 3}},
     nullptr},
    {"MissAfterFourMatchesIsPredicted",
     {},
     join({repeat({det(10, 20, 0.8f), det(310, 20, 0.9f)}, 5), {{det(310, 20, 0.9f)}}}),
     {{310, 20, 2, 0.9f, 0}, {10, 20, 1, kMissedOnce, 0}},
     "[PREDICTED TRACK] Frame 6 | ID=0 | cls=0 | time_since_update=1 | hit_streak=3 | conf=0.76 | "
     "bbox=10.00,20.00,50.00,100.00\n",
     {{0, 2}},
     nullptr},
    {"MissAfterThreeMatchesIsHidden",
     {},
     join({repeat({det(10, 20, 0.8f), det(310, 20, 0.9f)}, 4), {{det(310, 20, 0.9f)}}}),
     {{310, 20, 2, 0.9f, 0}},
     "[TRACKER HIDDEN] Frame 5 | ID=0 | hit_streak=2 | time_since_update=1 | conf=0.760 | "
     "Reason: insufficient_hits \n",
     {{0, 2}},
     nullptr},
    {"NewTrackAfterWarmUpIsHidden",
     {},
     join({repeat({det(310, 20, 0.9f)}, 3), {{det(310, 20, 0.9f), det(10, 20, 0.8f)}}}),
     {{310, 20, 1, 0.9f, 0}},
     "[TRACKER HIDDEN] Frame 4 | ID=1 | hit_streak=0 | time_since_update=0 | conf=0.800 | "
     "Reason: insufficient_hits \n",
     {{0, 2}},
     nullptr},
    {"LowConfidenceDuringWarmUpIsHidden",
     with([](Params& p) { p.high = 0.0f; }),
     {{det(10, 20, 0.08f)}},
     {},
     "[TRACKER HIDDEN] Frame 1 | ID=0 | hit_streak=0 | time_since_update=0 | conf=0.080 | "
     "Reason: low_confidence \n",
     {{0, 1}},
     nullptr},
    {"TooOldTrackNamesEveryReason",
     {},
     join({repeat({det(10, 20, 0.8f), det(310, 20, 0.9f)}, 2), repeat({det(310, 20, 0.9f)}, 2)}),
     {{310, 20, 2, 0.9f, 0}},
     "[PREDICTED TRACK] Frame 3 | ID=0 | cls=0 | time_since_update=1 | hit_streak=0 | conf=0.40 | "
     "bbox=10.00,20.00,50.00,100.00\n"
     "[TRACKER HIDDEN] Frame 4 | ID=0 | hit_streak=0 | time_since_update=2 | conf=0.080 | "
     "Reason: too_old insufficient_hits low_confidence \n",
     {{0, 2}},
     [](OCSort& t) { t.setPredictionTrackingParameters(1, 0.5f, 0.1f, true, 5, 3, 2); }},
    {"RemovedOneFrameAfterReachingMaxAge",
     with([](Params& p) {
         // max_age 2 gives max_prediction_frames 1, so the unmatched track is predicted at
         // time_since_update 1 (frame 4), hidden as too_old at 2 and 3, and removed at 3, the
         // first count above max_age; min_hits 1 keeps the earlier frames visible.
         p.max_age = 2;
         p.min_hits = 1;
     }),
     join({repeat({det(10, 20, 0.8f), det(310, 20, 0.9f)}, 3), repeat({det(310, 20, 0.9f)}, 3)}),
     {{310, 20, 2, 0.9f, 0}},
     "[PREDICTED TRACK] Frame 4 | ID=0 | cls=0 | time_since_update=1 | hit_streak=1 | conf=0.76 | "
     "bbox=10.00,20.00,50.00,100.00\n"
     "[TRACKER HIDDEN] Frame 5 | ID=0 | hit_streak=0 | time_since_update=2 | conf=0.720 | "
     "Reason: too_old insufficient_hits \n"
     "[TRACKER HIDDEN] Frame 6 | ID=0 | hit_streak=0 | time_since_update=3 | conf=0.680 | "
     "Reason: too_old insufficient_hits \n"
     "[TRACK REMOVED] Frame 6 | ID=0 | Exceeded max_age=2 | Final hit_streak=0\n",
     {{0, 1}},
     nullptr},
    {"LowScoreDetectionKeepsTrackButStartsNone",
     {},
     {{det(10, 20, 0.8f)},
      {det(10, 20, 0.3f), det(310, 20, 0.9f), det(610, 20, 0.3f), det(910, 20, 0.3f, 2)}},
     {{310, 20, 2, 0.9f, 0}, {10, 20, 1, 0.3f, 0}},
     "",
     {{0, 2}},
     nullptr},
    {"LowScorePassOffIgnoresLowScores",
     with([](Params& p) { p.low_pass = false; }),
     {{det(10, 20, 0.8f)},
      {det(10, 20, 0.3f), det(310, 20, 0.9f), det(610, 20, 0.3f), det(910, 20, 0.3f, 2)}},
     {{310, 20, 2, 0.9f, 0}, {10, 20, 1, kMissedOnce, 0}},
     "[PREDICTED TRACK] Frame 2 | ID=0 | cls=0 | time_since_update=1 | hit_streak=0 | conf=0.76 | "
     "bbox=10.00,20.00,50.00,100.00\n",
     {{0, 2}},
     nullptr},
    {"LastObservationRecoversLostTrack",
     with([](Params& p) { p.min_hits = 1; }),
     lost_and_found(),
     {{610, 20, 2, 0.9f, 0}, {72, 20, 1, 0.8f, 0}},
     "[PREDICTED TRACK] Frame 5 | ID=0 | cls=0 | time_since_update=1 | hit_streak=2 | conf=0.76 | "
     "bbox=70.00,20.00,110.00,100.00\n"
     "[TRACKER HIDDEN] Frame 6 | ID=0 | hit_streak=0 | time_since_update=2 | conf=0.720 | "
     "Reason: insufficient_hits \n"
     "[TRACKER HIDDEN] Frame 7 | ID=0 | hit_streak=0 | time_since_update=3 | conf=0.680 | "
     "Reason: insufficient_hits \n"
     "[TRACKER HIDDEN] Frame 8 | ID=0 | hit_streak=0 | time_since_update=4 | conf=0.640 | "
     "Reason: insufficient_hits \n",
     {{0, 2}},
     nullptr},
    {"ScoreEqualToThresholdTakesNoPart",
     {},
     {{det(10, 20, 0.5f), det(310, 20, 0.1f, 1), det(610, 20, 0.3f, 1)}},
     {},
     "",
     {},
     nullptr},
    {"LowScoreOfExactlyPointOneIsDropped",
     {},
     {{det(10, 20, 0.8f)}, {det(10, 20, 0.1f), det(310, 20, 0.9f)}},
     {{310, 20, 2, 0.9f, 0}, {10, 20, 1, kMissedOnce, 0}},
     "[PREDICTED TRACK] Frame 2 | ID=0 | cls=0 | time_since_update=1 | hit_streak=0 | conf=0.76 | "
     "bbox=10.00,20.00,50.00,100.00\n",
     {{0, 2}},
     nullptr},
    {"LowScoreJustAbovePointOneMatches",
     {},
     {{det(10, 20, 0.8f)}, {det(10, 20, 0.11f), det(310, 20, 0.9f)}},
     {{310, 20, 2, 0.9f, 0}, {10, 20, 1, 0.11f, 0}},
     "",
     {{0, 2}},
     nullptr},
    {"LowScoreOfAnotherClassDoesNotMatch",
     {},
     {{det(10, 20, 0.8f)}, {det(10, 20, 0.3f, 1), det(310, 20, 0.9f)}},
     {{310, 20, 2, 0.9f, 0}, {10, 20, 1, kMissedOnce, 0}},
     "[PREDICTED TRACK] Frame 2 | ID=0 | cls=0 | time_since_update=1 | hit_streak=0 | conf=0.76 | "
     "bbox=10.00,20.00,50.00,100.00\n",
     {{0, 2}},
     nullptr},
    {"LastObservationPassSortsLeftoverDetections",
     with([](Params& p) {
         // min_hits 10 keeps all seven frames within the warm-up, in which every track is
         // reported, so the rows show the assignment of the last frame directly.
         p.min_hits = 10;
         p.lookback = 1;
     }),
     turn_back(),
     {{10, 20, 3, 0.9f, 0}, {1100, 20, 2, 0.9f, 0}, {480, 20, 1, 0.8f, 0}},
     "",
     {{0, 3}},
     nullptr},
    {"ConfirmedRuleReportsOutsideWindow",
     {},
     join({repeat({det(10, 20, 0.8f), det(310, 20, 0.9f)}, 5), {{det(310, 20, 0.9f)}}}),
     {{310, 20, 2, 0.9f, 0}, {10, 20, 1, kMissedOnce, 0}},
     "[PREDICTED TRACK] Frame 6 | ID=0 | cls=0 | time_since_update=1 | hit_streak=3 | conf=0.76 | "
     "bbox=10.00,20.00,50.00,100.00\n",
     {{0, 2}},
     [](OCSort& t) { t.setPredictionTrackingParameters(0, 0.05f, 0.1f, true, 5, 3, 2); }},
    {"StableRuleReportsWithoutEnoughHits",
     with([](Params& p) { p.min_hits = 10; }),
     join({repeat({det(10, 20, 0.8f), det(310, 20, 0.9f)}, 7), {{det(310, 20, 0.9f)}}}),
     {{310, 20, 2, 0.9f, 0}, {10, 20, 1, kMissedOnce, 0}},
     "[PREDICTED TRACK] Frame 8 | ID=0 | cls=0 | time_since_update=1 | hit_streak=5 | conf=0.76 | "
     "bbox=10.00,20.00,50.00,100.00\n",
     {{0, 2}},
     [](OCSort& t) { t.setPredictionTrackingParameters(0, 0.05f, 0.1f, true, 5, 3, 2); }},
    {"ConfidenceEqualToMinimumIsReported",
     with([](Params& p) { p.high = 0.4f; }),
     {{det(10, 20, 0.5f)}},
     {{10, 20, 1, 0.5f, 0}},
     "",
     {{0, 1}},
     [](OCSort& t) { t.setPredictionTrackingParameters(15, 0.05f, 0.5f, true, 5, 3, 2); }},
};

// Feeds each entry of kScenarios to RowsTraceAndLists.
class OCSortScenario : public ::testing::TestWithParam<Scenario> {};

// Only the last frame's rows are checked; the earlier frames count through the trace, the frame
// counter and the list sizes.
TEST_P(OCSortScenario, RowsTraceAndLists) {
    const Scenario& s = GetParam();
    OCSort t = tracker_for(s);
    std::ostringstream trace;
    t.setTraceOutput(&trace);
    Rows rows;
    // rows is overwritten on each frame, keeping the last.
    for (const auto& frame : s.frames) rows = t.update(matrix_of(frame));
    expect_rows(rows, s.last_rows);
    EXPECT_EQ(trace.str(), s.trace);
    // frame_counter advances by one per update call.
    EXPECT_EQ(t.frame_counter, static_cast<int>(s.frames.size()));
    std::map<int, std::size_t> sizes;
    // A frame with no score above the high threshold in any class creates no class entry at all,
    // as the empty map of ScoreEqualToThresholdTakesNoPart expects.
    for (const auto& [cls, tracks] : t.class_tracks) sizes[cls] = tracks.size();
    EXPECT_EQ(sizes, s.list_sizes);
}

// Scenario names become test names, so each must be a unique identifier without spaces.
INSTANTIATE_TEST_SUITE_P(Frames, OCSortScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// Frames that do not process class 0 must leave its track exactly as it was.
TEST(OCSortUpdate, ClassWithoutHighScoreDetectionIsUntouched) {
    // In the third case class 1 is processed and reports its track as identifier 2, while class
    // 0's only row, a 0.3 score near its track, must not count as a match.
    const struct {
        const char* name;
        Eigen::MatrixXf frame;
        std::vector<Expected> rows;
    } cases[] = {
        {"no rows", Eigen::MatrixXf(0, 6), {}},
        {"only low scores", matrix_of({det(10, 20, 0.3f), det(310, 20, 0.4f, 1)}), {}},
        {"another class", matrix_of({det(310, 20, 0.9f, 1), det(12, 20, 0.3f)}), {{310, 20, 2, 0.9f, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // max_age 1 so that any processing of class 0 in the two frames without a match would show
        // up as removal.
        OCSort t(0.5f, 1, 3, 0.3f, 3, "giou", 0.2f, true);
        std::ostringstream trace;
        t.setTraceOutput(&trace);
        t.update(matrix_of({det(10, 20, 0.9f), det(310, 20, 0.9f, 1)}));
        // kf is assigned a std::make_shared filter elsewhere in this file, so a copied tracker can
        // point at the live filter; x and P are therefore taken out as values before the frames
        // run.
        const KalmanBoxTracker before = t.class_tracks[0][0];
        const Eigen::VectorXf x = before.kf->x;
        const Eigen::MatrixXf P = before.kf->P;
        // Twice, so that a processed class would have aged past max_age 1 and been removed.
        t.update(c.frame);
        const Rows rows = t.update(c.frame);
        expect_rows(rows, c.rows);
        EXPECT_EQ(trace.str(), "");
        EXPECT_EQ(t.frame_counter, 3);
        ASSERT_EQ(t.class_tracks[0].size(), 1u);
        const KalmanBoxTracker& after = t.class_tracks[0][0];
        // Age and time_since_update stay 0: an unprocessed class does not predict its tracks, and
        // the trace stays empty because none of them is predicted, hidden or removed.
        EXPECT_EQ(after.age, 0);
        EXPECT_EQ(after.time_since_update, 0);
        EXPECT_EQ(after.hit_streak, before.hit_streak);
        EXPECT_EQ(after.conf, before.conf);
        EXPECT_EQ(after.kf->x, x);
        EXPECT_EQ(after.kf->P, P);
    }
}

// The solver passes take a pair at a similarity equal to the threshold, but run only when some
// similarity is strictly above it.
TEST(OCSortUpdate, LowScorePassThresholdEdges) {
    const Det a = det(10, 20, 0.8f), c = det(310, 20, 0.8f);
    const Det a_low = det(14, 20, 0.3f), c_low = det(318, 20, 0.3f);
    // A fresh tracker built from the same detection and predicted once gives the box the real
    // track is compared with in the second frame.
    auto predicted = [](const Det& d) {
        KalmanBoxTracker twin(Eigen::Map<const Eigen::VectorXf>(d.data(), 5), 0, 3);
        return twin.predict();
    };
    auto giou = [](const Det& d, const Eigen::RowVectorXf& box) {
        Eigen::MatrixXf lhs(1, 4), rhs(1, 4);
        lhs << d[0], d[1], d[2], d[3];
        rhs = box.head(4);
        return ocsort::giou_batch(lhs, rhs)(0, 0);
    };
    // Similarity of each low-score candidate to its track's predicted box; A's candidate is 4 px
    // off and C's 8 px off, so s_a is the larger, as the assertion confirms.
    const float s_a = giou(a_low, predicted(a));
    const float s_c = giou(c_low, predicted(c));
    ASSERT_GT(s_a, s_c);

    // At the largest similarity the pass does not run at all; at s_c it runs, since s_a is above,
    // and takes both pairs because a pair equal to the threshold is accepted; one float step above
    // s_c keeps only A.
    const struct {
        const char* name;
        float threshold;
        bool a_matched, c_matched;
    } cases[] = {
        {"largest equals threshold", s_a, false, false},
        {"pair equal to threshold taken", s_c, true, true},
        {"pair just below threshold refused", std::nextafter(s_c, 1.0f), true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
        t.setTraceOutput(nullptr);
        t.update(matrix_of({a, c}));
        // Set after the first frame so that only the second frame's matching sees the edge value.
        t.match_threshold = k.threshold;
        // C's candidate comes first, so the matched positions are recorded out of order.
        t.update(matrix_of({c_low, det(610, 20, 0.9f), a_low}));
        // The high-score detection at x 610 overlaps neither track, so it starts a third track
        // after both passes.
        const auto& tracks = t.class_tracks[0];
        ASSERT_EQ(tracks.size(), 3u);
        EXPECT_EQ(tracks[0].time_since_update == 0, k.a_matched);
        EXPECT_EQ(tracks[1].time_since_update == 0, k.c_matched);
        // A matched track must not also get the update without observation, which decays its streak.
        EXPECT_EQ(tracks[0].hit_streak, k.a_matched ? 1 : 0);
        EXPECT_EQ(tracks[1].hit_streak, k.c_matched ? 1 : 0);
        // A matched track takes the low detection's score as its confidence; an unmatched one
        // keeps its stored 0.8.
        EXPECT_EQ(tracks[0].conf, k.a_matched ? 0.3f : 0.8f);
        // The new track's id 2 is the next after A and C.
        EXPECT_EQ(tracks[2].id, 2);
    }
}

TEST(OCSortUpdate, LastObservationPassThresholdEdges) {
    Eigen::MatrixXf seen(1, 4), back(1, 4);
    // A's last seen box (x 70) and the box it reappears at, 2 px to the right; their GIoU is what
    // the last-observation pass compares for A, while B keeps matching its own detection.
    seen << 70, 20, 110, 100;
    back << 72, 20, 112, 100;
    const float s = ocsort::giou_batch(back, seen)(0, 0);
    const struct {
        const char* name;
        float threshold;
        bool recovered;
    } cases[] = {
        {"largest equals threshold", s, false},
        {"just below threshold", std::nextafter(s, 0.0f), true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        OCSort t(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true);
        t.setTraceOutput(nullptr);
        const auto frames = lost_and_found();
        // Runs every frame but the last, so A has missed four frames when the threshold changes.
        for (std::size_t f = 0; f + 1 < frames.size(); ++f) t.update(matrix_of(frames[f]));
        t.match_threshold = k.threshold;
        const Rows rows = t.update(matrix_of(frames.back()));
        const auto& tracks = t.class_tracks[0];
        // Unrecovered, the reappearing detection starts a third track, hidden as too new.
        ASSERT_EQ(tracks.size(), k.recovered ? 2u : 3u);
        // Unrecovered, A has now missed five frames.
        EXPECT_EQ(tracks[0].time_since_update, k.recovered ? 0 : 5);
        ASSERT_EQ(rows.size(), k.recovered ? 2u : 1u);
        if (k.recovered) {
            // Rows come newest first, so A's row, identifier 0 plus one, follows B's.
            EXPECT_EQ(rows[1](4), 1.0f);
        }
    }
}

// Tracks expiring in the middle of two class lists in one frame: the walk still visits every
// track newest first, and the survivors keep their order. A trace stream that fails on a line
// stops the walk there, and exactly the tracks whose removal line was written are gone.
TEST(OCSortUpdate, TracksRetiredInTheMiddleOfTheLists) {
    // Writes `lines` whole lines, then fails.
    class FailingAfterLines : public std::streambuf {
    public:
        // Counts whole lines; once left_ reaches zero, every further character is refused.
        explicit FailingAfterLines(int lines) : left_(lines) {}

    protected:
        // No put area is ever set, so every character comes through overflow; returning eof makes
        // the stream set badbit, which the exception mask turns into std::ios_base::failure.
        int_type overflow(int_type c) override {
            if (left_ <= 0) return traits_type::eof();
            if (c == '\n') --left_;
            return c;
        }

    private:
        int left_;
    };
    // Class 0 gets tracks 0 to 3 and class 1 tracks 4 to 6, created in this order.
    const std::vector<Det> full = {det(10, 20, 0.9f),    det(310, 20, 0.9f),    det(610, 20, 0.9f),
                                   det(910, 20, 0.9f),   det(10, 20, 0.9f, 1),  det(310, 20, 0.9f, 1),
                                   det(610, 20, 0.9f, 1)};
    // Drops x 310 and 910 from class 0 and x 310 from class 1, leaving tracks 1, 3 and 5
    // unmatched.
    const std::vector<Det> thinned = {det(10, 20, 0.9f), det(610, 20, 0.9f), det(10, 20, 0.9f, 1),
                                      det(610, 20, 0.9f, 1)};
    // In the third thinned frame those three reach time_since_update 3, above max_age 2; class 0's
    // list is walked newest first, 3 before 1, then class 1's.
    const std::string last_frame_trace =
        "[TRACKER HIDDEN] Frame 6 | ID=3 | hit_streak=0 | time_since_update=3 | conf=0.765 | "
        "Reason: too_old insufficient_hits \n"
        "[TRACK REMOVED] Frame 6 | ID=3 | Exceeded max_age=2 | Final hit_streak=0\n"
        "[TRACKER HIDDEN] Frame 6 | ID=1 | hit_streak=0 | time_since_update=3 | conf=0.765 | "
        "Reason: too_old insufficient_hits \n"
        "[TRACK REMOVED] Frame 6 | ID=1 | Exceeded max_age=2 | Final hit_streak=0\n"
        "[TRACKER HIDDEN] Frame 6 | ID=5 | hit_streak=0 | time_since_update=3 | conf=0.765 | "
        "Reason: too_old insufficient_hits \n"
        "[TRACK REMOVED] Frame 6 | ID=5 | Exceeded max_age=2 | Final hit_streak=0\n";
    // A track goes exactly when its removal line has been written in full: two lines remove track
    // 3, four also remove track 1, and at five the hidden line of track 5 is written but its
    // removal line fails, so class 1 keeps all three.
    const struct {
        int lines_written;  // before the trace fails; -1: it does not
        std::vector<int> class0_ids, class1_ids;
    } cases[] = {
        {-1, {0, 2}, {4, 6}},       {0, {0, 1, 2, 3}, {4, 5, 6}}, {1, {0, 1, 2, 3}, {4, 5, 6}},
        {2, {0, 1, 2}, {4, 5, 6}},  {3, {0, 1, 2}, {4, 5, 6}},    {4, {0, 2}, {4, 5, 6}},
        {5, {0, 2}, {4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines_written);
        // min_hits 1 reports tracks right after creation; max_age 2 retires the missing ones in
        // the sixth frame.
        OCSort t(0.5f, 2, 1, 0.3f, 3, "giou", 0.2f, true);
        t.setTraceOutput(nullptr);
        for (int f = 0; f < 3; ++f) t.update(matrix_of(full));
        for (int f = 0; f < 2; ++f) t.update(matrix_of(thinned));
        std::ostringstream lines;
        FailingAfterLines failing_buf(c.lines_written);
        std::ostream failing(&failing_buf);
        // Makes the refused write throw instead of only setting badbit.
        failing.exceptions(std::ios_base::badbit);
        if (c.lines_written < 0) {
            t.setTraceOutput(&lines);
            const Rows rows = t.update(matrix_of(thinned));
            EXPECT_EQ(lines.str(), last_frame_trace);
            ASSERT_EQ(rows.size(), 4u);
            const float ids[] = {3, 1, 7, 5};  // reported id + 1, class 0 newest first, then class 1
            for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i](4), ids[i]);
        } else {
            t.setTraceOutput(&failing);
            EXPECT_THROW(t.update(matrix_of(thinned)), std::ios_base::failure);
        }
        std::vector<int> ids0, ids1;
        for (const KalmanBoxTracker& trk : t.class_tracks[0]) ids0.push_back(trk.id);
        for (const KalmanBoxTracker& trk : t.class_tracks[1]) ids1.push_back(trk.id);
        EXPECT_EQ(ids0, c.class0_ids);
        EXPECT_EQ(ids1, c.class1_ids);
        // The survivors go on as usual.
        t.setTraceOutput(nullptr);
        // In the failed cases the leftover tracks reach time_since_update 4 here and are removed,
        // so four rows remain in every case.
        EXPECT_EQ(t.update(matrix_of(thinned)).size(), 4u);
    }
}

// A frame whose rows are all high-score detections of one class is matched in place; any other
// frame first copies the class's rows out. Rows that take no part must not change anything.
TEST(OCSortUpdate, RowsTakingNoPartChangeNothing) {
    std::vector<std::vector<Det> > frames;
    for (int f = 0; f < 40; ++f) {
        std::vector<Det> frame;
        for (int o = 0; o < 6; ++o) {
            // Each object misses one frame in seven, at a phase of its own.
            if ((f + o) % 7 == 3) continue;  // each object misses now and then
            // Objects sit 150 px apart and move 4 px right per frame, odd ones also 3 px down per
            // frame; scores run from 0.6 to 0.85, all above the 0.5 threshold.
            frame.push_back(det(30.0f + 150.0f * o + 4.0f * f, 40.0f + 3.0f * f * (o % 2), 0.6f + 0.05f * o));
        }
        frames.push_back(frame);
    }
    // Each call builds a new tracker, which restarts the shared identifier count, so both runs
    // number their tracks alike.
    const auto run_frames = [](const std::vector<std::vector<Det> >& seq, std::string& trace) {
        OCSort t(0.5f, 5, 2, 0.3f, 3, "giou", 0.2f, true);
        std::ostringstream lines;
        t.setTraceOutput(&lines);
        std::vector<Rows> out;
        for (const auto& frame : seq) out.push_back(t.update(matrix_of(frame)));
        trace = lines.str();
        return out;
    };
    std::string plain_trace;
    const std::vector<Rows> plain = run_frames(frames, plain_trace);

    std::vector<std::vector<Det> > padded = frames;
    for (std::size_t f = 0; f < padded.size(); ++f) {
        // Dropped scores, and a score equal to the threshold, at varying places.
        const std::size_t at = f % (padded[f].size() + 1);
        // The class 3 row at 5000, 5000 is far from every object; 0.05 is below the low-score
        // floor and 0.5 equals the high threshold, so class 3 is never processed and no track
        // starts for it.
        padded[f].insert(padded[f].begin() + static_cast<std::ptrdiff_t>(at), det(5000, 5000, f % 2 ? 0.05f : 0.5f, 3));
    }
    std::string padded_trace;
    const std::vector<Rows> with_padding = run_frames(padded, padded_trace);
    // Identical traces and equal rows mean the padding changed neither the matching nor the
    // identifiers.
    EXPECT_EQ(padded_trace, plain_trace);
    ASSERT_EQ(with_padding.size(), plain.size());
    for (std::size_t f = 0; f < plain.size(); ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(with_padding[f].size(), plain[f].size());
        for (std::size_t r = 0; r < plain[f].size(); ++r) EXPECT_EQ(with_padding[f][r], plain[f][r]);
    }
}

// The first pass finds each track's lookback entry once for matching and for the update; a
// track whose delta_t a caller set apart from the tracker's lookback must still take its
// direction over its own delta_t, as the track's own update does.
TEST(OCSortUpdate, DirectionFollowsEachTracksOwnDeltaT) {
    // 3 equals the tracker's lookback; the others differ from it, 0 included.
    for (const int delta_t : {3, 1, 2, 5, 0}) {
        SCOPED_TRACE(delta_t);
        OCSort t(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true);
        t.setTraceOutput(nullptr);
        // Speeding up and turning, so that each look back gives another direction.
        const float xs[] = {10, 13, 19, 28, 40, 55}, ys[] = {20, 22, 21, 26, 24, 33};
        for (int f = 0; f < 5; ++f) t.update(matrix_of({det(xs[f], ys[f], 0.9f)}));
        ASSERT_EQ(t.class_tracks[0].size(), 1u);
        KalmanBoxTracker& trk = t.class_tracks[0][0];
        // Set after five frames, so the sixth frame's first pass must use it.
        trk.delta_t = delta_t;
        // The same track on its own filter, updated through its public methods.
        KalmanBoxTracker alone = trk;
        // alone gets a filter of its own, copied from trk's, so its predict and update cannot move
        // the filter trk uses in the next frame.
        alone.kf = std::make_shared<ocsort::KalmanFilterNew>(*trk.kf);
        // predict followed by update mirrors one matched frame.
        alone.predict();
        const Eigen::Matrix<float, 5, 1> obs(xs[5], ys[5], xs[5] + 40, ys[5] + 80, 0.9f);
        alone.update(&obs, 0);

        t.update(matrix_of({det(xs[5], ys[5], 0.9f)}));
        ASSERT_EQ(trk.time_since_update, 0);
        ASSERT_EQ(trk.velocity.size(), 2);
        // Exact equality: the tracker's first pass must compute the direction just as the track's
        // own update does.
        EXPECT_EQ(trk.velocity[0], alone.velocity[0]);
        EXPECT_EQ(trk.velocity[1], alone.velocity[1]);
    }
}

// Callers may reshape a track's public vectors between frames; the tracker reads missing
// elements as NaN instead of reading past the end (the sanitizer build checks the reads).
TEST(OCSortUpdate, TrackVectorsShortenedByACallerAreReadSafely) {
    // Each edit shortens one vector the passes read: velocity, last_observation to two or zero
    // elements, or every stored observation to one element.
    const std::function<void(KalmanBoxTracker&)> edits[] = {
        [](KalmanBoxTracker& t) { t.velocity.resize(0); },
        [](KalmanBoxTracker& t) { t.last_observation = Eigen::RowVectorXf::Constant(2, 5.0f); },
        [](KalmanBoxTracker& t) { t.last_observation.resize(0); },
        [](KalmanBoxTracker& t) {
            for (auto& entry : t.observations) entry.second.resize(1);
        },
    };
    for (std::size_t e = 0; e < std::size(edits); ++e) {
        SCOPED_TRACE(e);
        OCSort t(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true);
        t.setTraceOutput(nullptr);
        // Four frames give two tracks a history; min_hits 1 reports them at once.
        for (int f = 0; f < 4; ++f) t.update(matrix_of({det(10.0f + 5 * f, 20, 0.9f), det(300, 20, 0.9f)}));
        for (KalmanBoxTracker& trk : t.class_tracks[0]) edits[e](trk);
        for (int f = 4; f < 8; ++f) {
            // The first object goes missing for a frame, which sends it through every pass.
            std::vector<Det> frame = {det(300, 20, 0.9f), det(300, 20, 0.3f)};
            // Every returned row must still be 7 wide.
            if (f != 5) frame.push_back(det(10.0f + 5 * f, 20, 0.9f));
            for (const auto& row : t.update(matrix_of(frame))) EXPECT_EQ(row.size(), 7);
        }
        // All eight frames were counted, so no update stopped early.
        EXPECT_EQ(t.frame_counter, 8);
    }
}

// A caller may reshape a track's filter fields between frames. The tracker's steps skip the
// filter's shape check where its own predict has just done it, so each field is reshaped alone
// before a frame that predicts, matches, leaves a track unmatched and re-updates it after the
// gap: the rows must be those of a tracker whose filters were restored by hand at that point.
TEST(OCSortUpdate, FilterFieldsReshapedBetweenFramesAreRestoredFirst) {
    using ocsort::KalmanFilterNew;
    // Each edit gives one filter field, or the snapshot's saved x, a shape other than the one it
    // had.
    const std::pair<const char*, std::function<void(KalmanFilterNew&)> > edits[] = {
        {"x", [](KalmanFilterNew& f) { f.x.resize(3); }},
        {"P", [](KalmanFilterNew& f) { f.P.resize(49, 1); }},
        {"Q", [](KalmanFilterNew& f) { f.Q.resize(1, 1); }},
        {"z", [](KalmanFilterNew& f) { f.z.resize(0); }},
        {"K", [](KalmanFilterNew& f) { f.K.resize(4, 7); }},
        {"y", [](KalmanFilterNew& f) { f.y.resize(1, 4); }},
        {"S", [](KalmanFilterNew& f) { f.S.resize(2, 8); }},
        {"S_inv", [](KalmanFilterNew& f) { f.S_inv.resize(16, 1); }},
        {"identity", [](KalmanFilterNew& f) { f.identity.resize(7, 1); }},
        {"snapshot x", [](KalmanFilterNew& f) { f.snapshot.x.resize(2); }},
    };
    // The object at x 300 stays in every frame, keeping class 0 processed through the gap.
    const auto frame_at = [](int f) {
        std::vector<Det> frame = {det(300, 20, 0.9f)};
        // The first object goes missing for frames 5 and 6, then comes back.
        if (f != 5 && f != 6) frame.push_back(det(10.0f + 5 * f, 20, 0.9f));
        return matrix_of(frame);
    };
    // Identifiers come from a count shared by all trackers, so each run has the count alone.
    const auto run = [&frame_at](const std::function<void(KalmanFilterNew&)>& edit, int edit_frame) {
        OCSort t(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true);
        t.setTraceOutput(nullptr);
        std::vector<Rows> rows;
        for (int f = 0; f < 9; ++f) {
            // Editing before frame 3 hits tracks that are all matched; before frame 6 it hits the
            // first object's track during its gap, so the unmatched path sees the edit first.
            if (f == edit_frame)
                for (KalmanBoxTracker& trk : t.class_tracks[0]) edit(*trk.kf);
            rows.push_back(t.update(frame_at(f)));
        }
        return rows;
    };
    for (const auto& [name, edit] : edits) {
        for (const int edit_frame : {3, 6}) {
            SCOPED_TRACE(std::string(name) + " before frame " + std::to_string(edit_frame));
            const std::vector<Rows> got = run(edit, edit_frame);
            // The reference run applies the same edit and then restore_shapes, so any difference
            // comes from how update handles the reshaped field.
            const std::vector<Rows> want = run(
                [&edit](KalmanFilterNew& f) {
                    edit(f);
                    ocsort::internal::restore_shapes(f);
                },
                edit_frame);
            for (std::size_t f = 0; f < want.size(); ++f) {
                ASSERT_EQ(got[f].size(), want[f].size()) << "frame " << f;
                for (std::size_t r = 0; r < got[f].size(); ++r) {
                    ASSERT_EQ(got[f][r].size(), want[f][r].size());
                    // memcmp compares bits, so NaN values present in both runs still count as
                    // equal, where EXPECT_EQ on floats would fail.
                    EXPECT_EQ(std::memcmp(got[f][r].data(), want[f][r].data(), sizeof(float) * want[f][r].size()), 0)
                        << "frame " << f << " row " << r << ": " << got[f][r] << " vs " << want[f][r];
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Behaviour on a longer synthetic sequence

struct Object {
    // Starting corner and per-frame velocity of the object's box.
    float x0, y0, vx, vy;
    int hidden_from, hidden_to;  // frames [from, to) without a detection
};

TEST(OCSortBehaviour, CrossingAndOccludedObjectsKeepTheirIdentity) {
    const Object objects[] = {
        {20, 100, 8, 0, -1, -1},      // right, crossing object 1 in the middle
        {420, 140, -8, 0, -1, -1},    // left, overlapping object 0 vertically
        {600, 20, 0, 10, 12, 17},     // down, five frames occluded
        {200, 400, 6, -6, -1, -1},    // diagonal up into the lane of objects 0 and 1
        {50, 350, 0, 0, 20, 25},      // parked, five frames occluded
    };
    const int n_frames = 50;
    OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true);
    t.setTraceOutput(nullptr);
    // Every identifier reported on a row that lies on an object's own detection, keyed by object.
    std::map<int, std::set<int> > ids_of_object;
    for (int f = 0; f < n_frames; ++f) {
        std::vector<Det> frame;
        std::vector<int> object_of_row;
        for (int o = 0; o < 5; ++o) {
            const Object& ob = objects[o];
            if (f >= ob.hidden_from && f < ob.hidden_to) continue;
            frame.push_back(det(ob.x0 + ob.vx * f, ob.y0 + ob.vy * f, 0.9f));
            object_of_row.push_back(o);
        }
        const Rows rows = t.update(matrix_of(frame));
        for (const auto& row : rows) {
            // Matching the top-left within 0.01 px ties a row to the detection it reports; rows
            // for hidden objects find no detection in that frame and are not counted.
            for (std::size_t k = 0; k < frame.size(); ++k)
                if (std::abs(row(0) - frame[k][0]) < 0.01f && std::abs(row(1) - frame[k][1]) < 0.01f)
                    ids_of_object[object_of_row[k]].insert(static_cast<int>(row(4)));
        }
        // By the last frame every object is visible again and must be reported.
        if (f == n_frames - 1) {
            EXPECT_EQ(rows.size(), 5u);
        }
    }
    // Construction reset the shared count, so 5 means no object ever started a second track.
    EXPECT_EQ(KalmanBoxTracker::count, 5);
    std::set<int> all_ids;
    for (int o = 0; o < 5; ++o) {
        SCOPED_TRACE(o);
        // One identifier per object, and below, five distinct ones across objects.
        ASSERT_EQ(ids_of_object[o].size(), 1u);
        all_ids.insert(*ids_of_object[o].begin());
    }
    EXPECT_EQ(all_ids.size(), 5u);
}

// A whole run of crossing, vanishing and jittered objects (gaps replayed on return, tracks
// retired and reborn) must give the same rows, bit for bit, at every vector target.
TEST(OCSortBehaviour, EveryTargetGivesTheSameRows) {
    const auto run = [] {
        // Fixed seed, so every call of run sees the same frames.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> jitter(-3.0f, 3.0f), score(0.2f, 1.0f);
        OCSort t(0.5f, 8, 2, 0.3f, 3, "giou", 0.2f, true);
        t.setTraceOutput(nullptr);
        std::vector<std::vector<Eigen::RowVectorXf> > frames;
        for (int f = 0; f < 400; ++f) {
            std::vector<Det> frame;
            for (int o = 0; o < 12; ++o) {
                // Object o misses the seven-frame blocks where f / 7 + o is a multiple of 9.
                if ((f / 7 + o) % 9 == 0) continue;  // gaps of seven frames, staggered
                // f % 150 and f % 90 send each object back to its start periodically, which
                // retires tracks and starts new ones.
                const float x = 40.0f * o + (o % 2 == 0 ? 2.5f : -2.0f) * static_cast<float>(f % 150);
                const float y = 30.0f * o + 1.5f * static_cast<float>(f % 90);
                frame.push_back(det(x + jitter(rng), y + jitter(rng), score(rng)));
            }
            frames.push_back(t.update(matrix_of(frame)));
        }
        return frames;
    };
    const auto best = run();
    std::size_t rows = 0;
    for (const auto& frame : best) rows += frame.size();
    // More than 1000 rows make the comparison cover many frames with reported tracks.
    EXPECT_GT(rows, 1000u);
    // Each call reruns the whole sequence and demands bit-equal rows, compared by memcmp over all
    // seven floats.
    at_every_target([&] {
        const auto other = run();
        ASSERT_EQ(other.size(), best.size());
        for (std::size_t f = 0; f < best.size(); ++f) {
            ASSERT_EQ(other[f].size(), best[f].size()) << "frame " << f;
            for (std::size_t r = 0; r < best[f].size(); ++r) {
                ASSERT_EQ(other[f][r].size(), best[f][r].size());
                ASSERT_EQ(std::memcmp(other[f][r].data(), best[f][r].data(), sizeof(float) * 7), 0)
                    << "frame " << f << " row " << r;
            }
        }
    });
}

// Boxes and scores a detector should never give still must not crash or hang the tracker.
TEST(OCSortBehaviour, DegenerateDetectionsAreSurvived) {
    const float inf = std::numeric_limits<float>::infinity();
    // A high threshold of 0.3 lets the 0.2 scores into the low-score pass; min_hits 1 reports
    // tracks at once.
    OCSort t(0.3f, 5, 1, 0.3f, 3, "giou", 0.2f, true);
    t.setTraceOutput(nullptr);
    // The frames mix NaN coordinates and scores, zero-area and inverted boxes, infinite and huge
    // coordinates, and NaN or very large class values, beside a normal object near x 10.
    const std::vector<Det> frames[] = {
        {det(10, 20, 0.9f), {kNaN, 0, 10, 10, 0.9f, 0}, {5, 5, 5, 5, 0.9f, 0}, {0, 0, 10, 10, kNaN, 0}},
        {det(11, 20, 0.9f), {0, 0, inf, 10, 0.9f, 0}, {5, 5, 5, 5, 0.2f, 0},
         {1e30f, 1e30f, 2e30f, 2e30f, 0.9f, 0}},
        {det(12, 20, 0.9f), {10, 10, 0, 0, 0.9f, 0}, {kNaN, kNaN, kNaN, kNaN, 0.2f, 0}, {0, 0, 1, 1, 0.9f, kNaN}},
        {{-1e9f, -1e9f, -1e9f + 1, -1e9f + 1, 0.9f, 1e20f}, {kNaN, kNaN, kNaN, kNaN, 0.9f, 0}},
        {det(13, 20, 0.9f), {kNaN, kNaN, kNaN, kNaN, 0.9f, 0}, {kNaN, kNaN, kNaN, kNaN, 0.2f, 0}},
        {det(14, 20, 0.9f)},
    };
    for (const auto& frame : frames) {
        const Rows rows = t.update(matrix_of(frame));
        // Only the row width is checked; the values are not.
        for (const auto& row : rows) EXPECT_EQ(row.size(), 7);
    }
    EXPECT_EQ(t.frame_counter, 6);
}

// ---------------------------------------------------------------------------------------------
// Trace output

const Scenario& scenario(const std::string& name) {
    // Looks a scenario up by name so the trace tests reuse its frames and expected trace; an
    // unknown name throws, as there is nothing to return.
    for (const Scenario& s : kScenarios)
        if (name == s.name) return s;
    throw std::logic_error("no scenario " + name);
}

// Rows of all frames concatenated in frame order.
Rows run(OCSort& t, const std::vector<std::vector<Det> >& frames) {
    Rows all;
    for (const auto& frame : frames) {
        const Rows rows = t.update(matrix_of(frame));
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

TEST(OCSortTrace, DefaultGoesToStandardOutputAndLeavesItsFormat) {
    // The removal scenario's last formatted line is a hidden line with conf at three decimals,
    // while a predicted line prints conf and box with two; std::cout keeps the format of the last
    // line that set one.
    const struct {
        const char* scenario;
        std::streamsize precision;  // of the last line that set a number format
    } cases[] = {
        {"RemovedOneFrameAfterReachingMaxAge", 3},
        {"MissAfterFourMatchesIsPredicted", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const Scenario& s = scenario(c.scenario);
        // No other tracker is built between this construction and the run, so identifiers start at
        // 0 as the scenario's trace expects.
        OCSort t = tracker_for(s);
        CoutCapture cap;
        run(t, s.frames);
        // Without a setTraceOutput call the lines go to std::cout.
        EXPECT_EQ(cap.text(), s.trace);
        EXPECT_TRUE(std::cout.flags() & std::ios_base::fixed);
        EXPECT_EQ(std::cout.precision(), c.precision);
    }
}

TEST(OCSortTrace, OffOrRedirectedLeavesStandardOutputAlone) {
    const Scenario& s = scenario("RemovedOneFrameAfterReachingMaxAge");
    CoutCapture cap;
    const std::ios_base::fmtflags flags = std::cout.flags();
    const std::streamsize precision = std::cout.precision();
    // Each tracker restarts the identifiers, so each runs right after its construction.
    OCSort traced = tracker_for(s);
    std::ostringstream lines;
    traced.setTraceOutput(&lines);
    const Rows traced_rows = run(traced, s.frames);
    OCSort silent = tracker_for(s);
    silent.setTraceOutput(nullptr);
    const Rows silent_rows = run(silent, s.frames);

    EXPECT_EQ(cap.text(), "");
    // Neither the traced nor the silent run may touch std::cout's text or format.
    EXPECT_EQ(std::cout.flags(), flags);
    EXPECT_EQ(std::cout.precision(), precision);
    EXPECT_EQ(lines.str(), s.trace);
    // The redirected stream itself is left in fixed notation.
    EXPECT_TRUE(lines.flags() & std::ios_base::fixed);
    ASSERT_EQ(silent_rows.size(), traced_rows.size());
    // Tracing on or off must not change the rows.
    for (std::size_t i = 0; i < silent_rows.size(); ++i) EXPECT_EQ(silent_rows[i], traced_rows[i]);
}

// A 1200 px wide scene that reaches every kind of trace line: a track predicted after a miss,
// hidden, then removed, with coordinates and frame numbers of four digits and more.
TEST(OCSortTrace, LinesUseTheClassicLocaleWhateverTheStreamHas) {
    const auto trace_with = [](const std::locale* locale) {
        // The own counter keeps identifiers apart from other trackers; max_age 3 gives one
        // prediction frame and removal at time_since_update 4.
        OCSort t(0.5f, 3, 1, 0.3f, 3, "giou", 0.2f, true, OCSort::IdCounter::Own);
        // The first update counts frame 99991, so A's lines land at five-digit frames: predicted
        // at 99996, hidden at 99997, removed at 99999.
        t.frame_counter = 99990;
        std::ostringstream lines;
        if (locale != nullptr) lines.imbue(*locale);
        t.setTraceOutput(&lines);
        // A moves 3 px per frame from 1200.25 and is last seen at 1212.25 (1200.25 + 3 × 4), the
        // box its predicted line prints; B at 2400 keeps class 0 processed.
        for (int f = 0; f < 5; ++f) t.update(matrix_of({det(1200.25f + 3 * f, 20, 0.8f), det(2400, 20, 0.9f)}));
        for (int f = 0; f < 6; ++f) t.update(matrix_of({det(2400, 20, 0.9f)}));
        // The caller's locale and the number format the lines leave are the stream's afterwards.
        EXPECT_TRUE(locale == nullptr || lines.getloc() == *locale);
        const std::string trace = lines.str();
        lines.str("");
        lines << 1234.5;
        return std::make_pair(trace, lines.str());
    };
    const auto [classic, classic_after] = trace_with(nullptr);
    const auto [comma, comma_after] = trace_with(&comma_locale());
    for (const char* kind : {"[PREDICTED TRACK] Frame 99996 |", "[TRACKER HIDDEN] Frame 99997 |",
                             "[TRACK REMOVED] Frame 99999 |", "bbox=1212.25,20.00,1252.25,100.00"})
        EXPECT_NE(classic.find(kind), std::string::npos) << kind;
    // The same text under both locales: the lines are formatted in the classic locale whatever the
    // stream has.
    EXPECT_EQ(comma, classic);
    // Afterwards the stream prints in fixed notation with three decimals, in its own locale.
    EXPECT_EQ(classic_after, "1234.500");
    EXPECT_EQ(comma_after, "1.234,500");
}

// --- identifier counters ---

// Two crossing objects for a few frames, then a third that appears late.
std::vector<Eigen::MatrixXf> id_scene() {
    // A class 0 object moves right and a class 2 object left; a second class 0 object appears from
    // frame 4, so a new identifier is taken mid-run.
    std::vector<Eigen::MatrixXf> frames;
    for (int f = 0; f < 8; ++f) {
        std::vector<Det> frame = {det(10.0f + 6 * f, 20, 0.9f), det(300.0f - 6 * f, 200, 0.8f, 2)};
        if (f >= 4) frame.push_back(det(600, 400, 0.95f));
        frames.push_back(matrix_of(frame));
    }
    return frames;
}

TEST(OCSortIds, OwnCountersAreIndependentAndMatchTheSharedOneOfALoneTracker) {
    const std::vector<Eigen::MatrixXf> frames = id_scene();
    const auto make = [](OCSort::IdCounter ids) {
        auto t = std::make_unique<OCSort>(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true, ids);
        t->setTraceOutput(nullptr);
        return t;
    };
    std::vector<Rows> alone;
    {
        // Reference: a shared-counter tracker built alone numbers from 0.
        const auto shared = make(OCSort::IdCounter::Shared);
        for (const Eigen::MatrixXf& f : frames) alone.push_back(shared->update(f));
    }
    // Two own-id trackers fed in turn, with a shared-id tracker built in between: neither
    // disturbs the other, and each numbers from 1 exactly as the lone shared tracker did.
    const auto a = make(OCSort::IdCounter::Own);
    const auto b = make(OCSort::IdCounter::Own);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const Rows got_a = a->update(frames[f]);
        // A throwaway shared-counter tracker each frame resets the shared count and draws
        // identifiers from it; the own counters must not see that.
        make(OCSort::IdCounter::Shared)->update(frames[f]);
        const Rows got_b = b->update(frames[f]);
        ASSERT_EQ(got_a.size(), alone[f].size()) << "frame " << f;
        ASSERT_EQ(got_b.size(), alone[f].size()) << "frame " << f;
        // reported_ids holds one exact identifier per row, equal to the row's column 4.
        ASSERT_EQ(b->reported_ids().size(), got_b.size());
        for (std::size_t r = 0; r < got_a.size(); ++r) {
            EXPECT_EQ(got_a[r], alone[f][r]) << "frame " << f << " row " << r;
            EXPECT_EQ(got_b[r], alone[f][r]) << "frame " << f << " row " << r;
            EXPECT_EQ(static_cast<float>(b->reported_ids()[r]), got_b[r](4));
        }
    }
}

TEST(OCSortIds, ReportedIdsStayExactWhereTheRowsFloatIsNot) {
    OCSort t(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true);
    t.setTraceOutput(nullptr);
    KalmanBoxTracker::count = 1 << 24;  // the next id + 1 is 2^24 + 1, which a float cannot hold
    // Set after construction, which resets the count.
    const Rows rows = t.update(matrix_of({det(10, 20, 0.9f)}));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(t.reported_ids().size(), 1u);
    EXPECT_EQ(t.reported_ids()[0], (std::int64_t{1} << 24) + 1);
    // 2^24 + 1 rounds to another float in column 4, so the row differs from the exact value
    // reported_ids keeps.
    EXPECT_NE(static_cast<std::int64_t>(rows[0](4)), t.reported_ids()[0]);
}

// --- copies ---

// Everything a track carries from frame to frame, flattened, filter included.
std::vector<float> track_state(const OCSort& t) {
    // Frame counter first, then per track its counters, list sizes, snapshot flag, filter state
    // and covariance, and the first five elements of its last observation.
    std::vector<float> state{static_cast<float>(t.frame_counter)};
    for (const auto& entry : t.class_tracks) {
        for (const KalmanBoxTracker& trk : entry.second) {
            const ocsort::KalmanFilterNew& f = *trk.kf;
            // Small integers, so their float copies are exact.
            for (const int v : {trk.id, trk.time_since_update, trk.hit_streak, trk.hits, trk.age,
                                static_cast<int>(trk.observations.size()), static_cast<int>(f.measurement_log.size()),
                                static_cast<int>(f.snapshot.saved)})
                state.push_back(static_cast<float>(v));
            state.insert(state.end(), f.x.data(), f.x.data() + f.x.size());
            state.insert(state.end(), f.P.data(), f.P.data() + f.P.size());
            state.insert(state.end(), trk.last_observation.data(), trk.last_observation.data() + 5);
        }
    }
    return state;
}

// The copy is taken while one object is lost, its filter frozen; it comes back later and its
// filter is re-run from the frozen state, which a shared filter would take from the original.
TEST(OCSortCopy, SnapshotStaysAndThenMovesOnLikeTheOriginal) {
    std::vector<Eigen::MatrixXf> frames;
    for (const std::vector<Det>& f : lost_and_found()) frames.push_back(matrix_of(f));
    // A tenth frame moves A on to x 94 after its return, so the copy must also replay the run
    // after the gap.
    frames.push_back(matrix_of({det(94, 20, 0.8f), det(610, 20, 0.9f)}));
    // After six frames A has missed the fifth and sixth, so its filter is frozen when the copy is
    // taken.
    const std::size_t copy_at = 6;
    for (const bool assign : {false, true}) {
        SCOPED_TRACE(assign ? "copy assignment" : "copy construction");
        OCSort original(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true, OCSort::IdCounter::Own);
        std::ostringstream original_lines;
        original.setTraceOutput(&original_lines);
        for (std::size_t f = 0; f < copy_at; ++f) original.update(frames[f]);

        // Different parameters, similarity, counter use and a track of its own, so the copy must
        // replace all of them.
        OCSort snapshot(0.1f, 5, 2, 0.5f, 1, "iou", 0.0f, false, OCSort::IdCounter::Own);
        snapshot.setTraceOutput(nullptr);
        snapshot.update(frames[0]);
        if (assign) {
            snapshot = original;
        } else {
            // The constructed copy is then moved into snapshot, so this branch covers the copy
            // constructor followed by move assignment.
            OCSort constructed(original);
            snapshot = std::move(constructed);
        }
        const std::vector<float> at_copy = track_state(original);
        EXPECT_EQ(track_state(snapshot), at_copy);
        EXPECT_EQ(fields_of(snapshot), fields_of(original));
        // Trace length at the copy point; the snapshot's later trace must equal what the original
        // writes after it.
        const std::size_t lines_at_copy = original_lines.str().size();

        std::vector<Rows> original_rows;
        std::vector<std::vector<std::int64_t> > original_ids;
        for (std::size_t f = copy_at; f < frames.size(); ++f) {
            original_rows.push_back(original.update(frames[f]));
            original_ids.push_back(original.reported_ids());
        }
        // The original's frames must not reach the copy's tracks or filters.
        EXPECT_EQ(track_state(snapshot), at_copy);

        std::ostringstream snapshot_lines;
        snapshot.setTraceOutput(&snapshot_lines);
        for (std::size_t f = copy_at; f < frames.size(); ++f) {
            const Rows rows = snapshot.update(frames[f]);
            const std::size_t k = f - copy_at;
            ASSERT_EQ(rows.size(), original_rows[k].size()) << "frame " << f;
            for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r], original_rows[k][r]) << "frame " << f;
            EXPECT_EQ(snapshot.reported_ids(), original_ids[k]) << "frame " << f;
        }
        EXPECT_EQ(track_state(snapshot), track_state(original));
        EXPECT_EQ(snapshot_lines.str(), original_lines.str().substr(lines_at_copy));
        // A's misses and return write trace lines, so the comparison is not over empty text.
        EXPECT_NE(snapshot_lines.str(), "");
    }
}

// The move takes the tracks and the frame's scratch along; the tracker moved from, left without
// either, tracks on from scratch it makes anew instead of crashing.
TEST(OCSortCopy, MovedFromTrackerTracksOn) {
    const Eigen::MatrixXf frame = matrix_of({det(94, 20, 0.8f), det(610, 20, 0.9f)});
    OCSort original(0.5f, 30, 1, 0.3f, 3, "giou", 0.2f, true, OCSort::IdCounter::Own);
    original.setTraceOutput(nullptr);
    original.update(frame);
    // The moved-from tracker is left valid but unspecified; clearing class_tracks below gives its
    // lists a known state.
    OCSort moved(std::move(original));
    EXPECT_EQ(moved.update(frame).size(), 2u);
    original.class_tracks.clear();  // whatever the move left there
    // This update starts two tracks; the next one matches them.
    original.update(frame);
    EXPECT_EQ(original.update(frame).size(), 2u);
    // The expected {1, 0} pairs the rows, newest track first, with detection rows 1 and 0 of the
    // frame.
    EXPECT_EQ(original.reported_detections(), (std::vector<int>{1, 0}));
}

// --- counters of an endless stream ---

TEST(OCSortCounters, FrameCounterStopsAtTheLargestIntAndTheWarmUpStaysOver) {
    OCSort t(0.5f, 30, 3, 0.3f, 3, "giou", 0.2f, true, OCSort::IdCounter::Own);
    std::ostringstream lines;
    t.setTraceOutput(&lines);
    // One update brings the counter to INT_MAX; the later ones must hold it there instead of
    // wrapping negative.
    t.frame_counter = INT_MAX - 1;
    // A new object each frame: only the warm-up could report a track on its first frame.
    for (int f = 0; f < 3; ++f) {
        // Detections 300 px apart never match the previous frame's track, so each frame starts a
        // new one; empty rows show the warm-up does not come back once the counter is past
        // min_hits.
        EXPECT_TRUE(t.update(matrix_of({det(10.0f + 300.0f * f, 20, 0.9f)})).empty()) << "frame " << f;
        EXPECT_EQ(t.frame_counter, INT_MAX);
    }
    // The third new track is hidden at the saturated frame number.
    EXPECT_NE(lines.str().find("[TRACKER HIDDEN] Frame 2147483647 | ID=2 |"), std::string::npos);
    EXPECT_EQ(lines.str().find("Frame -"), std::string::npos);
}

}  // namespace
