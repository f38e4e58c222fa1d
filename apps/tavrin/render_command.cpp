// tavrin render: a video with its tracks drawn over it, written to an MP4 file. It opens no
// window, so it runs the same on a server without a display.
#include "commands.h"
#include "interruption.h"
#include "quiet_opencv_log.h"
#include "render_drawing.h"
#include "tracker_flags.h"
#include "video_file_writer.h"

#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/results.h>
#include <tavrin/sequence/track_sequence.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using TracksByFrame = std::map<int, std::vector<render::TrackBox>>;

struct RenderOptions {
    std::string video;
    std::string results;
    std::string detections;
    std::string config_file;
    tavrin::TrackerConfig tracker_flags;
    std::string output;
    std::string frames;
    int trail = 30;
    double scale = 1.0;
    bool quiet = false;
};

const char* const kFooter = R"(Tracks: --results draws a result file of tavrin track as it is. --detections tracks
a MOT detection file first, with the settings of tavrin track (defaults < --config FILE <
flags); their --...-seconds forms count in the video's frame rate.

Frames: frame k of the tracks is the k-th frame of the video, counted from 1. Tracks for
frames past the video's end are an error.

Output: H.264 where the installed OpenCV/FFmpeg can encode it, else MPEG-4 Part 2; the
line printed at the end names it. The file is written beside OUT and renamed at the end:
OUT is complete or left as it was.

Ctrl-C, SIGTERM and SIGHUP stop the run with one line; OUT is then left as it was.

Exit status: 0 when written, 1 when an input cannot be used (VIDEO not a video, a bad
result or detection file), 2 for an unusable command line or config file, 128 + the
signal when one stopped the run (130 for Ctrl-C).)";

