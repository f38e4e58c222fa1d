// The tools' sequence layer: detection and results files, seqinfo.ini, benchmark folders,
// configuration files and the interpolation pass.
#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/results.h>
#include <tavrin/sequence/sequence_info.h>
#include <tavrin/sequence/sequence_sources.h>
#include <tavrin/sequence/track_sequence.h>
#include <tavrin/sequence/tracker_config.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrin::InputError;

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
public:
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place and creates the folder, so the
    // pattern must live in a writable std::string; path_ copies the returned text before pattern
    // goes out of scope.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tavrin-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor; remove_all
    // deletes the folder together with everything the test wrote into it.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Missing parent folders are created first, so a nested path such as "split/B/det/det.txt"
    // works in one call. Binary mode keeps "\r\n" and byte-order-mark bytes exactly as given. The
    // temporary stream is flushed and closed at the end of its statement, before the path is
    // returned.
    fs::path write(const std::string& relative, const std::string& contents) const {
        const fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

private:
    fs::path path_;
};

// The message of the InputError that `run` throws; "" when it throws none.
template <typename Run>
std::string input_error(Run&& run) {
    // Only InputError is caught, so any other exception escapes and fails the test. A normal
    // return yields "", so an expected message never matches by accident.
    try {
        run();
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

// --- detection files ---

struct ExpectedRow {
    // One detection row in the column order the parser stores it: corners rather than width and
    // height, with the class held as a float.
    int frame;
    float x1, y1, x2, y2, score, cls;
};

// Flattens the sequence frame by frame and row by row, tagging each row with its frame number, so
// a whole parse compares with one vector. Columns 0 to 5 are x1, y1, x2, y2, score and class.
std::vector<ExpectedRow> rows_of(const tavrin::DetectionSequence& seq) {
    std::vector<ExpectedRow> rows;
    for (const tavrin::DetectionFrame& f : seq.frames)
        for (Eigen::Index r = 0; r < f.dets.rows(); ++r)
            rows.push_back({f.number, f.dets(r, 0), f.dets(r, 1), f.dets(r, 2), f.dets(r, 3), f.dets(r, 4), f.dets(r, 5)});
    return rows;
}

// Floats are compared exactly: the parser must produce the very float the literal gives, e.g. 10 +
// 30 summed to exactly 40.
bool operator==(const ExpectedRow& a, const ExpectedRow& b) {
    return a.frame == b.frame && a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.score == b.score &&
           a.cls == b.cls;
}

// One table entry holds a trace label, the file text, the rows expected to survive and the exact
// message for each skipped line.
struct ReadCase {
    const char* what;
    std::string text;
    std::vector<ExpectedRow> rows;
    std::vector<std::string> bad_lines;
};

TEST(MotDetections, ReadsEachLineShape) {
    // With options {7, -1}, a class of -1 or a missing class becomes 7, and bad lines are skipped
    // and reported rather than ending the parse, even seven of them. Left, top, width and height
    // turn into corners: "10,20,30,40" gives 10, 20, 40, 60. Near 1e9 floats are 64 apart, so a
    // width of 0.01 beside a left of 1e9 vanishes, while 64 survives as 1e9f + 64. A left of -1e18
    // with width 1e18 is kept with x2 = 0, whereas a left of 1e18, where x2 would be 2e18, is
    // refused against the width.
    const ReadCase cases[] = {
        {"benchmark lines, class -1 becomes the default class",
         "1,-1,10,20,30,40,0.9,-1,-1,-1\n1,-1,5,5,10,10,0.5,-1,-1,-1\n",
         {{1, 10, 20, 40, 60, 0.9f, 7}, {1, 5, 5, 15, 15, 0.5f, 7}},
         {}},
        {"seven fields, own classes, CRLF and a header",
         "frame,id,left,top,width,height,score,class\r\n2,1,0,0,1,1,0.3\r\n2,1,0,0,1,1,0.3,4\r\n",
         {{2, 0, 0, 1, 1, 0.3f, 7}, {2, 0, 0, 1, 1, 0.3f, 4}},
         {}},
        {"a byte-order mark before the first line", "\xEF\xBB\xBF" "1,-1,10,20,30,40,0.9\n",
         {{1, 10, 20, 40, 60, 0.9f, 7}},
         {}},
        {"scattered frames grouped in file order, ascending",
         "3,1,1,1,1,1,0.1\n1,1,2,2,2,2,0.2\n3,1,3,3,3,3,0.3\n\n1,1,4,4,4,4,0.4\n",
         {{1, 2, 2, 4, 4, 0.2f, 7}, {1, 4, 4, 8, 8, 0.4f, 7}, {3, 1, 1, 2, 2, 0.1f, 7}, {3, 3, 3, 6, 6, 0.3f, 7}},
         {}},
        {"numbers written as floats, signs and spaces", "2.0, -1, +10 ,20,30,40, 0.9 ,3.0\n",
         {{2, 10, 20, 40, 60, 0.9f, 3}},
         {}},
        {"bad lines reported with file and line and skipped",
         "1,-1,10,20,30,40,0.9\n1,-1,10,20\n1,-1,10,x,30,40,0.9\n1.5,-1,10,20,30,40,0.9\n1,-1,10,20,30,40,nan\n"
         "1,-1,10,20,30,1e39,0.9\n1,-1,oops\n2147483648,-1,10,20,30,40,0.9\n",
         {{1, 10, 20, 40, 60, 0.9f, 7}},
         {"dets.txt:2: Error parsing line: 1,-1,10,20 - expected at least 7 fields, found 4",
          "dets.txt:3: Error parsing line: 1,-1,10,x,30,40,0.9 - field 4 (top) is not a finite number",
          "dets.txt:4: Error parsing line: 1.5,-1,10,20,30,40,0.9 - field 1 (frame) is not an integer",
          "dets.txt:5: Error parsing line: 1,-1,10,20,30,40,nan - field 7 (score) is not a finite number",
          "dets.txt:6: Error parsing line: 1,-1,10,20,30,1e39,0.9 - field 6 (height) is out of range (magnitude "
          "above 1e18, where box arithmetic overflows float)",
          "dets.txt:7: Error parsing line: 1,-1,oops - expected at least 7 fields, found 3",
          "dets.txt:8: Error parsing line: 2147483648,-1,10,20,30,40,0.9 - field 1 (frame) is out of range (frames "
          "count from 1 to 2147483647)"}},
        {"boxes without a positive width and height in float",
         "1,-1,100,50,0,160,0.9\n1,-1,300,50,40,0,0.9\n1,-1,300,50,-40,100,0.9\n1,-1,300,50,40,-0.5,0.9\n"
         "1,-1,1e9,50,0.01,100,0.9\n1,-1,10,-1e9,10,0.01,0.9\n1,-1,1e9,50,64,100,0.9\n",
         {{1, 1e9f, 50, 1e9f + 64, 150, 0.9f, 7}},
         {"dets.txt:1: Error parsing line: 1,-1,100,50,0,160,0.9 - field 5 (width) is not above 0: a box needs a "
          "positive width and height",
          "dets.txt:2: Error parsing line: 1,-1,300,50,40,0,0.9 - field 6 (height) is not above 0: a box needs a "
          "positive width and height",
          "dets.txt:3: Error parsing line: 1,-1,300,50,-40,100,0.9 - field 5 (width) is not above 0: a box needs a "
          "positive width and height",
          "dets.txt:4: Error parsing line: 1,-1,300,50,40,-0.5,0.9 - field 6 (height) is not above 0: a box needs a "
          "positive width and height",
          "dets.txt:5: Error parsing line: 1,-1,1e9,50,0.01,100,0.9 - field 5 (width) vanishes beside field 3 (left) "
          "in float: a box needs a positive width and height",
          "dets.txt:6: Error parsing line: 1,-1,10,-1e9,10,0.01,0.9 - field 6 (height) vanishes beside field 4 "
          "(top) in float: a box needs a positive width and height"}},
        {"numbers beyond 1e18 refused, even where a float holds them; below a float's least, zero",
         "1,-1,1e30,2,3e30,40,0.9\n1,-1,1e40,2,3,40,0.9\n1,-1,-1.5e18,2,3,40,0.9\n1,-1,1,2,3,4,1e19\n"
         "1,-1,1,2,3,1e999,0.9\n1,-1,1e18,2,1e18,40,0.9\n1,-1,-1e18,2,1e18,40,0.9\n1,-1,1e-50,-1e-400,3,4,-2e-46\n",
         {{1, -1e18f, 2, 0, 42, 0.9f, 7}, {1, 0, 0, 3, 4, 0, 7}},
         {"dets.txt:1: Error parsing line: 1,-1,1e30,2,3e30,40,0.9 - field 3 (left) is out of range (magnitude above "
          "1e18, where box arithmetic overflows float)",
          "dets.txt:2: Error parsing line: 1,-1,1e40,2,3,40,0.9 - field 3 (left) is out of range (magnitude above "
          "1e18, where box arithmetic overflows float)",
          "dets.txt:3: Error parsing line: 1,-1,-1.5e18,2,3,40,0.9 - field 3 (left) is out of range (magnitude above "
          "1e18, where box arithmetic overflows float)",
          "dets.txt:4: Error parsing line: 1,-1,1,2,3,4,1e19 - field 7 (score) is out of range (magnitude above "
          "1e18, where box arithmetic overflows float)",
          "dets.txt:5: Error parsing line: 1,-1,1,2,3,1e999,0.9 - field 6 (height) is out of range (magnitude above "
          "1e18, where box arithmetic overflows float)",
          "dets.txt:6: Error parsing line: 1,-1,1e18,2,1e18,40,0.9 - field 5 (width) is out of range (magnitude above "
          "1e18, where box arithmetic overflows float)"}},
        {"frames count from 1; classes fit an int",
         "-5,-1,1,1,10,10,0.9\n0,-1,1,1,10,10,0.9\n99999999999,-1,1,1,10,10,0.9\n1e30,-1,1,1,10,10,0.9\n"
         "2147483647,-1,1,1,10,10,0.9,1e10\n2147483647,-1,1,1,10,10,0.9,5\n",
         {{2147483647, 1, 1, 11, 11, 0.9f, 5}},
         {"dets.txt:1: Error parsing line: -5,-1,1,1,10,10,0.9 - field 1 (frame) is out of range (frames count from "
          "1 to 2147483647)",
          "dets.txt:2: Error parsing line: 0,-1,1,1,10,10,0.9 - field 1 (frame) is out of range (frames count from 1 "
          "to 2147483647)",
          "dets.txt:3: Error parsing line: 99999999999,-1,1,1,10,10,0.9 - field 1 (frame) is out of range (frames "
          "count from 1 to 2147483647)",
          "dets.txt:4: Error parsing line: 1e30,-1,1,1,10,10,0.9 - field 1 (frame) is out of range (frames count "
          "from 1 to 2147483647)",
          "dets.txt:5: Error parsing line: 2147483647,-1,1,1,10,10,0.9,1e10 - field 8 (class) is out of range "
          "(a class must fit an int)"}},
        {"leading zeros, long digit runs and the short forms of decimals",
         "0000000000000000000003,-1,1.,.5,10,10,0.9\n3,-1,-.5,-0,10,10,.25\n999999999999999999,-1,1,1,10,10,0.9\n"
         "3,-1,1.00000001,1,10,10,0.9\n",
         {{3, 1, 0.5f, 11, 10.5f, 0.9f, 7}, {3, -0.5f, 0, 9.5f, 10, 0.25f, 7}, {3, 1, 1, 11, 11, 0.9f, 7}},
         {"dets.txt:3: Error parsing line: 999999999999999999,-1,1,1,10,10,0.9 - field 1 (frame) is out of range "
          "(frames count from 1 to 2147483647)"}},
        {"only the first line can be a header",
         "1,-1,10,20,30,40,0.9\nframe,id,left,top,width,height,score\n",
         {{1, 10, 20, 40, 60, 0.9f, 7}},
         {"dets.txt:2: Error parsing line: frame,id,left,top,width,height,score - field 1 (frame) is not an integer"}},
    };
    // SCOPED_TRACE puts the case label on every failure inside the loop, since one test holds all
    // the cases.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The name given here prefixes every message, followed by the 1-based line, as the
        // expected texts show.
        const tavrin::DetectionSequence seq = tavrin::parse_mot_detections(c.text, "dets.txt", {7, -1});
        EXPECT_EQ(rows_of(seq), c.rows);
        EXPECT_EQ(seq.bad_lines, c.bad_lines);
        // The detection count covers kept rows only, so skipped lines never add to it.
        EXPECT_EQ(seq.detections, static_cast<long>(c.rows.size()));
    }
}

TEST(MotDetections, FailsWithFileAndLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "dets.txt: no detections"},
        {"frame,id,left\n\n", "dets.txt: no detections"},
        {"1,-1,1,1,1,1,0.9\nx\ny\nz\n", "dets.txt:4: more than 2 bad lines (expected at least 7 fields, found 1), giving up"},
    };
    for (const auto& [text, message] : cases) {
        // Streaming text prints the failing input beside the mismatch.
        EXPECT_EQ(input_error([&] { tavrin::parse_mot_detections(text, "dets.txt", {0, 2}); }), message) << text;
    }
    // A missing file gets the system's error text after "cannot read:". A folder in place of the
    // file gets its own fixed wording.
    TempDir dir;
    EXPECT_EQ(input_error([&] { tavrin::read_mot_detections((dir.path() / "none.txt").string()); }),
              (dir.path() / "none.txt").string() + ": cannot read: No such file or directory");
    EXPECT_EQ(input_error([&] { tavrin::read_mot_detections(dir.path().string()); }),
              dir.path().string() + ": cannot read: is a folder");
}

