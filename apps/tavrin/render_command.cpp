// tavrin render: a video with its tracks drawn over it, written to an MP4 file. It opens no
// window, so it runs the same on a server without a display.
#include "commands.h"
#include "quiet_opencv_log.h"
#include "render_drawing.h"
#include "video_file_writer.h"

#include <tavrin/sequence/results.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using TracksByFrame = std::map<int, std::vector<render::TrackBox>>;

struct RenderOptions {
    std::string video;
    std::string results;
    std::string detections;
    std::string output;
    std::string frames;
    int trail = 30;
    double scale = 1.0;
    bool quiet = false;
};

// Frames to render, 1-based and inclusive; no last frame means up to the end of the video.
struct FrameRange {
    int first = 1;
    std::optional<int> last;
};

std::optional<int> parse_frame_number(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "A:B", "A:" (to the end) or ":B" (from the start).
FrameRange parse_frame_range(const std::string& text) {
    const auto fail = [&text]() -> std::runtime_error {
        return std::runtime_error("--frames: expected A:B, A: or :B with 1 <= A <= B, got '" + text + "'");
    };
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) throw fail();
    const std::string first = text.substr(0, colon);
    const std::string last = text.substr(colon + 1);
    FrameRange range;
    if (!first.empty()) {
        const std::optional<int> a = parse_frame_number(first);
        if (!a || *a < 1) throw fail();
        range.first = *a;
    }
    if (!last.empty()) {
        range.last = parse_frame_number(last);
        if (!range.last || *range.last < range.first) throw fail();
    }
    return range;
}

// The rows by frame, as draw_frame takes them.
TracksByFrame by_frame(const std::vector<tavrin::ResultRow>& rows, const std::string& source) {
    TracksByFrame tracks;
    for (const tavrin::ResultRow& row : rows) {
        if (row.frame < 1) {
            throw std::runtime_error(source + ": frame " + std::to_string(row.frame) +
                                     " is not a video frame (frames count from 1)");
        }
        tracks[row.frame].push_back({row.x1, row.y1, row.x2, row.y2, row.id, row.conf, row.cls});
    }
    return tracks;
}

// A count OpenCV reports as a double; absent, negative or absurd values mean unknown.
std::optional<int> known_count(double value) {
    if (!std::isfinite(value) || value < 1 || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }

// A one-line bar on standard error, redrawn a few times a second; only on a terminal.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::optional<int> total) : enabled_(enabled), total_(total) {}

    void update(int done, bool force = false) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
        last_draw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0 ? done / seconds : 0.0;
        std::string bar;
        if (total_) {
            constexpr int kWidth = 30;
            const int filled = static_cast<int>(static_cast<long long>(kWidth) * done / std::max(*total_, 1));
            bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] ";
        }
        std::cerr << "\rrender " << bar << done;
        if (total_) std::cerr << "/" << *total_;
        std::cerr << " frames  " << cv::format("%.1f", fps) << " fps" << std::flush;
    }

    void finish(int done) {
        if (!enabled_) return;
        update(done, true);
        std::cerr << '\n';
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    std::optional<int> total_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
};

const std::vector<render::TrackBox>& tracks_of(const TracksByFrame& tracks, int frame) {
    static const std::vector<render::TrackBox> kNone;
    const auto it = tracks.find(frame);
    return it == tracks.end() ? kNone : it->second;
}