// A command line that cannot be used: exit status 2, as for every verb.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A signal that came while frames were drawn: the frame it stopped at.
struct InterruptedAt : interruption::Interrupted {
    InterruptedAt(int signal, int at) : Interrupted(signal), frame(at) {}
    int frame;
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
    const auto fail = [&text]() -> UsageError {
        return UsageError("--frames: expected A:B, A: or :B with 1 <= A <= B, got '" + text + "'");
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

void check_output_name(const std::string& output) {
    std::string extension = fs::path(output).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".mp4") throw UsageError(output + ": the output must be an .mp4 file");
}

// A count OpenCV reports as a double; absent, negative or absurd values mean unknown.
std::optional<int> known_count(double value) {
    if (!std::isfinite(value) || value < 1 || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

// An open video and what its container says about it.
struct SourceVideo {
    cv::VideoCapture capture;
    cv::Size size;
    std::optional<int> frame_count;
    std::optional<double> frame_rate;
};

// (Re)opens the capture on `path`, or throws.
void open_capture(cv::VideoCapture& capture, const std::string& path) {
    {
        // FFmpeg reads nearly every video file (and numbered image files through a
        // %06d-style pattern); probing OpenCV's other back-ends first only adds noise.
        render::QuietOpenCvLog quiet;
        capture.open(path, cv::CAP_FFMPEG);
    }
    if (!capture.isOpened()) throw std::runtime_error(path + ": cannot open this video");
}

// FFmpeg's decoders of text-mode art (as OpenCV names them by their first four letters): they
// draw any text file as pages of characters, so a text file would "play".
constexpr const char* kTextDecoders[] = {"ansi", "bint", "xbin", "idf"};

std::string fourcc_text(double fourcc) {
    const auto code = static_cast<unsigned>(fourcc);
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((code >> shift) & 0xFFu);
        if (c != '\0') text += c;
    }
    return text;
}

// Refuses what FFmpeg opens but is no video: text it would draw, or a file whose first frame
// does not decode (a header without frames, random bytes). Reading that frame moves the
// capture on, so it is opened again afterwards.
void check_is_video(cv::VideoCapture& capture, const std::string& path) {
    const std::string codec = fourcc_text(capture.get(cv::CAP_PROP_FOURCC));
    for (const char* text : kTextDecoders) {
        if (codec == text) throw std::runtime_error(path + ": not a video (FFmpeg reads it as text)");
    }
    cv::Mat first;
    if (!capture.read(first) || first.empty()) throw std::runtime_error(path + ": not a video (no frame decodes)");
    open_capture(capture, path);
}

SourceVideo open_video(const std::string& path) {
    std::error_code ec;
    if (path.find('%') == std::string::npos && !fs::exists(path, ec)) {
        throw std::runtime_error(path + ": no such file");
    }
    // FFmpeg's own log (read once, at the first open) would add lines such as "header
    // damaged" to the command's one line about a broken input; a user's setting wins.
    ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    SourceVideo video;
    open_capture(video.capture, path);
    check_is_video(video.capture, path);
    video.size = cv::Size(static_cast<int>(video.capture.get(cv::CAP_PROP_FRAME_WIDTH)),
                          static_cast<int>(video.capture.get(cv::CAP_PROP_FRAME_HEIGHT)));
    video.frame_count = known_count(video.capture.get(cv::CAP_PROP_FRAME_COUNT));
    const double fps = video.capture.get(cv::CAP_PROP_FPS);
    if (std::isfinite(fps) && fps > 0) video.frame_rate = fps;
    return video;
}

// The rows of a result file, or of tracking a detection file with the command line's
// settings (seconds counted at the video's frame rate).
std::vector<tavrin::ResultRow> load_rows(const RenderOptions& options, const tavrin::TrackerConfig& settings,
                                         std::optional<double> frame_rate) {
    if (!options.results.empty()) return tavrin::read_results(options.results);
    const tavrin::TrackerConfig config = tavrin::at_frame_rate(settings, frame_rate);
    tavrin::TrackProgress hooks;
    hooks.tracked = [](std::size_t) { interruption::check(); };
    tavrin::TrackedFile tracked = tavrin::track_file(options.detections, config, hooks);
    for (const std::string& bad : tracked.bad_lines) std::cerr << bad << '\n';
    return std::move(tracked.rows);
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

const std::vector<render::TrackBox>& tracks_of(const TracksByFrame& tracks, int frame) {
    static const std::vector<render::TrackBox> kNone;
    const auto it = tracks.find(frame);
    return it == tracks.end() ? kNone : it->second;
}

// A one-line bar on standard error, redrawn a few times a second and wiped at the end; only
// on a terminal.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::optional<int> total)
        : enabled_(enabled && ::isatty(STDERR_FILENO) != 0), total_(total) {}
    ~ProgressBar() {
        if (!enabled_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(int done) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (now - last_draw_ < std::chrono::milliseconds(200)) return;
        last_draw_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0 ? done / seconds : 0.0;
        if (total_) {
            constexpr int kWidth = 24;
            const int filled = static_cast<int>(static_cast<long long>(kWidth) * done / std::max(*total_, 1));
            const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
            std::fprintf(stderr, "\r\033[K[%s] %d/%d frames, %.0f frames/s", bar.c_str(), done, *total_, fps);
        } else {
            std::fprintf(stderr, "\r\033[K%d frames, %.0f frames/s", done, fps);
        }
        std::fflush(stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    std::optional<int> total_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
};

// What the frame loop needs beyond the video and the tracks.
struct FramePlan {
    FrameRange range;
    std::optional<int> last;  // none: up to the end of the video
    int last_track_frame = 0;
    cv::Size scaled;          // the source frame resized by --scale
    cv::Size out_size;        // scaled, cut to even sizes
};

FramePlan plan_frames(const RenderOptions& options, const FrameRange& range, const SourceVideo& video,
                      const TracksByFrame& tracks, const std::string& tracks_source) {
    FramePlan plan;
    plan.range = range;
    plan.last_track_frame = tracks.empty() ? 0 : tracks.rbegin()->first;
    if (video.frame_count) {
        const int count = *video.frame_count;
        if (plan.last_track_frame > count) {
            throw std::runtime_error(tracks_source + ": frame " + std::to_string(plan.last_track_frame) +
                                     " is past the end of " + options.video + " (" + std::to_string(count) + " frames)");
        }
        if (plan.range.first > count || plan.range.last.value_or(0) > count) {
            throw std::runtime_error("--frames " + options.frames + ": " + options.video + " has " +
                                     std::to_string(count) + " frames");
        }
    }
    plan.last = plan.range.last ? plan.range.last : video.frame_count;
    plan.scaled = cv::Size(static_cast<int>(std::lround(video.size.width * options.scale)),
                           static_cast<int>(std::lround(video.size.height * options.scale)));
    // The H.264 encoder takes even sizes only; cutting the odd last row or column keeps
    // one scale for both directions.
    plan.out_size = cv::Size(plan.scaled.width & ~1, plan.scaled.height & ~1);
    if (plan.out_size.width < 2 || plan.out_size.height < 2) {
        throw std::runtime_error(options.video + ": frames of " + std::to_string(video.size.width) + "x" +
                                 std::to_string(video.size.height) + " are too small at --scale " +
                                 cv::format("%g", options.scale));
    }
    return plan;
}

// Draws frames plan.range of the video into the writer; returns the number written.
int render_frames(const RenderOptions& options, SourceVideo& video, const TracksByFrame& tracks,
                  const FramePlan& plan, render::VideoFileWriter& writer) {
    const int first = plan.range.first;
    for (int frame = 1; frame < first; ++frame) {
        if (!video.capture.grab()) {
            throw std::runtime_error(options.video + ": ends at frame " + std::to_string(frame - 1) +
                                     ", before the first frame to render");
        }
    }
    // The trail of the first frame drawn reaches back before it.
    render::TrailHistory history(options.trail);
    for (int frame = std::max(1, first - options.trail + 1); frame < first; ++frame) {
        history.add_frame(frame, tracks_of(tracks, frame));
    }

    ProgressBar progress(!options.quiet, plan.last ? std::optional<int>(*plan.last - first + 1) : std::nullopt);
    const int header_last = video.frame_count.value_or(plan.last.value_or(0));
    cv::Mat image, scaled;
    int written = 0;
    for (int frame = first; !plan.last || frame <= *plan.last; ++frame) {
        if (const int sig = interruption::caught()) throw InterruptedAt(sig, frame);
        if (!video.capture.read(image)) {
            if (plan.last || frame <= plan.last_track_frame) {
                throw std::runtime_error(options.video + ": ends at frame " + std::to_string(frame - 1) + ", before frame " +
                                         std::to_string(plan.last.value_or(plan.last_track_frame)));
            }
            break;
        }
        if (image.size() != plan.scaled) {
            cv::resize(image, scaled, plan.scaled, 0, 0, cv::INTER_AREA);
        } else {
            scaled = image;
        }
        cv::Mat out = scaled(cv::Rect(cv::Point(0, 0), plan.out_size));
        const std::vector<render::TrackBox>& frame_tracks = tracks_of(tracks, frame);
        history.add_frame(frame, frame_tracks);
        render::draw_frame(out, frame, header_last, frame_tracks, history, options.scale);
        writer.write(out);
        progress.update(++written);
    }
    return written;
}

// Settings that would silently do nothing are refused.
void check_tracker_settings_used(const RenderOptions& options, const CLI::App& cmd) {
    if (options.results.empty()) return;
    const auto given = cmd.get_options([](const CLI::Option* o) {
        return o->count() > 0 && (o->get_group() == "Tracker settings" || o->check_lname("config"));
    });
    if (!given.empty()) throw UsageError(given.front()->get_name() + ": tracker settings need --detections");
}

// The tracker settings of --detections: defaults < --config FILE < flags.
tavrin::TrackerConfig tracker_settings(const RenderOptions& options, const CLI::App& cmd) {
    if (!options.results.empty()) return {};
    try {
        return resolve_tracker_config(options.config_file, options.tracker_flags, cmd);
    } catch (const tavrin::InputError& e) {
        throw UsageError(e.what());
    }
}

void run_render(const RenderOptions& options, const CLI::App& cmd) {
    check_output_name(options.output);
    check_tracker_settings_used(options, cmd);
    const FrameRange range = options.frames.empty() ? FrameRange{} : parse_frame_range(options.frames);
    const tavrin::TrackerConfig settings = tracker_settings(options, cmd);
    // From here on a signal ends the run between two frames (see interruption.h); the
    // writer's cleanup then removes its hidden file.
    interruption::catch_signals();
    SourceVideo video = open_video(options.video);
    const std::string& tracks_source = options.results.empty() ? options.detections : options.results;
    const TracksByFrame tracks = by_frame(load_rows(options, settings, video.frame_rate), tracks_source);
    const FramePlan plan = plan_frames(options, range, video, tracks, tracks_source);
    // Some containers do not give a rate; a common one keeps the file playable.
    const double fps = video.frame_rate.value_or(25.0);

    render::VideoFileWriter writer(options.output, fps, plan.out_size);
    const int written = render_frames(options, video, tracks, plan, writer);
    interruption::check();
    writer.commit();
    std::cout << "tavrin render: wrote " << options.output << ": " << written << " frames, " << plan.out_size.width
              << "x" << plan.out_size.height << " at " << cv::format("%g", fps) << " fps, " << writer.codec() << '\n';
}

// The exit status of the verb, with its one line on standard error when it did not succeed.
int render_status(const RenderOptions& options, const CLI::App& cmd) {
    try {
        run_render(options, cmd);
        return 0;
    } catch (const UsageError& e) {
        std::cerr << "tavrin render: " << e.what() << '\n';
        return kUsage;
    } catch (const InterruptedAt& e) {
        std::cerr << "tavrin render: interrupted by " << interruption::signal_name(e.signal()) << " at frame "
                  << e.frame << "; nothing written (" << options.output << " left as it was)\n";
        return interruption::exit_status(e.signal());
    } catch (const interruption::Interrupted& e) {
        std::cerr << "tavrin render: interrupted by " << interruption::signal_name(e.signal())
                  << " before the first frame; nothing written (" << options.output << " left as it was)\n";
        return interruption::exit_status(e.signal());
    } catch (const std::exception& e) {
        std::cerr << "tavrin render: " << e.what() << '\n';
        return kFailed;
    }
}

}  // namespace

void add_render_command(CLI::App& app, int& status) {
    CLI::App* cmd = app.add_subcommand("render", "Draw tracks over a video and write it as an MP4 file");
    auto options = std::make_shared<RenderOptions>();
    cmd->add_option("--video", options->video, "video to draw on (any format FFmpeg reads)")
        ->type_name("VIDEO")
        ->required();
    CLI::Option_group* input = cmd->add_option_group("Tracks", "where the tracks come from (one of)");
    input->add_option("--results", options->results, "result file of tavrin track (MOT or CSV format)")
        ->type_name("FILE");
    input->add_option("--detections", options->detections,
                      "MOT detection file (frame,id,left,top,width,height,score[,class,...]) to track first")
        ->type_name("FILE");
    input->require_option(1);
    cmd->add_option("-o,--output", options->output, "MP4 file to write (replaced when the video is complete)")
        ->type_name("OUT.mp4")
        ->required();
    cmd->add_option("--trail", options->trail, "frames of trail behind each track, 0 for none")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--scale", options->scale, "shrink the frames by this factor")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 1.0));
    cmd->add_option("--frames", options->frames, "frames to render, from 1, both ends included: A:B, A: or :B")
        ->type_name("A:B");
    cmd->add_flag("-q,--quiet", options->quiet, "no progress bar");
    cmd->add_option("--config", options->config_file, "tracker settings file (as tavrin track --print-config writes)")
        ->type_name("FILE");
    add_tracker_flags(*cmd, options->tracker_flags);
    cmd->footer(kFooter);
    cmd->callback([options, cmd, &status] { status = render_status(*options, *cmd); });
}