// --- seqinfo.ini and benchmark folders ---

TEST(SequenceInfo, ReadsTheBenchmarkKeys) {
    TempDir dir;
    // The section header ends in "\r\n" while the other lines end in "\n", so both endings must
    // read alike. imDir and imExt are present but not checked here.
    const fs::path ini = dir.write("seqinfo.ini",
                                   "[Sequence]\r\nname=MOT20-01\nimDir=img1\nframeRate=25\nseqLength=429\n"
                                   "imWidth=1920\nimHeight=1080\nimExt=.jpg\n");
    const tavrin::SequenceInfo info = tavrin::read_sequence_info(ini.string());
    EXPECT_EQ(info.name, "MOT20-01");
    EXPECT_EQ(info.frame_rate, 25.0);
    EXPECT_EQ(info.length, 429);
    EXPECT_EQ(info.image_width, 1920);
    EXPECT_EQ(info.image_height, 1080);

    const fs::path bad = dir.write("bad.ini", "[Sequence]\nname=x\nframeRate=fast\n");
    EXPECT_EQ(input_error([&] { tavrin::read_sequence_info(bad.string()); }),
              bad.string() + ":3: frameRate is not a positive number: fast");
    // An empty file still reads: keys it lacks, the frame rate among them, come back unset rather
    // than failing.
    const fs::path empty = dir.write("empty.ini", "");
    EXPECT_FALSE(tavrin::read_sequence_info(empty.string()).frame_rate.has_value());
}

