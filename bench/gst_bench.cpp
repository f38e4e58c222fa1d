// What the GStreamer elements cost, at the density of MOT17-04 (1920x1080, 30 fps, 50 detections a
// frame):
//   gst_bench overhead [ROUNDS]        tavrintrack per buffer against the tracker's own update call
//   gst_bench profile [ELEMENT]        the sequence through ELEMENT (gst-launch text, or "update" for
//                                      OCSort::update alone) once, for instruction counts of the timed
//                                      part alone: G_SLICE= valgrind --tool=callgrind --toggle-collect='*timed_*'
//                                      (G_SLICE= keeps GLib's slice allocator, which valgrind turns into malloc)
//   gst_bench pipeline [WxH]           the share of a 1080p 30 fps frame's time spent in tavrintrack
//   gst_bench streams [N] [SECONDS]    N live streams in one process, each with its own
//                                      tavrindetections ! tavrintrack, fed at 30 fps: do they keep up?
// The elements are registered in the process (no plugin path needed); detections come from
// data/sequences/MOT17-04-det.txt ($TAVRIN_DATA_DIR overrides the folder).
#include "elements.h"
#include "roi_meta.h"

#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/tracker_config.h>

#include <gst/app/gstappsrc.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
const char* const kCaps = "video/x-raw,format=GRAY8,width=1920,height=1080,framerate=30/1";

std::string detection_file() {
    const char* dir = std::getenv("TAVRIN_DATA_DIR");
    return std::string(dir && *dir ? dir : TAVRIN_SEQUENCE_DATA) + "/MOT17-04-det.txt";
}

void init() {
    gst_init(nullptr, nullptr);
    gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "tavrin", "Tavrin elements",
                               tavrin_gst_register_elements, "0", GST_LICENSE_UNKNOWN, "Tavrin", "Tavrin", "Tavrin");
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// This thread's processor time: the machine is shared, and waiting for a core is not the
// element's cost.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// The machine's 1-minute load average: what the other jobs leave this one.
double load_average() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One frame's buffer as tavrindetections leaves it: a few bytes of pixels (the elements never
// look at them) and one ROI meta per detection.
GstBuffer* frame_buffer(const tavrin::DetectionFrame& frame) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
    for (Eigen::Index r = 0; r < frame.dets.rows(); ++r) {
        const auto row = frame.dets.row(r);
        tavrin_gst::add_detection_meta(buffer, g_quark_from_static_string("person"),
                                       {row(0), row(1), row(2), row(3), row(4), static_cast<int>(row(5))}, kWidth,
                                       kHeight);
    }
    return buffer;
}

// A buffer through the harness and freed as a sink frees it: what the timings and the
// instruction counts (profile) cover. Not inlined, so that callgrind can collect it alone.
[[gnu::noinline]] void timed_push(GstHarness* h, GstBuffer* buffer) {
    gst_harness_push(h, buffer);
    gst_buffer_unref(gst_harness_pull(h));
}

// Seconds per frame of pushing the frames through `element` in a harness. Each buffer is made
// just before its push, outside the clock, as a live pipeline makes it: with the whole
// sequence's buffers made beforehand, OCSort::update alone runs 15% slower (27.8 against 32.5
// us), which is the heap the buffers leave and not the element's doing.
double harness_seconds_per_frame(const char* element, const std::vector<tavrin::DetectionFrame>& frames) {
    // A bare name is the element itself; with properties, a bin around it (its ghost pads cost a little).
    GstHarness* h = std::strchr(element, ' ') ? gst_harness_new_parse(element) : gst_harness_new(element);
    gst_harness_set_src_caps_str(h, kCaps);
    double elapsed = 0;
    for (const auto& f : frames) {
        GstBuffer* buffer = frame_buffer(f);
        const double start = thread_seconds();
        timed_push(h, buffer);
        elapsed += thread_seconds() - start;
    }
    gst_harness_teardown(h);
    return elapsed / frames.size();
}

// Seconds per frame of tavrindetections attaching the file's boxes to empty buffers.
double detections_seconds_per_frame(std::size_t frames) {
    GstHarness* h = gst_harness_new_parse(("tavrindetections location=" + detection_file()).c_str());
    gst_harness_set_src_caps_str(h, kCaps);
    std::vector<GstBuffer*> buffers;
    for (std::size_t i = 0; i < frames; ++i) buffers.push_back(gst_buffer_new_allocate(nullptr, 16, nullptr));
    const double start = thread_seconds();
    for (GstBuffer* buffer : buffers) timed_push(h, buffer);
    const double elapsed = thread_seconds() - start;
    gst_harness_teardown(h);
    return elapsed / frames;
}

