// Memory use of the tracker, from the process's own /proc/self/status.
//
//   tavrin_memory mot [file]    whole MOT file in memory, then tracked: resident size
//                               before and after, peak, and the size of the detections
//                               (default file: MOT17-04 from the data folder)
//   tavrin_memory stream [n]    n generated frames (default 1000000) of a few objects that
//                               live for ever plus short-lived ones, generated on the fly;
//                               resident size sampled along the way must stay flat

#include "sequences.h"
#include "transcript.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A "VmRSS:" style field of /proc/self/status in KiB, or -1.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    const std::size_t n = std::strlen(field);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
    return -1;
}

long rss() { return status_kib("VmRSS:"); }
long peak() { return status_kib("VmHWM:"); }

std::size_t track_count(const ocsort::OCSort& t) {
    std::size_t n = 0;
    for (const auto& entry : t.class_tracks) n += entry.second.size();
    return n;
}

int run_mot(const std::string& path) {
    const long start = rss();
    std::vector<tavrin_fixtures::Frame> frames = tavrin_fixtures::load_mot(path);
    std::size_t rows = 0;
    for (const auto& f : frames) rows += static_cast<std::size_t>(f.dets.rows());
    const long loaded = rss();
    ocsort::OCSort tracker = tavrin_fixtures::kMotParams.make();
    tracker.setTraceOutput(nullptr);
    std::size_t out = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : frames) out += tracker.update(f.dets).size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long tracked = rss();
    std::printf("file            %s\n", path.c_str());
    std::printf("frames          %zu, detections %zu, reported rows %zu\n", frames.size(), rows, out);
    std::printf("detection data  %.1f KiB as floats (6 per row)\n", static_cast<double>(rows) * 24.0 / 1024.0);
    std::printf("rss at start    %ld KiB\n", start);
    std::printf("rss loaded      %ld KiB (+%ld)\n", loaded, loaded - start);
    std::printf("rss tracked     %ld KiB (+%ld over loaded)\n", tracked, tracked - loaded);
    std::printf("peak rss        %ld KiB\n", peak());
    std::printf("tracks left     %zu\n", track_count(tracker));
    std::printf("time            %.1f us/frame (trace off, copies included)\n",
                seconds * 1e6 / static_cast<double>(frames.size()));
    return 0;
}

int run_stream(long frames) {
    // Eight objects that never leave, plus about twenty that live 1..120 frames each.
    tavrin_fixtures::SceneOptions lasting;
    lasting.objects = 8;
    lasting.seed = 101;
    lasting.bounce = true;
    lasting.max_speed = 2.0f;
    lasting.min_size = 60.0f;
    lasting.max_size = 120.0f;
    lasting.dropout = 0.02f;
    lasting.occlusion = 0.002f;
    lasting.classes = 2;
    lasting.clutter = 0;
    tavrin_fixtures::SceneOptions churn = lasting;
    churn.objects = 20;
    churn.seed = 202;
    churn.bounce = false;
    churn.max_life = 120;
    churn.min_size = 20.0f;
    churn.max_size = 60.0f;
    churn.max_speed = 5.0f;
    churn.classes = 3;
    churn.clutter = 2;
    tavrin_fixtures::Scene a(lasting), b(churn);

    ocsort::OCSort tracker = tavrin_fixtures::kMotParams.make();
    tracker.setTraceOutput(nullptr);
    Eigen::MatrixXf da, db, dets;
    std::printf("%10s %10s %10s %8s %12s\n", "frame", "rss KiB", "peak KiB", "tracks", "us/frame");
    auto t0 = std::chrono::steady_clock::now();
    long last = 0;
    for (long f = 1; f <= frames; ++f) {
        a.next(da);
        b.next(db);
        dets.resize(da.rows() + db.rows(), 6);
        dets << da, db;
        if (dets.rows() > 0) tracker.update(dets);
        if (f == 1000 || f == 10000 || f % 100000 == 0 || f == frames) {
            const auto t1 = std::chrono::steady_clock::now();
            const double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / static_cast<double>(f - last);
            std::printf("%10ld %10ld %10ld %8zu %12.1f\n", f, rss(), peak(), track_count(tracker), us);
            std::fflush(stdout);
            t0 = t1;
            last = f;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "mot") return run_mot(argc > 2 ? argv[2] : tavrin_fixtures::data_dir() + "/MOT17-04-det.txt");
        if (mode == "stream") return run_stream(argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000000L);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s mot [file] | stream [frames]\n", argv[0]);
    return 2;
}
