// The tools' readers on any bytes: tavrin's detection and result readers, tavrin eval's result
// and ground-truth readers, and the config reader. None may crash or hang; what they accept
// must be what the tracker and the writers can use: frames from 1, boxes with a positive
// width and height, numbers within 1e18 (so the box arithmetic stays finite), and result
// rows that write and read back to the same rows.

#include "fuzz_input.h"

#include <tavrin/eval/data.h>
#include <tavrin/eval/files.h>
#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/results.h>
#include <tavrin/sequence/tracker_config.h>

#include <cmath>
#include <string>

namespace {

bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= 1e18; }

void check_detections(const std::string& text) {
    tavrin::DetectionSequence sequence;
    try {
        sequence = tavrin::parse_mot_detections(text, "fuzz", {0, -1});
    } catch (const tavrin::InputError&) {
        return;
    }
    for (const tavrin::DetectionFrame& frame : sequence.frames) {
        FUZZ_CHECK(frame.number >= 1);
        for (Eigen::Index r = 0; r < frame.dets.rows(); ++r) {
            for (int c = 0; c < 5; ++c) FUZZ_CHECK(usable(frame.dets(r, c)));
            FUZZ_CHECK(frame.dets(r, 2) > frame.dets(r, 0));
            FUZZ_CHECK(frame.dets(r, 3) > frame.dets(r, 1));
            FUZZ_CHECK(frame.dets(r, 5) >= 0.0f);
        }
    }
}

void check_results(const std::string& text) {
    std::vector<tavrin::ResultRow> rows;
    try {
        rows = tavrin::parse_results(text, "fuzz");
    } catch (const tavrin::InputError&) {
        return;
    }
    for (const tavrin::ResultRow& row : rows) {
        FUZZ_CHECK(row.frame >= 1 && row.id >= 1);
        FUZZ_CHECK(usable(row.x1) && usable(row.y1) && usable(row.conf));
        FUZZ_CHECK(std::isfinite(row.x2) && std::isfinite(row.y2));
    }
    // The CSV form keeps every value as read: written and read back, the same rows.
    const std::vector<tavrin::ResultRow> back =
        tavrin::parse_results(tavrin::format_results(rows, tavrin::ResultFormat::Csv), "again");
    FUZZ_CHECK(back.size() == rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(back[i].frame == rows[i].frame && back[i].id == rows[i].id && back[i].cls == rows[i].cls);
        FUZZ_CHECK(fuzz::same_bits(back[i].x1, rows[i].x1) && fuzz::same_bits(back[i].y2, rows[i].y2));
    }
}

void check_eval_files(const std::string& path) {
    try {
        for (const tavrin::eval::TrackerRow& row : tavrin::eval::read_tracker_results(path)) {
            FUZZ_CHECK(row.frame >= 1);
            FUZZ_CHECK(usable(row.box.left) && usable(row.box.top));
            FUZZ_CHECK(std::isfinite(row.box.width) && std::isfinite(row.box.height));
        }
    } catch (const tavrin::eval::InputError&) {
    }
    try {
        for (const tavrin::eval::GroundTruthRow& row : tavrin::eval::read_ground_truth(path, tavrin::eval::Benchmark::MOT17))
            FUZZ_CHECK(row.frame >= 1 && usable(row.box.width));
    } catch (const tavrin::eval::InputError&) {
    }
}

void check_config(const std::string& text) {
    try {
        const tavrin::TrackerConfig config = tavrin::parse_tracker_config(text, "fuzz");
        // What a config file gives is in range, and prints back to itself.
        FUZZ_CHECK(tavrin::config_problem(config).empty());
        const std::string printed = tavrin::format_tracker_config(config);
        FUZZ_CHECK(tavrin::format_tracker_config(tavrin::parse_tracker_config(printed, "printed")) == printed);
    } catch (const tavrin::InputError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_detections(text);
    check_results(text);
    check_eval_files(fuzz::scratch_file(data, size));
    check_config(text);
    return 0;
}