// Each frame through the tracker, as the element calls it (profile counts this loop alone).
[[gnu::noinline]] std::size_t timed_updates(ocsort::OCSort& tracker, std::vector<Eigen::MatrixXf>& input) {
    std::int64_t number = 0;
    std::size_t rows = 0;
    for (Eigen::MatrixXf& dets : input) rows += tracker.update(std::move(dets), ++number).size();
    return rows;
}

// Seconds per frame of the tracker's own update call over the same frames, same settings.
double update_seconds_per_frame(const std::vector<tavrin::DetectionFrame>& frames) {
    ocsort::OCSort tracker = tavrin::make_tracker({});
    std::vector<Eigen::MatrixXf> input;
    for (const auto& f : frames) input.push_back(f.dets);
    const double start = thread_seconds();
    const std::size_t rows = timed_updates(tracker, input);
    const double elapsed = thread_seconds() - start;
    if (rows == 0) std::puts("no rows");
    return elapsed / frames.size();
}

int overhead(int rounds) {
    const std::vector<tavrin::DetectionFrame> frames = tavrin::read_mot_detections(detection_file()).frames;
    double track = 1e9, identity = 1e9, update = 1e9, detections = 1e9;
    // Alternating rounds, lowest of each: the machine is shared.
    for (int i = 0; i < rounds; ++i) {
        track = std::min(track, harness_seconds_per_frame("tavrintrack", frames));
        identity = std::min(identity, harness_seconds_per_frame("identity", frames));
        update = std::min(update, update_seconds_per_frame(frames));
        detections = std::min(detections, detections_seconds_per_frame(frames.size()));
    }
    std::printf("MOT17-04, %zu frames, lowest of %d rounds, thread CPU time per buffer:\n", frames.size(), rounds);
    std::printf("  tavrintrack in a harness         %7.2f us\n", 1e6 * track);
    std::printf("  identity in a harness            %7.2f us  (pushing and pulling a buffer)\n", 1e6 * identity);
    std::printf("  OCSort::update alone             %7.2f us\n", 1e6 * update);
    std::printf("  element cost over update         %7.2f us  (tavrintrack - identity - update)\n",
                1e6 * (track - identity - update));
    std::printf("  tavrindetections in a harness    %7.2f us  (attaching the boxes, freeing them with the buffer)\n",
                1e6 * detections);
    return 0;
}

// One pass of the sequence through `element` (gst-launch text: properties may follow), or
// through OCSort::update alone ("update"), for callgrind: tavrintrack's count less identity's and
// update's is the element's cost.
int profile(const std::string& element) {
    const std::vector<tavrin::DetectionFrame> frames = tavrin::read_mot_detections(detection_file()).frames;
    const double seconds = element == "update" ? update_seconds_per_frame(frames)
                                               : harness_seconds_per_frame(element.c_str(), frames);
    std::printf("%s: %.2f us per buffer (thread CPU time)\n", element.c_str(), 1e6 * seconds);
    return 0;
}

// Processor time spent between tavrintrack's sink and source pads, per buffer (the element runs
// in the streaming thread, so the two probes see each buffer in turn, on the same thread).
struct ElementClock {
    double entered = 0;
    double total = 0;
    long buffers = 0;
};

GstPadProbeReturn on_enter(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<ElementClock*>(data)->entered = thread_seconds();
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_leave(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* clock = static_cast<ElementClock*>(data);
    clock->total += thread_seconds() - clock->entered;
    ++clock->buffers;
    return GST_PAD_PROBE_OK;
}

int pipeline(const std::string& size) {
    const auto x = size.find('x');
    const std::string description = "videotestsrc num-buffers=1050 ! video/x-raw,width=" + size.substr(0, x) +
                                    ",height=" + size.substr(x + 1) + ",framerate=30/1"
                                    " ! tavrindetections location=" + detection_file() +
                                    " ! tavrintrack name=track ! fakesink sync=false";
    GstElement* p = gst_parse_launch(description.c_str(), nullptr);
    GstElement* track = gst_bin_get_by_name(GST_BIN(p), "track");
    ElementClock clock;
    GstPad* sink = gst_element_get_static_pad(track, "sink");
    GstPad* src = gst_element_get_static_pad(track, "src");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, on_enter, &clock, nullptr);
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, on_leave, &clock, nullptr);
    const auto start = Clock::now();
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double wall = seconds_since(start);
    const bool ok = GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    gst_message_unref(end);
    gst_element_set_state(p, GST_STATE_NULL);
    const double per_buffer = clock.total / std::max(clock.buffers, 1L);
    std::printf("%s\n  %ld buffers in %.2f s; in tavrintrack %.2f us of processor time per buffer = %.3f%% of a "
                "frame at 30 fps\n",
                description.c_str(), clock.buffers, wall, 1e6 * per_buffer, 100.0 * per_buffer * kFps);
    gst_object_unref(bus);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(track);
    gst_object_unref(p);
    return ok ? 0 : 1;
}