TEST(SequenceSources, FindsFilesSequenceFoldersAndSplits) {
    // The listing below comes out in name order even though B is written before A.
    TempDir dir;
    dir.write("split/B/det/det.txt", "1,-1,1,1,1,1,1\n");
    dir.write("split/B/seqinfo.ini", "[Sequence]\n");
    dir.write("split/A/det/det.txt", "1,-1,1,1,1,1,1\n");
    dir.write("split/notes/readme.txt", "not a sequence\n");
    // Laid out as sequences but without a det/det.txt file: listed, to fail when read.
    dir.write("split/C/seqinfo.ini", "[Sequence]\n");
    fs::create_directories(dir.path() / "split/D/det/det.txt");
    // A loose file, outside any sequence folder layout.
    dir.write("loose/file.det.txt", "1,-1,1,1,1,1,1\n");
    fs::create_directories(dir.path() / "empty");

    // Labels each source by name, adding "+ini" where a seqinfo.ini was found, so the names and
    // the presence of the info are checked together.
    const auto names = [](const std::vector<tavrin::SequenceSource>& sources) {
        std::vector<std::string> out;
        for (const auto& s : sources) out.push_back(s.name + (s.info ? "+ini" : ""));
        return out;
    };
    // Subfolders holding det/det.txt or seqinfo.ini are listed in name order. notes, which has
    // neither, is left out.
    EXPECT_EQ(names(tavrin::find_sequences(dir.path() / "split")),
              (std::vector<std::string>{"A", "B+ini", "C+ini", "D"}));
    // In that name order index 3 is D. Its det/det.txt is a folder, so the failure only comes when
    // the file is read.
    EXPECT_EQ(input_error([&] { tavrin::read_mot_detections(tavrin::find_sequences(dir.path() / "split")[3].detections.string()); }),
              (dir.path() / "split/D/det/det.txt").string() + ": cannot read: is a folder");
    // Pointing at one sequence folder yields just that sequence. A trailing separator, an empty
    // last component, still gives the name B.
    EXPECT_EQ(names(tavrin::find_sequences(dir.path() / "split" / "B")), (std::vector<std::string>{"B+ini"}));
    EXPECT_EQ(names(tavrin::find_sequences(dir.path() / "split" / "B" / "")), (std::vector<std::string>{"B+ini"}));
    // A file is a sequence of its own, named by the file name without its last extension:
    // "file.det.txt" becomes "file.det".
    EXPECT_EQ(names(tavrin::find_sequences(dir.path() / "loose" / "file.det.txt")),
              (std::vector<std::string>{"file.det"}));
    // The detections path of a sequence folder is its det/det.txt.
    EXPECT_EQ(tavrin::find_sequences(dir.path() / "split" / "A")[0].detections, dir.path() / "split/A/det/det.txt");

    // A path that does not exist and a folder with no sequence in it each fail with their own
    // message.
    EXPECT_EQ(input_error([&] { tavrin::find_sequences(dir.path() / "missing"); }),
              (dir.path() / "missing").string() + ": no such file or folder");
    EXPECT_EQ(input_error([&] { tavrin::find_sequences(dir.path() / "empty"); }),
              (dir.path() / "empty").string() + ": no sequence here (neither det/det.txt nor folders that hold one)");
}

