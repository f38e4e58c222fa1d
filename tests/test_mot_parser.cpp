/*
 * Checks MOTParser against exact expectations: which detection lines parse_line accepts and what
 * it stores, the tracker row from to_ocsort_format, how load_from_file and load_from_stream group
 * accepted lines by frame, and the text print_statistics writes. StreamCapture swaps std::cout or
 * std::cerr for a string buffer around each call. The printed and error text can then be compared
 * byte for byte. Test data files are read from the directory in kData, and two tests build their
 * input on the fly, as a temporary file or as a stream buffer that fails partway.
 */
#include "MOTParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

// The build must define TAVRIN_TEST_DATA as the data directory; the load tests join file names
// onto it with a slash.
const std::string kData = TAVRIN_TEST_DATA;

// Redirects a standard stream into a string for the lifetime of the object.
class StreamCapture {
public:
    // rdbuf(new) installs the string buffer and returns the previous one, which old_ keeps.
    // buffer_ is declared before old_, so it is constructed before this initializer uses it;
    // reordering the fields would hand rdbuf an unconstructed buffer.
    explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    // Nested captures restore in reverse order of construction, so each stream gets back its own
    // original buffer.
    ~StreamCapture() { stream_.rdbuf(old_); }
    // Tests read the text inside the capture's block, before the destructor puts the real buffer
    // back.
    std::string text() const { return buffer_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// NaN never compares equal to itself, so an expected NaN only matches through the isnan branch; 0
// and -0 still count as equal.
bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct ParseCase {
    const char* what;
    std::string line;
    bool accepted;
    MOTParser::Detection expected;  // checked only when accepted
    std::string error;              // exact standard-error text
};

TEST(MOTParserParseLine, AcceptsOrRejectsEachLineShape) {
    const ParseCase cases[] = {
        {"nine fields", "1,-1,794.2,47.5,71.2,174.8,67.5,-1,-1", true,
         {1, -1, 794.2f, 47.5f, 71.2f, 174.8f, 67.5f, -1, -1.0f}, ""},
        {"seven fields default class and visibility", "5,3,10,20,30,40,0.9", true,
         {5, 3, 10, 20, 30, 40, 0.9f, 0, 1.0f}, ""},
        {"eight fields", "5,3,10,20,30,40,0.9,2", true, {5, 3, 10, 20, 30, 40, 0.9f, 2, 1.0f}, ""},
        {"empty eighth, ninth given", "5,3,10,20,30,40,0.9,,0.25", true,
         {5, 3, 10, 20, 30, 40, 0.9f, 0, 0.25f}, ""},
        {"empty ninth", "5,3,10,20,30,40,0.9,4,", true, {5, 3, 10, 20, 30, 40, 0.9f, 4, 1.0f}, ""},
        {"fields after the ninth ignored", "5,3,10,20,30,40,0.9,1,0.5,-1,junk", true,
         {5, 3, 10, 20, 30, 40, 0.9f, 1, 0.5f}, ""},
        {"millions of fields after the ninth ignored",
         [] {
             // The nine real fields are followed by 3,000,000 copies of ",7", about six million
             // extra characters, and only the first nine may be used.
             std::string line = "5,3,10,20,30,40,0.9,1,0.5";
             for (int i = 0; i < 3000000; ++i) line += ",7";
             return line;
         }(),
         true, {5, 3, 10, 20, 30, 40, 0.9f, 1, 0.5f}, ""},
        {"trailing comma adds no field", "5,3,10,20,30,40,0.9,", true,
         {5, 3, 10, 20, 30, 40, 0.9f, 0, 1.0f}, ""},
        {"carriage return after a number", "5,3,10,20,30,40,0.9,1,0.5\r", true,
         {5, 3, 10, 20, 30, 40, 0.9f, 1, 0.5f}, ""},
        {"carriage return on seventh field", "5,3,10,20,30,40,0.9\r", true,
         {5, 3, 10, 20, 30, 40, 0.9f, 0, 1.0f}, ""},
        {"integer fields take the numeric prefix", "12.7,3x,10px, 20,30,40,0.9,2.9", true,
         {12, 3, 10, 20, 30, 40, 0.9f, 2, 1.0f}, ""},
        {"negative and zero sizes kept", "1,1,-5,-6,0,-2,-3", true, {1, 1, -5, -6, 0, -2, -3, 0, 1.0f}, ""},
        {"nan and inf read as floats", "1,1,nan,inf,-inf,NAN,infinity,0,nan", true,
         {1, 1, kNan, kInf, -kInf, kNan, kInf, 0, kNan}, ""},
        {"empty line", "", false, {}, ""},
        {"six fields", "5,3,10,20,30,40", false, {}, ""},
        {"six fields and a trailing comma", "5,3,10,20,30,40,", false, {}, ""},
        {"spaces are not separators", "5 3 10 20 30 40 0.9", false, {}, ""},
        {"letters in the score", "5,3,10,20,30,40,abc", false, {},
         "Error parsing line: 5,3,10,20,30,40,abc - stof\n"},
        {"empty box field", "5,3,,20,30,40,0.9", false, {}, "Error parsing line: 5,3,,20,30,40,0.9 - stof\n"},
        {"empty frame field", ",3,10,20,30,40,0.9", false, {}, "Error parsing line: ,3,10,20,30,40,0.9 - stoi\n"},
        {"letters in the class", "5,3,10,20,30,40,0.9,car", false, {},
         "Error parsing line: 5,3,10,20,30,40,0.9,car - stoi\n"},
        {"blank class is not empty", "5,3,10,20,30,40,0.9, ", false, {},
         "Error parsing line: 5,3,10,20,30,40,0.9,  - stoi\n"},
        {"letters in the visibility", "5,3,10,20,30,40,0.9,1,vis", false, {},
         "Error parsing line: 5,3,10,20,30,40,0.9,1,vis - stof\n"},
        {"frame out of int range", "99999999999,3,10,20,30,40,0.9", false, {},
         "Error parsing line: 99999999999,3,10,20,30,40,0.9 - stoi\n"},
        {"float out of range", "5,3,1e50,20,30,40,0.9", false, {}, "Error parsing line: 5,3,1e50,20,30,40,0.9 - stof\n"},
        {"header line", "frame,id,left,top,width,height,conf", false, {},
         "Error parsing line: frame,id,left,top,width,height,conf - stoi\n"},
    };

    // Each case gets a fresh parser and a value-initialised Detection, so no state carries over
    // between lines.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        MOTParser parser;
        MOTParser::Detection det{};
        std::string err;
        bool accepted;
        {
            // The capture lives only for the parse call, so std::cerr is back in place before the
            // checks run.
            StreamCapture capture(std::cerr);
            accepted = parser.parse_line(c.line, det);
            err = capture.text();
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(err, c.error);
        // Field checks are skipped when either side rejected the line, since the acceptance
        // mismatch is already reported above.
        if (!c.accepted || !accepted) {
            continue;
        }
        const MOTParser::Detection& e = c.expected;
        EXPECT_EQ(det.frame, e.frame);
        EXPECT_EQ(det.object_id, e.object_id);
        // Float fields go through same_float so the "nan" case can expect NaN.
        EXPECT_TRUE(same_float(det.bb_left, e.bb_left)) << det.bb_left;
        EXPECT_TRUE(same_float(det.bb_top, e.bb_top)) << det.bb_top;
        EXPECT_TRUE(same_float(det.bb_width, e.bb_width)) << det.bb_width;
        EXPECT_TRUE(same_float(det.bb_height, e.bb_height)) << det.bb_height;
        EXPECT_TRUE(same_float(det.confidence, e.confidence)) << det.confidence;
        EXPECT_EQ(det.class_id, e.class_id);
        EXPECT_TRUE(same_float(det.visibility, e.visibility)) << det.visibility;
    }
}

TEST(MOTParserDetection, TrackerFormatIsCornersScoreAndClass) {
    // Left 10, top 20, width 30, height 40 give the corners (10, 20) and (10+30, 20+40) = (40,
    // 60), followed by the confidence and the class id as a float.
    const MOTParser::Detection det{7, 2, 10.0f, 20.0f, 30.0f, 40.0f, 0.75f, 3, 0.5f};
    EXPECT_EQ(det.to_ocsort_format(), (std::vector<float>{10.0f, 20.0f, 40.0f, 60.0f, 0.75f, 3.0f}));
    // The corners are single-precision sums: 0.1f + 0.2f, not 0.3f.
    const MOTParser::Detection small{1, 1, 0.1f, 0.1f, 0.2f, 0.2f, 1.0f, 0, 1.0f};
    EXPECT_EQ(small.to_ocsort_format()[2], 0.1f + 0.2f);
}

TEST(MOTParserLoad, GroupsScatteredLinesByFrameInFileOrder) {
    MOTParser parser;
    std::string out, err;
    bool ok;
    {
        StreamCapture capture_out(std::cout);
        StreamCapture capture_err(std::cerr);
        ok = parser.load_from_file(kData + "/mot_scattered_frames.txt");
        out = capture_out.text();
        err = capture_err.text();
    }
    // ASSERT stops here on a failed load, so the frame checks below never run on an empty parser.
    ASSERT_TRUE(ok);
    // Frame 2 has only rejected lines, so it is not stored.
    EXPECT_EQ(out, "Loaded 2 frames with detections\n");
    EXPECT_EQ(err, "Error parsing line: 2,-1,100,100,50,100,abc - stof\n");
    EXPECT_EQ(parser.get_frame_ids(), (std::vector<int>{1, 3}));

    // Each row is one detection in tracker layout, so a box at 100,100 with width 50 and height
    // 100 becomes 100, 100, 150, 200.
    Eigen::Matrix<float, -1, 6> expected1(3, 6);
    expected1 << 100, 100, 150, 200, 0.9f, 0,
                 400, 100, 450, 200, 0.9f, 1,
                 700, 100, 750, 200, 0.7f, 1;
    EXPECT_EQ(parser.get_frame_detections(1), expected1);
    Eigen::Matrix<float, -1, 6> expected3(2, 6);
    expected3 << 100, 102, 150, 202, 0.8f, 0,
                 400, 101, 450, 201, 0.9f, 1;
    EXPECT_EQ(parser.get_frame_detections(3), expected3);
    // Visibility is not part of the matrix, so it is read from the public per-frame detections.
    EXPECT_EQ(parser.detections_by_frame.at(3)[1].visibility, 0.5f);

    // A frame with nothing stored yields a 0 by 6 matrix instead of an error.
    const Eigen::Matrix<float, -1, 6> none = parser.get_frame_detections(2);
    EXPECT_EQ(none.rows(), 0);
    EXPECT_EQ(none.cols(), 6);
}

TEST(MOTParserLoad, SecondLoadAppendsToStoredFrames) {
    MOTParser parser;
    // Both captures last to the end of the test and only silence the two loads.
    StreamCapture capture_out(std::cout);
    StreamCapture capture_err(std::cerr);
    ASSERT_TRUE(parser.load_from_file(kData + "/mot_scattered_frames.txt"));
    ASSERT_TRUE(parser.load_from_file(kData + "/mot_scattered_frames.txt"));
    EXPECT_EQ(parser.get_frame_ids(), (std::vector<int>{1, 3}));
    const Eigen::Matrix<float, -1, 6> frame1 = parser.get_frame_detections(1);
    ASSERT_EQ(frame1.rows(), 6);
    // The second load's three rows for frame 1 follow the first load's three, in the same order.
    EXPECT_EQ(frame1.topRows(3), frame1.bottomRows(3));
}

TEST(MOTParserLoad, FileWithoutAcceptedLinesLoadsEmpty) {
    // One file is empty and the other has only lines that parse_line rejects; both are expected to
    // load successfully with no frames.
    for (const char* name : {"mot_empty.txt", "mot_no_accepted_lines.txt"}) {
        SCOPED_TRACE(name);
        MOTParser parser;
        std::string out;
        bool ok;
        {
            StreamCapture capture_out(std::cout);
            StreamCapture capture_err(std::cerr);
            ok = parser.load_from_file(kData + "/" + name);
            // Statistics are printed inside the same capture, so the expected text starts with the
            // load summary.
            parser.print_statistics();
            out = capture_out.text();
        }
        EXPECT_TRUE(ok);
        EXPECT_TRUE(parser.detections_by_frame.empty());
        EXPECT_TRUE(parser.get_frame_ids().empty());
        // Averages of nothing print as 0 rather than 0 / 0.
        EXPECT_EQ(out,
                  "Loaded 0 frames with detections\n"
                  "\n=== Dataset Statistics ===\n"
                  "Total frames: 0\n"
                  "Total detections: 0\n"
                  "Average detections per frame: 0\n"
                  "Class distribution:\n");
    }
}

TEST(MOTParserLoad, UnreadablePathIsReportedAndStoresNothing) {
    // The three paths are a missing file, the data directory itself and an empty string, and each
    // is expected to fail at open.
    const std::string paths[] = {kData + "/no_such_file.txt", kData, ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        MOTParser parser;
        std::string out, err;
        bool ok;
        {
            StreamCapture capture_out(std::cout);
            StreamCapture capture_err(std::cerr);
            ok = parser.load_from_file(path);
            out = capture_out.text();
            err = capture_err.text();
        }
        EXPECT_FALSE(ok);
        // A failed open prints no "Loaded" summary on standard output.
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "Failed to open file: " + path + "\n");
        EXPECT_TRUE(parser.detections_by_frame.empty());
    }
}

// Files written on Windows or by editors that mark UTF-8: the first line is read like any
// other, and a report names the line without its carriage return.
TEST(MOTParserLoad, ByteOrderMarkAndWindowsLineEndsAreNotPartOfTheLines) {
    const std::string path = testing::TempDir() + "tavrin_mot_bom_crlf.txt";
    // Binary mode keeps every \r\n as written on any platform. The temporary stream is flushed and
    // closed at the end of this statement, before the load. The literal is split after the three
    // marker bytes so that the digit 1 is not read as part of the last hex escape.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF" "1,-1,10,20,30,40,0.9\r\n"
                                          << "\r\n"
                                          << "2,-1,x,20,30,40,0.9\r\n"
                                          << "3,-1,11,21,30,40,0.8,2,0.5\r\n";
    MOTParser parser;
    std::string err;
    bool ok;
    {
        StreamCapture capture_out(std::cout);
        StreamCapture capture_err(std::cerr);
        ok = parser.load_from_file(path);
        err = capture_err.text();
    }
    // The file is removed right after loading, before the checks.
    std::remove(path.c_str());
    EXPECT_TRUE(ok);
    // The blank "\r\n" line and the marked first line produce no report; only the bad box field
    // does, and it is quoted without its \r.
    EXPECT_EQ(err, "Error parsing line: 2,-1,x,20,30,40,0.9 - stof\n");
    EXPECT_EQ(parser.get_frame_ids(), (std::vector<int>{1, 3}));
    EXPECT_EQ(parser.detections_by_frame.at(1)[0].bb_left, 10.0f);
    EXPECT_EQ(parser.detections_by_frame.at(3)[0].visibility, 0.5f);
}

// Serves its text, then fails like a device that went away.
class FailingReads : public std::streambuf {
public:
    explicit FailingReads(std::string text) : text_(std::move(text)) {}

protected:
    // The first call exposes the whole text as the get area; any later call, made once that text
    // is used up, throws. text_ must be non-empty because of text_[0].
    int_type underflow() override {
        if (served_) throw std::ios_base::failure("device gone");
        served_ = true;
        setg(text_.data(), text_.data(), text_.data() + text_.size());
        // to_int_type keeps a byte above 127 from turning into a negative value that could be
        // mistaken for end of file.
        return traits_type::to_int_type(text_[0]);
    }

private:
    std::string text_;
    bool served_ = false;
};

TEST(MOTParserLoad, ReadErrorIsNamedAndKeepsWhatWasRead) {
    FailingReads buffer("1,-1,10,20,30,40,0.9\n2,-1,10,20,30,40,0.9\n");
    std::istream in(&buffer);
    MOTParser parser;
    std::string out, err;
    bool ok;
    {
        StreamCapture capture_out(std::cout);
        StreamCapture capture_err(std::cerr);
        ok = parser.load_from_stream(in, "dets.txt");
        out = capture_out.text();
        err = capture_err.text();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Read error in file: dets.txt at line 3\n");
    // Frames 1 and 2, read before the failure, stay stored even though the load returns false.
    EXPECT_EQ(parser.get_frame_ids(), (std::vector<int>{1, 2}));
}

TEST(MOTParserStatistics, CountsPerClassWithPercentages) {
    MOTParser parser;
    // detections_by_frame is filled directly, so no file or parsing is involved.
    parser.detections_by_frame[4] = {{4, 1, 0, 0, 1, 1, 0.5f, 1, 1.0f}};
    parser.detections_by_frame[2] = {{2, 1, 0, 0, 1, 1, 0.5f, 1, 1.0f}, {2, 2, 0, 0, 1, 1, 0.5f, 0, 1.0f}};
    std::string out;
    {
        StreamCapture capture_out(std::cout);
        parser.print_statistics();
        out = capture_out.text();
    }
    // Three detections over two frames give 1.5. Class shares are 1/3 and 2/3, printed with six
    // significant digits as 33.3333 and 66.6667. Classes are listed from 0 upward.
    EXPECT_EQ(out,
              "\n=== Dataset Statistics ===\n"
              "Total frames: 2\n"
              "Total detections: 3\n"
              "Average detections per frame: 1.5\n"
              "Class distribution:\n"
              "  Class 0: 1 detections (33.3333%)\n"
              "  Class 1: 2 detections (66.6667%)\n");
}

}  // namespace