// One live stream: appsrc ! tavrindetections ! tavrintrack ! fakesink, with how late its
// buffers reach the sink (the time since they were pushed, kept in the buffer's offset).
struct Stream {
    GstElement* pipeline = nullptr;
    GstAppSrc* src = nullptr;
    std::atomic<long> done{0};
    std::atomic<std::int64_t> worst_ns{0};
    std::atomic<std::int64_t> total_ns{0};
};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void on_handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    auto* s = static_cast<Stream*>(data);
    const std::int64_t late = now_ns() - static_cast<std::int64_t>(GST_BUFFER_OFFSET(buffer));
    s->total_ns += late;
    std::int64_t worst = s->worst_ns.load();
    while (late > worst && !s->worst_ns.compare_exchange_weak(worst, late)) {
    }
    ++s->done;
}

int streams(int count, int seconds) {
    const std::string description = std::string("appsrc name=src is-live=true format=time caps=") + kCaps +
                                    " ! tavrindetections location=" + detection_file() +
                                    " ! tavrintrack ! fakesink name=sink sync=false signal-handoffs=true";
    std::vector<std::unique_ptr<Stream>> all;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<Stream>();
        s->pipeline = gst_parse_launch(description.c_str(), nullptr);
        s->src = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(s->pipeline), "src"));
        GstElement* sink = gst_bin_get_by_name(GST_BIN(s->pipeline), "sink");
        g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), s.get());
        gst_object_unref(sink);
        gst_element_set_state(s->pipeline, GST_STATE_PLAYING);
        all.push_back(std::move(s));
    }
    const int frames = seconds * kFps;
    const auto interval = std::chrono::nanoseconds(1000000000LL / kFps);
    const double load_before = load_average();
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        std::this_thread::sleep_until(start + f * interval);
        for (auto& s : all) {
            GstBuffer* b = gst_buffer_new_allocate(nullptr, 16, nullptr);
            GST_BUFFER_PTS(b) = gst_util_uint64_scale(f, GST_SECOND, kFps);
            GST_BUFFER_DURATION(b) = GST_SECOND / kFps;
            GST_BUFFER_OFFSET(b) = static_cast<guint64>(now_ns());
            gst_app_src_push_buffer(s->src, b);
        }
    }
    for (auto& s : all) gst_app_src_end_of_stream(s->src);
    long behind = 0;
    for (auto& s : all) {
        GstBus* bus = gst_element_get_bus(s->pipeline);
        gst_message_unref(gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        gst_object_unref(bus);
    }
    const double wall = seconds_since(start);
    const double cpu = cpu_seconds() - cpu_start;
    std::int64_t worst = 0, total = 0;
    long done = 0;
    for (auto& s : all) {
        worst = std::max(worst, s->worst_ns.load());
        total += s->total_ns.load();
        done += s->done.load();
        behind += s->done.load() < frames;
        gst_element_set_state(s->pipeline, GST_STATE_NULL);
        gst_object_unref(s->src);
        gst_object_unref(s->pipeline);
    }
    std::printf("%d streams x %d frames at %d fps (%d s of video) in %.2f s wall\n", count, frames, kFps, seconds, wall);
    // Processor time per second of video is what the streams need, whatever the other jobs
    // leave them; the share of the wall time they got says whether they got it.
    std::printf("  CPU %.2f s = %.2f cores needed (processor seconds per second of video), %.2f cores busy over the "
                "wall time; %ld of %ld frames tracked, %ld streams short\n",
                cpu, cpu / seconds, cpu / wall, done, static_cast<long>(count) * frames, behind);
    std::printf("  %.1f us of processor time per stream and frame; load average %.2f before the run, %.2f after "
                "(this run's threads count in it)\n",
                1e6 * cpu / (static_cast<double>(count) * frames), load_before, load_average());
    std::printf("  from push to sink: mean %.2f ms, worst %.2f ms (a frame lasts %.2f ms)\n",
                1e-6 * total / std::max(done, 1L), 1e-6 * worst, 1000.0 / kFps);
    return behind == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    init();
    const std::string mode = argc > 1 ? argv[1] : "overhead";
    if (mode == "overhead") return overhead(argc > 2 ? std::atoi(argv[2]) : 5);
    if (mode == "profile") return profile(argc > 2 ? argv[2] : "tavrintrack");
    if (mode == "pipeline") return pipeline(argc > 2 ? argv[2] : "1920x1080");
    if (mode == "streams") return streams(argc > 2 ? std::atoi(argv[2]) : 200, argc > 3 ? std::atoi(argv[3]) : 20);
    std::fprintf(stderr,
                 "usage: gst_bench overhead [ROUNDS] | profile [ELEMENT] | pipeline [WxH] | streams [N] [SECONDS]\n");
    return 2;
}