// --- configuration ---

TEST(TrackerConfig, PrintedConfigReadsBackToTheSameValues) {
    // Starts from defaults with several settings changed, so the round trip covers floats,
    // integers, seconds, a boolean and a negative count.
    tavrin::TrackerConfig changed;
    changed.score_threshold = 0.123456789f;  // needs every digit of a float
    changed.max_age = 77;
    changed.max_age_seconds = 1.5;
    changed.low_score_pass = !changed.low_score_pass;
    changed.iou_threshold = 1.0f;  // prints as 1.0, still a float
    changed.confidence_decay = 3e-8f;
    changed.interpolate = 20;
    changed.max_bad_lines = -1;
    // Printing the parsed config again and comparing the two texts checks every field at once,
    // without naming each one.
    const std::string text = tavrin::format_tracker_config(changed);
    const tavrin::TrackerConfig back = tavrin::parse_tracker_config(text, "printed");
    EXPECT_EQ(tavrin::format_tracker_config(back), text);
    // Exact equality: the printed digits must restore the same float, not a neighbour.
    EXPECT_EQ(back.score_threshold, changed.score_threshold);
    EXPECT_EQ(back.confidence_decay, changed.confidence_decay);
    EXPECT_EQ(back.max_age_seconds, 1.5);
    EXPECT_EQ(back.low_score_pass, changed.low_score_pass);
    // Every key is there, once.
    for (const tavrin::ConfigField& field : tavrin::config_fields())
        EXPECT_NE(text.find(std::string("\n") + field.key + " = "), std::string::npos) << field.key;
}

TEST(TrackerConfig, PlainKeyValueFileOverridesOnlyItsKeys) {
    // Keys the text leaves out keep the base's values, so min_hits stays 9 while max_age and
    // score_threshold change.
    tavrin::TrackerConfig base;
    base.min_hits = 9;
    // A "#" comment may follow a value, and an integer is accepted where a float setting is
    // expected.
    const tavrin::TrackerConfig config =
        tavrin::parse_tracker_config("max_age = 12\nscore_threshold = 1   # an integer for a float\n", "c", base);
    EXPECT_EQ(config.max_age, 12);
    EXPECT_EQ(config.score_threshold, 1.0f);
    EXPECT_EQ(config.min_hits, 9);
}

TEST(TrackerConfig, RejectsWithFileAndLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"max_age = 3\nmax_agee = 4\n", "c.toml:2: unknown setting 'max_agee'"},
        {"\nmax_age = 3.5\n", "c.toml:2: max_age must be an integer"},
        {"max_age = 30000000000\n", "c.toml:1: max_age is out of range"},
        {"low_score_pass = 1\n", "c.toml:1: low_score_pass must be true or false"},
        {"score_threshold = \"high\"\n", "c.toml:1: score_threshold must be a finite number"},
        {"score_threshold = nan\n", "c.toml:1: score_threshold must be a finite number"},
        {"max_age = \n", "c.toml:1: "},  // toml++'s own words follow
    };
    for (const auto& [text, message] : cases) {
        // Only the start of each message is compared, which lets the last case fix just the
        // "c.toml:1: " prefix.
        const std::string got = input_error([&] { tavrin::parse_tracker_config(text, "c.toml"); });
        EXPECT_EQ(got.substr(0, message.size()), message) << text;
        // The message must be at least as long as the expected prefix, so an empty result, meaning
        // nothing was thrown, fails.
        EXPECT_GT(got.size(), message.size() - 1) << text;
    }
}

// By default the seconds apply where the frame rate is known; a frame count that a file gives
// without its seconds applies everywhere, and one given with them leaves the seconds to decide.
TEST(TrackerConfig, AFrameCountGivenAloneReplacesTheSecondsDefault) {
    // The defaults give both seconds settings a positive value, so the cases below replace a real
    // default.
    const tavrin::TrackerConfig defaults;
    EXPECT_GT(defaults.max_age_seconds, 0.0);
    EXPECT_GT(defaults.interpolate_seconds, 0.0);
    // With max_age alone in the file, 30 frames per second still gives 12 rather than a count from
    // the default seconds. The interpolation seconds, which the file does not mention, keep their
    // default.
    const tavrin::TrackerConfig frames_only = tavrin::parse_tracker_config("max_age = 12\n", "c");
    EXPECT_EQ(tavrin::at_frame_rate(frames_only, 30.0).max_age, 12);
    EXPECT_EQ(frames_only.interpolate_seconds, defaults.interpolate_seconds);
    // With max_age_seconds = 2.0 also given, the seconds decide when the rate is known, 2.0 × 30 =
    // 60. The frame count 12 applies only without a rate.
    const tavrin::TrackerConfig both = tavrin::parse_tracker_config("max_age = 12\nmax_age_seconds = 2.0\n", "c");
    EXPECT_EQ(tavrin::at_frame_rate(both, 30.0).max_age, 60);
    EXPECT_EQ(tavrin::at_frame_rate(both, std::nullopt).max_age, 12);
}

