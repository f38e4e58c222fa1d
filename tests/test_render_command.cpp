// tavrin render run as a user runs it, on OpenCV's sample video with its bundled detections,
// with no display; the written video is read back with OpenCV.
#include "render_drawing.h"

#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/results.h>
#include <tavrin/sequence/track_sequence.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kVideo = TAVRIN_VTEST_VIDEO;
const std::string kDetections = TAVRIN_VTEST_DETECTIONS;
constexpr int kVideoFrames = 795;

struct CommandRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `tavrin render ARGS` with standard output and error captured in `scratch`.
CommandRun render(const std::vector<std::string>& args, const fs::path& scratch) {
    std::string command = quoted(TAVRIN_BINARY) + " render";
    for (const std::string& a : args) command += " " + quoted(a);
    const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    CommandRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

fs::path fresh_folder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("tavrin_render_test_" + std::to_string(::getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

long pixel(double v) { return std::lround(v); }

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// How far the drawn left and right edges are from the track's colour, and how far the
// inside of the box is from the source frame (per channel); medians, so that a trail
// crossing the box or a codec artefact does not decide.
struct BoxCheck {
    double edge = 1e9;
    double inside = 1e9;
};

BoxCheck check_box(const cv::Mat& rendered, const cv::Mat& source, const tavrin::ResultRow& row, double scale) {
    const cv::Scalar color = render::track_color(row.id);
    const int x1 = pixel(row.x1 * scale), y1 = pixel(row.y1 * scale);
    const int x2 = pixel(row.x2 * scale), y2 = pixel(row.y2 * scale);
    std::vector<double> edge;
    for (int y = y1 + 4; y <= y2 - 4; ++y) {
        for (int x : {x1, x2}) {
            const cv::Vec3b p = rendered.at<cv::Vec3b>(y, x);
            edge.push_back(cv::norm(cv::Scalar(p[0], p[1], p[2]) - color));
        }
    }
    const cv::Rect inside(x1 + 4, y1 + 4, x2 - x1 - 8, y2 - y1 - 8);
    cv::Mat diff;
    cv::absdiff(rendered(inside), source(inside), diff);
    diff = diff.reshape(1, 1);
    return {median(edge), median(std::vector<double>(diff.begin<uchar>(), diff.end<uchar>()))};
}

// The strips the frame's labels go on, as draw_frame places them, for the rows with their
// class and without one (a results file in the MOT format has none, and the label's width
// depends on it): whichever the run drew is among them.
std::vector<cv::Rect> label_strips(const std::vector<tavrin::ResultRow>& frame_rows, int frame, double scale) {
    const cv::Mat frame_size(static_cast<int>(pixel(576 * scale)), static_cast<int>(pixel(768 * scale)), CV_8UC3);
    std::vector<cv::Rect> strips;
    for (const bool with_class : {true, false}) {
        std::vector<render::TrackBox> tracks;
        for (const tavrin::ResultRow& r : frame_rows)
            tracks.push_back({r.x1, r.y1, r.x2, r.y2, r.id, r.conf, with_class ? r.cls : -1});
        for (const cv::Rect& strip : render::label_strips(frame_size, frame, kVideoFrames, tracks, scale))
            strips.push_back(strip);
    }
    return strips;
}

// Boxes to check: well inside the picture, big enough, apart from every other box of their
// frame and clear of every label, so that nothing else is drawn over them.
bool stands_alone(const tavrin::ResultRow& row, const std::vector<tavrin::ResultRow>& frame_rows,
                  const std::vector<cv::Rect>& strips, double scale) {
    if (row.x1 < 20 || row.y1 < 60 || row.x2 > 748 || row.y2 > 556 || row.y2 - row.y1 < 40) return false;
    const cv::Rect2f own(cv::Point2f(row.x1 - 30, row.y1 - 10), cv::Point2f(row.x2 + 30, row.y2 + 10));
    for (const tavrin::ResultRow& other : frame_rows) {
        if (other.id == row.id) continue;
        const cv::Rect2f theirs(cv::Point2f(other.x1, other.y1), cv::Point2f(other.x2, other.y2));
        if ((own & theirs).area() > 0) return false;
    }
    // What check_box reads: the two side edges and the inside.
    const int x1 = pixel(row.x1 * scale), y1 = pixel(row.y1 * scale);
    const int x2 = pixel(row.x2 * scale), y2 = pixel(row.y2 * scale);
    const cv::Rect checked(x1 - 1, y1 + 3, x2 - x1 + 3, y2 - y1 - 6);
    for (const cv::Rect& strip : strips)
        if (!(strip & checked).empty()) return false;
    return true;
}

// Codec tolerances. Measured with H.264 over all 795 frames: edges at most 41 from the
// colour, insides at most 12 from their source frame, while the frame before is 13 away
// on average and up to 187.
constexpr double kEdgeTolerance = 45.0;
constexpr double kInsideTolerance = 16.0;

class RenderVtest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        unsetenv("DISPLAY");  // a window would fail here: rendering must not open one
        ASSERT_TRUE(fs::exists(kVideo)) << kVideo << " is missing; scripts/setup.sh installs it (opencv-doc)";
        scratch_ = new fs::path(fresh_folder("vtest"));
        // The results the tracker gives with every default, as tavrin track writes them.
        // tavrin render takes the frame rate of the video (10 fps) for the settings in seconds.
        rows_ = new std::vector<tavrin::ResultRow>(
            tavrin::track_file(kDetections, tavrin::at_frame_rate(tavrin::TrackerConfig{}, 10.0)).rows);
        tavrin::write_results(*scratch_ / "results.txt", *rows_, tavrin::ResultFormat::Mot);
    }

    static void TearDownTestSuite() {
        fs::remove_all(scratch_->parent_path());
        delete scratch_;
        delete rows_;
    }

    static std::vector<tavrin::ResultRow> rows_of(int frame) {
        std::vector<tavrin::ResultRow> rows;
        for (const tavrin::ResultRow& r : *rows_) {
            if (r.frame == frame) rows.push_back(r);
        }
        return rows;
    }

    // Reads `rendered` and the source side by side from source frame `first` on, and checks
    // every frame's size and every box that stands alone; returns the frames read.
    static int check_video(const fs::path& rendered, int first, double scale = 1.0) {
        const cv::Size size(pixel(768 * scale), pixel(576 * scale));
        cv::VideoCapture out(rendered.string());
        cv::VideoCapture in(kVideo);
        EXPECT_TRUE(out.isOpened());
        EXPECT_EQ(out.get(cv::CAP_PROP_FPS), in.get(cv::CAP_PROP_FPS));
        cv::Mat rendered_frame, source_frame;
        for (int f = 1; f < first; ++f) in.grab();
        int frames = 0, boxes = 0;
        while (out.read(rendered_frame)) {
            const int frame = first + frames++;
            EXPECT_TRUE(in.read(source_frame)) << "frame " << frame;
            EXPECT_EQ(rendered_frame.size(), size) << "frame " << frame;
            if (source_frame.empty() || rendered_frame.size() != size) continue;
            if (scale != 1.0) cv::resize(source_frame, source_frame, size, 0, 0, cv::INTER_AREA);
            const std::vector<tavrin::ResultRow> frame_rows = rows_of(frame);
            const std::vector<cv::Rect> strips = label_strips(frame_rows, frame, scale);
            for (const tavrin::ResultRow& row : frame_rows) {
                if (!stands_alone(row, frame_rows, strips, scale)) continue;
                ++boxes;
                const BoxCheck check = check_box(rendered_frame, source_frame, row, scale);
                EXPECT_LT(check.edge, kEdgeTolerance) << "frame " << frame << " track " << row.id;
                EXPECT_LT(check.inside, kInsideTolerance) << "frame " << frame << " track " << row.id;
            }
        }
        EXPECT_GT(boxes, frames / 2) << "too few boxes to check";
        return frames;
    }

    static std::string results() { return (*scratch_ / "results.txt").string(); }

    static fs::path* scratch_;
    static std::vector<tavrin::ResultRow>* rows_;
};

fs::path* RenderVtest::scratch_ = nullptr;
std::vector<tavrin::ResultRow>* RenderVtest::rows_ = nullptr;

// The whole video, tracked on the fly with the defaults: every frame, at the source's size
// and rate, each box where the library's results put it, in its track's colour, over the
// source's own pixels.
TEST_F(RenderVtest, WholeVideoTrackedOnTheFly) {
    const fs::path output = *scratch_ / "whole.mp4";
    const CommandRun run = render({"--video", kVideo, "--detections", kDetections, "-o", output.string()}, *scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("795 frames, 768x576 at 10 fps"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");  // no progress bar off a terminal
    EXPECT_EQ(check_video(output, 1), kVideoFrames);
}

// A range gives exactly its frames, each drawn with its own frame's tracks.
TEST_F(RenderVtest, FrameRange) {
    const fs::path output = *scratch_ / "range.mp4";
    const CommandRun run =
        render({"--video", kVideo, "--results", results(), "--frames", "300:349", "-o", output.string()}, *scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(check_video(output, 300), 50);
}

// --scale shrinks the frames and draws the boxes where the shrunk picture has them.
TEST_F(RenderVtest, Scale) {
    const fs::path output = *scratch_ / "half.mp4";
    const CommandRun run = render(
        {"--video", kVideo, "--results", results(), "--scale", "0.5", "--frames", "500:529", "-o", output.string()},
        *scratch_);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("30 frames, 384x288"), std::string::npos) << run.out;
    EXPECT_EQ(check_video(output, 500, 0.5), 30);
}

// Bad input: one line naming what is wrong, a non-zero exit, and the folder as it was: an
// earlier video at the output path is kept, and nothing half-written is left beside it.
TEST(RenderFailures, OneLineAndNoOutput) {
    const fs::path folder = fresh_folder("failures");
    const std::string data = TAVRIN_TEST_DATA;
    const fs::path not_video = folder / "not_a_video.avi";
    std::ofstream(not_video) << "plain text\n";
    // FFmpeg opens both: it draws text files as pages of characters, and the first 4120 bytes
    // of vtest.avi are its header without a frame.
    const fs::path text = folder / "some.txt";
    std::ofstream(text) << slurp(kDetections);
    const fs::path header_only = folder / "header_only.avi";
    {
        std::ifstream in(kVideo, std::ios::binary);
        std::string head(4120, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(header_only, std::ios::binary) << head;
    }
    const fs::path output = folder / "out.mp4";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
        int status;  // 1: an input cannot be used; 2: the command line cannot
    };
    const std::string past_end = data + "/render_results_past_video_end.txt";
    const std::string bad_line = data + "/render_results_bad_line.txt";
    const std::string good = data + "/render_results_few_boxes.txt";
    const Case cases[] = {
        {"missing video", {"--video", "no_such.avi", "--results", good}, "no_such.avi: no such file", 1},
        {"not a video", {"--video", not_video.string(), "--results", good}, "cannot open this video", 1},
        {"text FFmpeg draws", {"--video", text.string(), "--results", good}, "some.txt: not a video (FFmpeg reads it as text)", 1},
        {"header without frames", {"--video", header_only.string(), "--results", good},
         "header_only.avi: not a video (no frame decodes)", 1},
        {"missing results", {"--video", kVideo, "--results", "no_such.txt"}, "no_such.txt: cannot read", 1},
        {"results past the video's end", {"--video", kVideo, "--results", past_end},
         "frame 796 is past the end of", 1},
        {"results line that does not parse", {"--video", kVideo, "--results", bad_line},
         "render_results_bad_line.txt:3:", 1},
        {"range past the video's end", {"--video", kVideo, "--results", good, "--frames", "790:800"},
         "has 795 frames", 1},
        {"range not a range", {"--video", kVideo, "--results", good, "--frames", "5-9"}, "--frames: expected A:B", 2},
        {"range backwards", {"--video", kVideo, "--results", good, "--frames", "9:5"}, "--frames: expected A:B", 2},
        {"output not mp4", {"--video", kVideo, "--results", good, "-o", (folder / "out.avi").string()},
         "must be an .mp4 file", 2},
        {"tracker setting with results", {"--video", kVideo, "--results", good, "--max-age", "5"},
         "--max-age: tracker settings need --detections", 2},
        {"tracker setting out of range", {"--video", kVideo, "--detections", kDetections, "--min-hits", "0"},
         "tavrin render: min_hits must be 1 or more", 2},
        {"scale out of range", {"--video", kVideo, "--results", good, "--scale", "2"}, "tavrin render: --scale", 2},
        {"missing detections", {"--video", kVideo, "--detections", "no_such_det.txt"}, "no_such_det.txt: cannot", 1},
        {"output folder missing", {"--video", kVideo, "--results", good, "-o", (folder / "no/out.mp4").string()},
         "no such folder", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(output) << "earlier video\n";
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "-o") == args.end()) {
            args.insert(args.end(), {"-o", output.string()});
        }
        const CommandRun run = render(args, folder);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(files_in(folder),
                  (std::vector<std::string>{"header_only.avi", "not_a_video.avi", "out.mp4", "some.txt"}));
        EXPECT_EQ(slurp(output), "earlier video\n");
    }
    fs::remove_all(folder.parent_path());
}

// Ctrl-C, kill or a closed terminal while frames are being written: the run stops with one
// line and exit status 128 + the signal, and neither the half-written video nor anything else
// is left behind.
class RenderInterrupted : public testing::TestWithParam<int> {};

TEST_P(RenderInterrupted, LeavesNothing) {
    const int signal = GetParam();
    const fs::path folder = fresh_folder("interrupt" + std::to_string(signal));
    const fs::path err = folder.parent_path() / ("interrupt" + std::to_string(signal) + ".err");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        const std::string output = (folder / "out.mp4").string();
        execl(TAVRIN_BINARY, TAVRIN_BINARY, "render", "--video", kVideo.c_str(), "--detections", kDetections.c_str(),
              "-o", output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until the hidden file being written shows up, then interrupt.
    bool writing = false;
    for (int i = 0; i < 1200 && !writing; ++i) {
        writing = !files_in(folder).empty();
        if (!writing) usleep(50 * 1000);
    }
    usleep(300 * 1000);  // some frames into the file
    kill(child, signal);
    int raw = 0;
    waitpid(child, &raw, 0);
    EXPECT_TRUE(writing);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
    const std::string message = slurp(err);
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(message.rfind("tavrin render: interrupted by SIG", 0), 0u) << message;
    EXPECT_NE(message.find("; nothing written (" + (folder / "out.mp4").string() + " left as it was)"), std::string::npos)
        << message;
    EXPECT_EQ(files_in(folder), std::vector<std::string>{});
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Signals, RenderInterrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "INT" : info.param == SIGTERM ? "TERM" : "HUP");
                         });

}  // namespace