void run_render(const RenderOptions& options) {
    const FrameRange range = options.frames.empty() ? FrameRange{} : parse_frame_range(options.frames);
    std::string extension = std::filesystem::path(options.output).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension != ".mp4") throw std::runtime_error(options.output + ": the output must be an .mp4 file");
    const std::string& source = options.results;
    const TracksByFrame tracks = by_frame(tavrin::read_results(source), source);

    std::error_code ec;
    if (!std::filesystem::exists(options.video, ec)) throw std::runtime_error(options.video + ": no such file");
    cv::VideoCapture video;
    {
        render::QuietOpenCvLog quiet;
        video.open(options.video, cv::CAP_ANY);
    }
    if (!video.isOpened()) throw std::runtime_error(options.video + ": cannot open this video");
    const std::optional<int> frame_count = known_count(video.get(cv::CAP_PROP_FRAME_COUNT));
    const int width = static_cast<int>(video.get(cv::CAP_PROP_FRAME_WIDTH));
    const int height = static_cast<int>(video.get(cv::CAP_PROP_FRAME_HEIGHT));
    const double source_fps = video.get(cv::CAP_PROP_FPS);
    // Some containers do not say; a common rate keeps the file playable.
    const double fps = std::isfinite(source_fps) && source_fps > 0 ? source_fps : 25.0;

    const int last_result_frame = tracks.empty() ? 0 : tracks.rbegin()->first;
    if (frame_count && last_result_frame > *frame_count) {
        throw std::runtime_error(source + ": frame " + std::to_string(last_result_frame) + " is past the end of " +
                                 options.video + " (" + std::to_string(*frame_count) + " frames)");
    }
    if (frame_count && (range.first > *frame_count || range.last.value_or(0) > *frame_count)) {
        throw std::runtime_error("--frames " + options.frames + ": " + options.video + " has " +
                                 std::to_string(*frame_count) + " frames");
    }
    const std::optional<int> last = range.last ? range.last : frame_count;

    // Scaled, then cut to even sizes, which the H.264 encoder needs.
    const cv::Size scaled(static_cast<int>(std::lround(width * options.scale)),
                          static_cast<int>(std::lround(height * options.scale)));
    const cv::Size out_size(scaled.width & ~1, scaled.height & ~1);
    if (out_size.width < 2 || out_size.height < 2) {
        throw std::runtime_error(options.video + ": frame of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " is too small to render at this scale");
    }

    render::VideoFileWriter writer(options.output, fps, out_size);

    g_interrupted = 0;
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    for (int frame = 1; frame < range.first; ++frame) {
        if (!video.grab()) {
            throw std::runtime_error(options.video + ": ends at frame " + std::to_string(frame - 1) +
                                     ", before the first frame to render");
        }
    }
    render::TrailHistory history(options.trail);
    for (int frame = std::max(1, range.first - options.trail + 1); frame < range.first; ++frame) {
        history.add_frame(frame, tracks_of(tracks, frame));
    }

    ProgressBar progress(!options.quiet && ::isatty(STDERR_FILENO), last ? std::optional<int>(*last - range.first + 1)
                                                                          : std::nullopt);
    const int header_last = frame_count.value_or(last.value_or(0));
    cv::Mat image;
    cv::Mat scaled_image;
    int written = 0;
    for (int frame = range.first; !last || frame <= *last; ++frame) {
        if (g_interrupted) throw std::runtime_error("interrupted; no video written");
        if (!video.read(image)) {
            if (last || frame <= last_result_frame) {
                throw std::runtime_error(options.video + ": ends at frame " + std::to_string(frame - 1) +
                                         ", before frame " + std::to_string(last ? *last : last_result_frame));
            }
            break;
        }
        if (image.size() != scaled) {
            cv::resize(image, scaled_image, scaled, 0, 0, cv::INTER_AREA);
        } else {
            scaled_image = image;
        }
        cv::Mat out = scaled_image(cv::Rect(cv::Point(0, 0), out_size));
        const std::vector<render::TrackBox>& frame_tracks = tracks_of(tracks, frame);
        history.add_frame(frame, frame_tracks);
        render::draw_frame(out, frame, header_last, frame_tracks, history, options.scale);
        writer.write(out);
        progress.update(++written);
    }
    progress.finish(written);
    writer.commit();
    std::cout << "tavrin render: wrote " << options.output << ": " << written << " frames, " << out_size.width << "x"
              << out_size.height << " at " << cv::format("%g", fps) << " fps, " << writer.codec() << '\n';
}

}  // namespace

void add_render_command(CLI::App& app, int& status) {
    CLI::App* cmd = app.add_subcommand("render", "Draw tracks over a video and write it as an MP4 file");
    auto options = std::make_shared<RenderOptions>();
    cmd->add_option("--video", options->video, "Video to draw on (any format OpenCV reads)")
        ->required();
    CLI::Option_group* input = cmd->add_option_group("input", "Where the tracks come from (one of)");
    input->add_option("--results", options->results, "Result file of tavrin track (MOT or CSV format)");
    input->require_option(1);
    cmd->add_option("-o,--output", options->output, "MP4 file to write (replaced if it exists)")->required();
    cmd->add_option("--trail", options->trail, "Frames of trail behind each track, 0 for none")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--scale", options->scale, "Shrink the frames by this factor")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 1.0));
    cmd->add_option("--frames", options->frames, "Frames to render, 1-based, both ends included: A:B, A: or :B");
    cmd->add_flag("-q,--quiet", options->quiet, "No progress bar");
    cmd->callback([options, &status] {
        try {
            run_render(*options);
            status = 0;
        } catch (const std::exception& e) {
            std::cerr << "tavrin render: " << e.what() << '\n';
            status = 1;
        }
    });
}