TEST(TrackerConfig, SecondsBecomeFramesAtTheSequencesRate) {
    tavrin::TrackerConfig config;
    config.max_age = 30;
    config.max_age_seconds = 1.5;
    config.max_prediction_frames = 4;
    config.interpolate = 0;
    config.interpolate_seconds = 0.3;
    // At 25 frames per second the seconds settings replace max_age 30 and interpolate 0.
    // max_prediction_frames, given only in frames, passes through as 4.
    const tavrin::TrackerConfig at_25 = tavrin::at_frame_rate(config, 25.0);
    EXPECT_EQ(at_25.max_age, 38);  // 37.5 rounds up
    EXPECT_EQ(at_25.max_prediction_frames, 4);
    EXPECT_EQ(at_25.interpolate, 8);  // 7.5
    // The converted config carries 0 seconds.
    EXPECT_EQ(at_25.max_age_seconds, 0.0);
    // With no known rate the frame counts stay as given and the seconds are not applied.
    const tavrin::TrackerConfig unknown = tavrin::at_frame_rate(config, std::nullopt);
    EXPECT_EQ(unknown.max_age, 30);
    EXPECT_EQ(unknown.interpolate, 0);
}

// --- result files ---

TEST(Results, WritesBothFormatsAndReadsThemBack) {
    // Fields in order are frame, id, x1, y1, x2, y2, conf and class. The id 16777217 is 2^24 + 1,
    // which no float holds exactly, so an id passing through a float would show.
    const std::vector<tavrin::ResultRow> rows = {
        {1, 3, 10.5f, 20.25f, 40.5f, 60.0f, 0.9f, 0},
        {2, 16777217, 0.1f, 0.2f, 0.3f, 0.7f, 0.95f, 2},
    };
    // The MOT form writes left, top, width and height, then three -1 columns in place of the
    // class: 40.5 - 10.5 = 30 and 60 - 20.25 = 39.75. In float, 0.3f - 0.1f is 0.200000018,
    // printed with the digits needed to read back that float.
    EXPECT_EQ(tavrin::format_results(rows, tavrin::ResultFormat::Mot),
              "1,3,10.5,20.25,30,39.75,0.9,-1,-1,-1\n2,16777217,0.1,0.2,0.200000018,0.5,0.95,-1,-1,-1\n");
    // The CSV form has a header line and writes the corners and the class as stored.
    EXPECT_EQ(tavrin::format_results(rows, tavrin::ResultFormat::Csv),
              "frame,id,x1,y1,x2,y2,conf,class\n1,3,10.5,20.25,40.5,60,0.9,0\n2,16777217,0.1,0.2,0.3,0.7,0.95,2\n");

    // The format is told by the text, not by the file name: the refused cases below show "r.txt"
    // texts with a CSV header also needing eight fields.
    const auto back = tavrin::parse_results(tavrin::format_results(rows, tavrin::ResultFormat::Csv), "r.csv");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].id, 16777217);
    EXPECT_EQ(back[1].x2, 0.3f);
    EXPECT_EQ(back[1].cls, 2);
    // Reading MOT recomputes the corners from width and height: 10.5 + 30 = 40.5 and 20.25 + 39.75
    // = 60, both exact in float.
    const auto mot = tavrin::parse_results(tavrin::format_results(rows, tavrin::ResultFormat::Mot), "r.txt");
    ASSERT_EQ(mot.size(), 2u);
    EXPECT_EQ(mot[0].x2, 40.5f);
    EXPECT_EQ(mot[0].y2, 60.0f);

    // A MOT line may end after the box: a row without a confidence is a sure one.
    const auto short_mot = tavrin::parse_results("3,4,1,2,10,20\n", "r.txt");
    ASSERT_EQ(short_mot.size(), 1u);
    // 2 + 20 = 22.
    EXPECT_EQ(short_mot[0].y2, 22.0f);
    EXPECT_EQ(short_mot[0].conf, 1.0f);

    // The one reader of results (tavrin eval's too) names the field and quotes it. Frames and
    // classes beyond int are refused, not wrapped; frames and ids count from 1.
    const std::pair<const char*, const char*> refused[] = {
        {"1,1,1,1,1,1,1,-1,-1,-1\n1,1,1,x,1,1,1\n", "r.txt:2: field 4 is not a number: \"x\""},
        {"frame,id,x1,y1,x2,y2,conf,class\n1,1,1,1,1,1,1\n", "r.txt:2: expected at least 8 comma-separated fields, found 7"},
        {"-2147483648,1,1,1,1,1,1\n", "r.txt:1: field 1 (frame) is out of range (frames count from 1 to 2147483647): \"-2147483648\""},
        {"0,1,1,1,1,1,1\n", "r.txt:1: field 1 (frame) is out of range (frames count from 1 to 2147483647): \"0\""},
        {"1,0,1,1,1,1,1\n", "r.txt:1: field 2 (id) is out of range (track ids count from 1): \"0\""},
        {"1,1,1,-1e30,1,1,1\n", "r.txt:1: field 4 is out of range (magnitude above 1e18, where box arithmetic "
                                 "overflows float): \"-1e30\""},
        {"1,1,1,1,1,1,1e40\n", "r.txt:1: field 7 is out of range (magnitude above 1e18, where box arithmetic "
                                "overflows float): \"1e40\""},
        {"1,1,1,1,1,1,nan\n", "r.txt:1: field 7 is not a number: \"nan\""},
        // Corners beyond the bound: the CSV form could not hold them.
        {"1,1,1e18,1,1e18,1,1\n", "r.txt:1: field 5 is out of range (magnitude above 1e18, where box arithmetic "
                                   "overflows float): \"1e18\""},
        {"frame,id,x1,y1,x2,y2,conf,class\n1,1,1,1,1,1,1,2147483648\n",
         "r.txt:2: field 8 is out of range (a class must fit an int): \"2147483648\""},
        {"frame,id,x1,y1,x2,y2,conf,class\n1,1,1,1,1,1,1,2.5\n", "r.txt:2: field 8 is not a whole number: \"2.5\""},
    };
    // Each refusal must match its message in full, including the file name, the line and the
    // quoted field.
    for (const auto& [text, message] : refused) EXPECT_EQ(input_error([&] { tavrin::parse_results(text, "r.txt"); }), message);
}

