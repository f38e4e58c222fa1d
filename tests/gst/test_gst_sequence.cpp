// Whole sequences through tavrindetections ! tavrintrack, frame by frame against what
// tavrin track writes for the same detections and settings with its offline steps off
// (--interpolate 0 --smoothing 0): the same ids, boxes and confidences in the same order, to the bit.
#include "gst_test_support.h"

#include <tavrin/sequence/results.h>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One case, run once through the command-line tracker and once through the GStreamer pipeline.
// Each settings pair becomes both a "--name value" flag and a "name=value" element property, so
// each name has to mean the same thing in both places.
struct SequenceCase {
    const char* name;
    std::string input;      // what tavrin track reads: a detection file or a sequence folder
    std::string detections; // what tavrindetections reads
    int frames, width, height;
    const char* framerate;  // of the caps: "0/1" where tavrin track knows none either
    std::vector<std::pair<std::string, std::string>> settings;  // flag/property name without dashes, value
};

using RowsByFrame = std::map<int, std::vector<tavrin::ResultRow>>;

// Groups rows by frame and keeps their order within each frame. The test compares rows by
// position, so this order matters.
RowsByFrame by_frame(const std::vector<tavrin::ResultRow>& rows) {
    RowsByFrame frames;
    for (const tavrin::ResultRow& row : rows) frames[row.frame].push_back(row);
    return frames;
}

// The output folder is named after the process id and the case name, so concurrent runs do not
// share it. It is cleared before the run and removed after reading. The first entry the directory
// yields is taken as the results file.
RowsByFrame tavrin_track(const SequenceCase& c) {
    const fs::path out = fs::temp_directory_path() / ("tavrin-gst-" + std::to_string(::getpid()) + "-" + c.name);
    fs::remove_all(out);
    std::string command = std::string(TAVRIN_PROGRAM) + " track " + c.input + " -o " + out.string() +
                          " -q -j 1 --format csv --interpolate 0 --smoothing 0";
    for (const auto& [name, value] : c.settings) command += " --" + name + " " + value;
    // EXPECT is used instead of ASSERT because gtest's fatal assertions only work in functions
    // that return void.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const fs::path written = *fs::directory_iterator(out);
    RowsByFrame rows = by_frame(tavrin::read_results(written.string()));
    fs::remove_all(out);
    return rows;
}

