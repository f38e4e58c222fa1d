// The result file that `tavrin track` writes holds exactly the library's rows for the same
// parameters: checked on a real sequence whose scores exercise the low-score pass, against a
// tracker built here directly and a reading of the file that shares no code with the tool.
#include <tavrin/OCsort.h>
#include <tavrin/sequence/detections.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One line of the written result file, in its column order: frame, id, left, top, width and
// height, then confidence. The three fields after the confidence are checked as text in
// read_written and are not stored.
struct WrittenRow {
    int frame;
    long long id;
    float left, top, width, height, conf;
};

// Parses every line with sscanf and expects eight conversions, the eighth being the rest of the
// line (at most 31 characters), which must read "-1,-1,-1". A line that fails either check is
// still appended, with its unparsed fields left at zero. A file that cannot be opened gives an
// empty vector.
std::vector<WrittenRow> read_written(const fs::path& path) {
    std::vector<WrittenRow> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        WrittenRow r{};
        char tail[32] = {};
        const int n = std::sscanf(line.c_str(), "%d,%lld,%f,%f,%f,%f,%f,%31s", &r.frame, &r.id, &r.left, &r.top,
                                  &r.width, &r.height, &r.conf, tail);
        EXPECT_EQ(n, 8) << line;
        EXPECT_STREQ(tail, "-1,-1,-1") << line;
        rows.push_back(r);
    }
    return rows;
}

TEST(TrackCommand, WritesTheLibrarysRowsForTheSameParameters) {
    const std::string input = std::string(TAVRIN_SEQUENCE_DATA) + "/MOT20-01-det.txt";
    // The process id keeps separate test processes out of each other's directory. The directory is
    // cleared before the run and removed once the file is read.
    const fs::path out = fs::temp_directory_path() / ("tavrin-rows-" + std::to_string(::getpid()));
    fs::remove_all(out);
    const std::string command = std::string(TAVRIN_PROGRAM) + " track " + input + " -o " + out.string() +
                                " -q -j 1 --score-threshold 0.55 --max-age 20 --min-hits 2 --iou-threshold 0.25"
                                " --lookback-frames 2 --direction-weight 0.3 --low-score-pass true"
                                " --max-prediction-frames 6 --confidence-decay 0.1 --min-confidence 0.2"
                                " --hit-streak-decay false --stable-hit-streak 4 --stable-max-missed 2"
                                " --confirmed-max-missed 1 --interpolate 0 --smoothing 0";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<WrittenRow> written = read_written(out / "MOT20-01-det.txt");
    fs::remove_all(out);

    // Same values as the command's flags, in the constructor's order: score threshold 0.55, max
    // age 20, min hits 2, IoU threshold 0.25, lookback 2, "giou", direction weight 0.3, low-score
    // pass on.
    ocsort::OCSort tracker(0.55f, 20, 2, 0.25f, 2, "giou", 0.3f, true, ocsort::OCSort::IdCounter::Own);
    tracker.setTraceOutput(nullptr);
    // The seven values follow the flags from --max-prediction-frames to --confirmed-max-missed, in
    // the order they appear on the command line.
    tracker.setPredictionTrackingParameters(6, 0.1f, 0.2f, false, 4, 2, 1);
    // Counts the written rows consumed so far. The library's rows must match the file line by line
    // and in the same order.
    std::size_t at = 0;
    for (const tavrin::DetectionFrame& frame : tavrin::read_mot_detections(input).frames) {
        for (const Eigen::RowVectorXf& row : tracker.update(frame.dets)) {
            ASSERT_LT(at, written.size());
            const WrittenRow& w = written[at++];
            SCOPED_TRACE("row " + std::to_string(at) + ", frame " + std::to_string(frame.number));
            ASSERT_EQ(w.frame, frame.number);
            EXPECT_EQ(w.id, static_cast<long long>(row(4)));
            EXPECT_EQ(w.left, row(0));
            EXPECT_EQ(w.top, row(1));
            // The file holds width and height, but the tracker returns corners, so x2 - x1 must
            // equal the parsed width exactly. That only holds if the tool prints enough digits to
            // reproduce the float.
            EXPECT_EQ(w.width, row(2) - row(0));
            EXPECT_EQ(w.height, row(3) - row(1));
            EXPECT_EQ(w.conf, row(5));
        }
    }
    // Rejects any rows the file holds beyond the library's output. The lower bound keeps the test
    // from passing on an almost empty run.
    EXPECT_EQ(at, written.size());
    EXPECT_GT(at, 10000u);
}

}  // namespace