// Floats of every kind: short decimals (the fast path), their neighbours, differences of
// them, and random bit patterns over the whole finite range.
std::vector<float> awkward_floats() {
    // The fixed values cover both zeros, the least denormal, the most negative finite float, the
    // neighbours of 2^24 (above which floats stop holding every integer), and a difference of
    // decimals that is not itself a short decimal.
    std::vector<float> values = {0.0f, -0.0f, 1e-45f, -3.4028235e38f, 16777215.0f, 16777216.0f, 16777217.0f,
                                 0.001f, 0.0005f, 1e-3f, 99.9995f, -12.3f, 631.5f, 0.95f, 1730.7f - 631.5f};
    // A fixed seed gives the same values on every run, so a failure repeats.
    std::uint64_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        // A 64-bit linear congruential step. Only the high 32 bits are used, because the low bits
        // of such a generator repeat with short periods.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto bits = static_cast<std::uint32_t>(state >> 32);
        // n below 2e7 is divided by 1, 10, 100, 1000 or 1e7, chosen by bits 25 and up, which gives
        // decimals with up to seven places; e.g. n = 12345 over 100 is 123.45.
        const float n = static_cast<float>(bits % 20000000u), scale[] = {1.0f, 10.0f, 100.0f, 1000.0f, 1e7f};
        const float decimal = n / scale[(bits >> 25) % 5];
        float pattern;
        std::uint32_t raw = bits;
        // memcpy reinterprets the raw bits as a float without breaking aliasing rules. NaNs and
        // infinities are dropped below.
        std::memcpy(&pattern, &raw, sizeof pattern);
        values.push_back(decimal);
        // Large coordinates with fractional bits, where a decimal's digits outgrow a float.
        values.push_back(std::ldexp(1.0f + static_cast<float>(bits & 0xFFFFFu) / 1048576.0f, 10 + static_cast<int>(bits % 14u)));
        // The next float above the decimal, one unit in the last place away, which a reader that
        // rounds wrongly would confuse with it.
        values.push_back(std::nextafter(decimal, 1e30f));
        values.push_back(-decimal);
        // Each pass adds four values, plus a fifth when the raw pattern is finite.
        if (std::isfinite(pattern)) values.push_back(pattern);
    }
    return values;
}

TEST(Results, EveryWrittenFloatReadsBackExactly) {
    std::vector<tavrin::ResultRow> rows;
    // Each value fills all five float fields of its row, and the check below reads x1 only.
    for (float v : awkward_floats()) rows.push_back({1, 1, v, v, v, v, v, 0});
    const std::string text = tavrin::format_results(rows, tavrin::ResultFormat::Csv);
    // Starts just past the header line.
    const char* p = text.c_str() + text.find('\n') + 1;
    for (const tavrin::ResultRow& row : rows) {
        // frame,id,x1,...: the third field, read by the C library.
        for (int comma = 0; comma < 2; ++comma) p = std::strchr(p, ',') + 1;
        // After skipping two commas p sits on x1. strtof reads it as the C library would, and end
        // marks where its text stops, for the failure message.
        char* end = nullptr;
        const float back = std::strtof(p, &end);
        // The bits are compared with memcmp, so 0.0 and -0.0 differ and any rounding miss shows.
        ASSERT_EQ(std::memcmp(&back, &row.x1, sizeof back), 0) << std::string(p, static_cast<std::size_t>(end - p)) << " for " << row.x1;
        // The walk relies on rows being written in the order given.
        p = std::strchr(p, '\n') + 1;
    }
}

TEST(MotDetections, EveryNumberReadsAsTheCLibraryReadsIt) {
    std::string text;
    std::vector<std::string> fields;
    char buffer[64];
    for (float v : awkward_floats()) {
        // Short decimals as files write them, and the shortest exact form of any float.
        std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(fields.size() % 4), static_cast<double>(v));
        // Fixed notation is used only below 1e7 in magnitude; larger values are replaced by
        // std::to_string(1.5).
        fields.emplace_back(std::fabs(v) < 1e7f ? buffer : std::to_string(1.5));
        // to_chars with no format gives the shortest text that reads back as the same float.
        fields.emplace_back(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
    }
    // In the score field, where no box arithmetic can refuse a number.
    std::vector<std::size_t> kept;
    std::size_t refused = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Each number is the score on its own frame-1 line, with a valid 1 by 1 box at the origin.
        text += "1,-1,0,0,1,1," + fields[i] + "\n";
        // A field is expected to be kept exactly when its double value is within 1e18, the
        // parser's bound.
        if (std::fabs(std::strtod(fields[i].c_str(), nullptr)) <= 1e18) {
            kept.push_back(i);
        } else {
            ++refused;
        }
    }
    // Options {0, -1}: default class 0, and refused lines are skipped without the parse giving up.
    const tavrin::DetectionSequence seq = tavrin::parse_mot_detections(text, "numbers", {0, -1});
    ASSERT_EQ(seq.frames.size(), 1u);
    ASSERT_EQ(seq.frames[0].dets.rows(), static_cast<Eigen::Index>(kept.size()));
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // strtof rounds the text straight to float. Reading through double and then narrowing can
        // round twice and land one float away in rare cases, which the bit comparison catches.
        const float expected = std::strtof(fields[kept[k]].c_str(), nullptr);
        const float got = seq.frames[0].dets(static_cast<Eigen::Index>(k), 4);
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << fields[kept[k]];
    }
    // Those beyond 1e18 are each reported as out of range.
    ASSERT_EQ(seq.bad_lines.size(), refused);
    for (const std::string& bad : seq.bad_lines) EXPECT_NE(bad.find("field 7 (score) is out of range"), std::string::npos) << bad;
}