// The tracks tavrintrack gave each buffer, in its list's order (the tracker's), read back to
// the tracker's floats from the exact corners.
RowsByFrame tavrin_gst(const SequenceCase& c, int& buffers, int& predicted) {
    // The black GRAY8 frames only carry the size, count and frame rate that the caps declare. The
    // detections come from tavrindetections, and the settings are added after tavrintrack as its
    // properties.
    std::string description = "videotestsrc pattern=black num-buffers=" + std::to_string(c.frames) +
                              " ! video/x-raw,format=GRAY8,width=" + std::to_string(c.width) +
                              ",height=" + std::to_string(c.height) + ",framerate=" + c.framerate +
                              " ! tavrindetections location=" + c.detections + " ! tavrintrack track-list=true";
    for (const auto& [name, value] : c.settings) description += " " + name + "=" + value;
    description += " ! appsink name=sink sync=false";
    gst_test::init();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    EXPECT_EQ(error, nullptr) << description;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    RowsByFrame frames;
    buffers = predicted = 0;
    // gst_app_sink_pull_sample returns null once the stream ends, which ends the loop. Buffers are
    // numbered from 1, so each number is the key the 1-based frame loop in the test looks up.
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        ++buffers;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        // The ids array in the TavrinTracks custom meta gives the tracker's order. Each id is then
        // used to fetch that track's region-of-interest meta and its parameter structures.
        const GstStructure* list = gst_custom_meta_get_structure(gst_buffer_get_custom_meta(buffer, "TavrinTracks"));
        const GValue* ids = gst_structure_get_value(list, "ids");
        for (guint i = 0; i < gst_value_array_get_size(ids); ++i) {
            const int id = g_value_get_int(gst_value_array_get_value(ids, i));
            GstVideoRegionOfInterestMeta* roi = gst_buffer_get_video_region_of_interest_meta_id(buffer, id);
            const GstStructure* box = gst_video_region_of_interest_meta_get_param(roi, "detection");
            const GstStructure* mark = gst_video_region_of_interest_meta_get_param(roi, "object_id");
            double x_min, y_min, x_max, y_max, confidence;
            gst_structure_get(box, "x_min", G_TYPE_DOUBLE, &x_min, "y_min", G_TYPE_DOUBLE, &y_min, "x_max",
                              G_TYPE_DOUBLE, &x_max, "y_max", G_TYPE_DOUBLE, &y_max, nullptr);
            gboolean was_predicted = FALSE;
            gst_structure_get_double(mark, "confidence", &confidence);
            // A track counts as predicted only when the boolean field is present and true.
            predicted += gst_structure_get_boolean(mark, "predicted", &was_predicted) && was_predicted;
            // The corners are normalised, so scaling them back by the frame size and narrowing to
            // float recovers the tracker's pixel values. For example, x_min 0.25 at width 768
            // gives 192.0f. The last field is always left at 0.
            frames[buffers].push_back({buffers, id, static_cast<float>(x_min * c.width),
                                       static_cast<float>(y_min * c.height), static_cast<float>(x_max * c.width),
                                       static_cast<float>(y_max * c.height), static_cast<float>(confidence), 0});
        }
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // Errors are checked only after the stream has ended. An empty string means no error message
    // was waiting on the bus.
    EXPECT_EQ(gst_test::pop_message(bus, GST_MESSAGE_ERROR), "");
    gst_object_unref(bus);
    // The pipeline is set to NULL before the references are dropped, so its elements stop before
    // they are released.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

class TrackedSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(TrackedSequence, EqualsTavrinTrackFrameByFrame) {
    const SequenceCase& c = GetParam();
    const RowsByFrame want = tavrin_track(c);
    int buffers = 0, predicted = 0;
    const RowsByFrame got = tavrin_gst(c, buffers, predicted);
    // If the buffer count is wrong, the per-frame comparison below would not line up, so the test
    // stops here.
    ASSERT_EQ(buffers, c.frames);
    std::size_t rows = 0, ids = 0;
    std::map<std::int64_t, int> seen_ids;
    // A frame absent from either map counts as zero rows, so a frame without tracks must be empty
    // on both sides. Within a frame, rows are compared pairwise in order.
    for (int frame = 1; frame <= c.frames; ++frame) {
        const auto w = want.find(frame), g = got.find(frame);
        const std::size_t count = w == want.end() ? 0 : w->second.size();
        ASSERT_EQ(g == got.end() ? 0 : g->second.size(), count) << "frame " << frame;
        for (std::size_t i = 0; i < count; ++i) {
            const tavrin::ResultRow &a = w->second[i], &b = g->second[i];
            SCOPED_TRACE("frame " + std::to_string(frame) + ", row " + std::to_string(i + 1));
            ASSERT_EQ(b.id, a.id);
            ASSERT_EQ(b.x1, a.x1);
            ASSERT_EQ(b.y1, a.y1);
            ASSERT_EQ(b.x2, a.x2);
            ASSERT_EQ(b.y2, a.y2);
            ASSERT_EQ(b.conf, a.conf);
            ++rows;
            // The map's counter is zero only on an id's first appearance, so ids ends up as the
            // number of distinct ids compared.
            ids += seen_ids[a.id]++ == 0;
        }
    }
    // If both sides produced nothing, the comparison would pass without checking anything; this
    // rejects that case.
    EXPECT_GT(rows, 0u);
    std::cout << c.name << ": " << c.frames << " frames, " << want.size() << " with tracks, " << rows << " rows (" << predicted
              << " of them predicted), " << ids << " ids: equal\n";
}

// TAVRIN_DATA and TAVRIN_PROGRAM are macros defined outside this file, by the build.
const std::string kData = TAVRIN_DATA;

// Each case's name becomes its test name. gtest only accepts letters, digits and underscores
// there, and the names must be distinct because they also name the temporary folders.
INSTANTIATE_TEST_SUITE_P(
    Sequences, TrackedSequence,
    ::testing::Values(
        // vtest.avi's detections; the file alone gives no frame rate, nor do the caps.
        SequenceCase{"vtest", kData + "/vtest/det.txt", kData + "/vtest/det.txt", 795, 768, 576, "0/1", {}},
        // 56 frames without detections: they count on both clocks.
        SequenceCase{"KITTI_13_with_gaps", kData + "/dev/MOT15-train/KITTI-13",
                     kData + "/dev/MOT15-train/KITTI-13/det/det.txt", 340, 1242, 375, "10/1", {}},
        // Predicted tracks reported, the low-score pass on, settings in seconds at the frame rate.
        SequenceCase{"MOT20_01_predictions_in_seconds",
                     kData + "/dev/MOT20-train/MOT20-01",
                     kData + "/dev/MOT20-train/MOT20-01/det/det.txt",
                     429, 1920, 1080, "25/1",
                     {{"max-prediction-seconds", "0.2"}, {"max-age-seconds", "1"}, {"low-score-pass", "true"},
                      {"score-threshold", "0.5"}, {"confirmed-max-missed", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