TEST(Results, FileIsCompleteOrAbsent) {
    TempDir dir;
    const std::vector<tavrin::ResultRow> rows = {{1, 1, 1, 1, 2, 2, 0.5f, 0}};
    const fs::path target = dir.path() / "seq.txt";
    // An older file stands at the target first, so the check shows that writing replaces it.
    dir.write("seq.txt", "old contents\n");
    tavrin::write_results(target, rows, tavrin::ResultFormat::Mot);
    EXPECT_EQ(tavrin::read_results(target.string()).size(), 1u);
    // Nothing but the result is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // The parent folder does not exist. The write fails with the system's error text and creates
    // no folder.
    const fs::path nowhere = dir.path() / "missing" / "seq.txt";
    EXPECT_EQ(input_error([&] { tavrin::write_results(nowhere, rows, tavrin::ResultFormat::Mot); }),
              nowhere.string() + ": cannot write: No such file or directory");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));

    // What a reader would refuse is never written, and the earlier file stays.
    const tavrin::ResultRow unwritable[] = {
        {1, 1, 1, 1, std::nanf(""), 2, 0.5f, 0}, {1, 1, 1, 1, 2, 2, INFINITY, 0}, {1, 1, -INFINITY, 1, 2, 2, 0.5f, 0},
        {0, 1, 1, 1, 2, 2, 0.5f, 0},             {1, 0, 1, 1, 2, 2, 0.5f, 0},
    };
    // Rows with a NaN or infinite value, frame 0 or id 0 each refuse the whole write, and the file
    // still holds the one earlier row.
    for (const tavrin::ResultRow& row : unwritable) {
        const std::string message = input_error([&] { tavrin::write_results(target, {rows[0], row}, tavrin::ResultFormat::Mot); });
        // rfind from position 0 tests that the message starts with the target path and that
        // wording.
        EXPECT_EQ(message.rfind(target.string() + ": not written: the row ", 0), 0u) << message;
        EXPECT_EQ(tavrin::read_results(target.string()).size(), 1u);
    }
}

// --- interpolation ---

TEST(Interpolation, FillsGapsUpToTheLimitWithHandComputedBoxes) {
    // Track 1 misses frames 2 and 3 (a gap of 2), track 2 misses frames 2 to 5 (4), track 3
    // has no gap; rows of a frame are in the tracker's order (newest first).
    const std::vector<tavrin::ResultRow> rows = {
        {1, 2, 100, 100, 110, 120, 0.5f, 1}, {1, 1, 0, 0, 10, 20, 0.9f, 0},
        {4, 1, 30, 6, 40, 26, 0.6f, 0},      {5, 3, 7, 7, 8, 8, 1.0f, 0},
        {6, 2, 150, 100, 160, 120, 0.5f, 1}, {6, 3, 7, 7, 8, 8, 1.0f, 0},
    };
    // Track 1 goes from frame 1 to frame 4 in three steps: x1 0 → 30 gives 10 and 20, y1 0 → 6
    // gives 2 and 4, conf 0.9 → 0.6 gives 0.8 and 0.7. Filled rows follow the rows already in
    // their frame.
    const std::vector<tavrin::ResultRow> expected_gap_2 = {
        {1, 2, 100, 100, 110, 120, 0.5f, 1}, {1, 1, 0, 0, 10, 20, 0.9f, 0},
        {2, 1, 10, 2, 20, 22, 0.8f, 0},      {3, 1, 20, 4, 30, 24, 0.7f, 0},
        {4, 1, 30, 6, 40, 26, 0.6f, 0},      {5, 3, 7, 7, 8, 8, 1.0f, 0},
        {6, 2, 150, 100, 160, 120, 0.5f, 1}, {6, 3, 7, 7, 8, 8, 1.0f, 0},
    };
    // EXPECT_FLOAT_EQ allows a few units in the last place, since interpolated values come from
    // float arithmetic.
    const auto same = [](const std::vector<tavrin::ResultRow>& got, const std::vector<tavrin::ResultRow>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].frame, want[i].frame);
            EXPECT_EQ(got[i].id, want[i].id);
            EXPECT_FLOAT_EQ(got[i].x1, want[i].x1);
            EXPECT_FLOAT_EQ(got[i].y1, want[i].y1);
            EXPECT_FLOAT_EQ(got[i].x2, want[i].x2);
            EXPECT_FLOAT_EQ(got[i].y2, want[i].y2);
            EXPECT_FLOAT_EQ(got[i].conf, want[i].conf);
            EXPECT_EQ(got[i].cls, want[i].cls);
        }
    };
    // A limit of 0 fills nothing and keeps the rows and their order unchanged.
    same(tavrin::interpolate_tracks(rows, 0), rows);
    // A limit of 3 fills track 1's gap of 2 but not track 2's gap of 4: a gap is filled only when
    // its missing frames do not exceed the limit.
    same(tavrin::interpolate_tracks(rows, 3), expected_gap_2);
    std::vector<tavrin::ResultRow> expected_gap_4 = expected_gap_2;
    // Track 2 moves from x1 100 at frame 1 to 150 at frame 6, five steps of 10, while y, size,
    // confidence and class stay the same.
    const std::vector<tavrin::ResultRow> track_2 = {
        {2, 2, 110, 100, 120, 120, 0.5f, 1}, {3, 2, 120, 100, 130, 120, 0.5f, 1},
        {4, 2, 130, 100, 140, 120, 0.5f, 1}, {5, 2, 140, 100, 150, 120, 0.5f, 1}};
    // Each filled track 2 row goes after the rows already in its frame, so in frames 2 and 3 it
    // also comes after track 1's filled row. Each insert shifts the later indices by one.
    expected_gap_4.insert(expected_gap_4.begin() + 3, track_2[0]);
    expected_gap_4.insert(expected_gap_4.begin() + 5, track_2[1]);
    expected_gap_4.insert(expected_gap_4.begin() + 7, track_2[2]);
    expected_gap_4.insert(expected_gap_4.begin() + 9, track_2[3]);
    same(tavrin::interpolate_tracks(rows, 4), expected_gap_4);
}

// --- smoothing ---

// A track on a straight line at a constant size is what the smoother's motion model expects:
// its rows stay where they were and its gaps are filled on the line, whatever the smoothing.
TEST(Smoothing, StraightTracksStayAndTheirGapsFillOnTheLine) {
    // Track 1 moves 10 in x and 2 in y per frame at a constant 10 by 20 size. Frames 2 and 3 are
    // missing, within the limit of 3, while frames 6 to 19 are too many to fill.
    const std::vector<tavrin::ResultRow> rows = {
        {1, 1, 0, 0, 10, 20, 0.9f, 0},   {4, 1, 30, 6, 40, 26, 0.6f, 0}, {5, 1, 40, 8, 50, 28, 0.6f, 0},
        {1, 2, 90, 9, 99, 27, 0.5f, 1},  // alone: nothing to smooth
        {20, 1, 190, 38, 200, 58, 0.6f, 0},  // after a gap longer than the limit
    };
    // Smoothing strengths four orders of magnitude apart must all give the same rows.
    for (const double smoothing : {1.0, 100.0, 10000.0}) {
        SCOPED_TRACE(smoothing);
        const std::vector<tavrin::ResultRow> got = tavrin::smooth_tracks(rows, 3, smoothing);
        // The output is sorted by frame, so track 2's single row comes ahead of track 1's later
        // rows. Filled rows take confidence on the line between neighbours, 0.9 to 0.6, as
        // interpolation does.
        const std::vector<tavrin::ResultRow> want = {
            {1, 1, 0, 0, 10, 20, 0.9f, 0},  {1, 2, 90, 9, 99, 27, 0.5f, 1}, {2, 1, 10, 2, 20, 22, 0.8f, 0},
            {3, 1, 20, 4, 30, 24, 0.7f, 0}, {4, 1, 30, 6, 40, 26, 0.6f, 0}, {5, 1, 40, 8, 50, 28, 0.6f, 0},
            {20, 1, 190, 38, 200, 58, 0.6f, 0},
        };
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].frame, want[i].frame);
            EXPECT_EQ(got[i].id, want[i].id);
            // Corners are compared within 0.01 pixel; confidence is compared to float precision
            // and class exactly.
            for (const auto& [g, w] : {std::pair{got[i].x1, want[i].x1}, std::pair{got[i].y1, want[i].y1},
                                       std::pair{got[i].x2, want[i].x2}, std::pair{got[i].y2, want[i].y2}})
                EXPECT_NEAR(g, w, 0.01f);
            EXPECT_FLOAT_EQ(got[i].conf, want[i].conf);
            EXPECT_EQ(got[i].cls, want[i].cls);
        }
    }
}

// The detector's jitter is evened out: a box that wobbles around a straight path, and whose
// size wobbles too, comes out closer to the path, and a box that shrinks fast never turns
// its size negative in a gap.
TEST(Smoothing, EvensOutJitterAndKeepsSizesPositive) {
    std::vector<tavrin::ResultRow> rows;
    const auto truth_x = [](int f) { return 100.0f + 4.0f * static_cast<float>(f); };
    for (int f = 1; f <= 60; ++f) {
        // The x position wobbles ±3 from frame to frame. The width is 42 on two frames of three
        // and 36 on the third, averaging 40, and the height is twice the width.
        const float wobble = (f % 2 ? 3.0f : -3.0f), size = 40.0f + (f % 3 ? 2.0f : -4.0f);
        rows.push_back({f, 1, truth_x(f) + wobble, 50, truth_x(f) + wobble + size, 50 + 2 * size, 0.9f, 0});
    }
    // Track 2 shrinks from 200 to 20 pixels over a gap.
    rows.push_back({1, 2, 0, 0, 200, 200, 0.9f, 0});
    rows.push_back({2, 2, 10, 10, 170, 170, 0.9f, 0});
    rows.push_back({12, 2, 40, 40, 60, 60, 0.9f, 0});
    const std::vector<tavrin::ResultRow> got = tavrin::smooth_tracks(rows, 20, 100.0);
    double raw = 0.0, smoothed = 0.0;
    for (const tavrin::ResultRow& r : got) {
        // Every output row, filled ones included, must keep a positive width and height.
        EXPECT_GT(r.x2 - r.x1, 0.0f) << "frame " << r.frame << " id " << r.id;
        EXPECT_GT(r.y2 - r.y1, 0.0f) << "frame " << r.frame << " id " << r.id;
        if (r.id != 1) continue;
        // The error is the distance from the box centre to the true centre, truth_x + 20, half the
        // mean width. Raw errors per frame are wobble + 1 or wobble - 2, that is 4, 2, 1 or 5
        // pixels.
        smoothed += std::abs((r.x1 + r.x2) / 2 - (truth_x(r.frame) + 20.0f));
    }
    for (const tavrin::ResultRow& r : rows)
        if (r.id == 1) raw += std::abs((r.x1 + r.x2) / 2 - (truth_x(r.frame) + 20.0f));
    // Summed over track 1's 60 frames, the smoothed centre error must be under a third of the raw
    // one.
    EXPECT_LT(smoothed, raw / 3);
    // The only new rows are track 2's nine filled frames, 3 to 11; track 1 has no gap.
    EXPECT_EQ(got.size(), rows.size() + 9);
}

}  // namespace
