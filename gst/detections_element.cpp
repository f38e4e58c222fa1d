// tavrindetections: attaches the detections of a MOT detection file to the video buffers as
// ROI metas, frame k on the k-th buffer, so that a pipeline runs without a detector and
// recorded detections can be replayed against live video.
#include "config_properties.h"
#include "elements.h"
#include "roi_meta.h"
#include "video_pads.h"

#include "class_names.h"  // class names, as tavrin render shows them

#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/input_error.h>

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include <algorithm>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(tavrin_detections_debug);
#define GST_CAT_DEFAULT tavrin_detections_debug

namespace {

// Per-element state, reached through a pointer in the instance struct. It is allocated with new in
// init and deleted in finalize, because a GObject instance is a C struct whose fields run no C++
// constructors.
struct DetectionsState {
    // The path is the detection file's.
    tavrin_gst::ElementSettings settings;

    // Read at start.
    std::vector<tavrin::DetectionFrame> frames;
    // Quarks of class names indexed by class number; 0 means the name has not been looked up yet.
    std::vector<GQuark> class_types;
    GstVideoInfo info;
    // Frames count from 1 after a stream start; after a flush (a seek) the first buffer's
    // position in the stream says which frame it is.
    std::int64_t frame = 0;
    // Set by a flush, so the next buffer takes its frame number from its timestamp instead of from
    // the count.
    bool find_position = false;
};

}  // namespace

struct _GstTavrinDetections {
    GstBaseTransform parent;
    DetectionsState* state;
};

G_DEFINE_TYPE(GstTavrinDetections, gst_tavrin_detections, GST_TYPE_BASE_TRANSFORM)

namespace {

DetectionsState& state_of(gpointer self) { return *GST_TAVRIN_DETECTIONS(self)->state; }

tavrin_gst::ElementSettings& detections_settings(GObject* object) { return state_of(object).settings; }

gboolean start(GstBaseTransform* trans) {
    DetectionsState& s = state_of(trans);
    // Start reads only the snapshot, so properties set while it runs cannot change its values
    // partway.
    const tavrin_gst::ElementSettings settings = tavrin_gst::settings_snapshot(G_OBJECT(trans), s.settings);
    const std::string& location = settings.path;
    if (location.empty()) {
        GST_ELEMENT_ERROR(trans, RESOURCE, NOT_FOUND, ("No detection file: set the location property"), (nullptr));
        return FALSE;
    }
    std::vector<std::string> unused;
    // The empty path means no file is read, so only the reading-stage properties and the defaults
    // apply; the named seconds are not needed here.
    const tavrin::TrackerConfig config = tavrin_gst::resolve_config(settings.table, "", unused);
    if (const std::string problem = tavrin_gst::range_problem(config, tavrin::ConfigStage::Reading);
        !problem.empty()) {
        GST_ELEMENT_ERROR(trans, LIBRARY, SETTINGS, ("%s", problem.c_str()), (nullptr));
        return FALSE;
    }
    tavrin::DetectionSequence sequence;
    try {
        // transform_ip binary-searches these frames by number, so it relies on them being in
        // ascending order.
        sequence = tavrin::read_mot_detections(location, {config.default_class, config.max_bad_lines});
    } catch (const tavrin::InputError& e) {
        GST_ELEMENT_ERROR(trans, RESOURCE, READ, ("%s", e.what()), ("location=%s", location.c_str()));
        return FALSE;
    }
    // Lines below the limit of bad lines are skipped, and said, as tavrin track says them.
    for (const std::string& bad : sequence.bad_lines) GST_ELEMENT_WARNING(trans, STREAM, FORMAT, ("%s", bad.c_str()), (nullptr));
    s.frames = std::move(sequence.frames);
    // Resetting the count means a restart begins again at frame 1.
    s.frame = 0;
    s.find_position = false;
    return TRUE;
}

gboolean stop(GstBaseTransform* trans) {
    state_of(trans).frames.clear();
    return TRUE;
}

gboolean set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* /*outcaps*/) {
    // The video info keeps the size used to scale the boxes and the frame rate that position_frame
    // needs.
    if (!gst_video_info_from_caps(&state_of(trans).info, incaps)) {
        GST_ELEMENT_ERROR(trans, STREAM, FORMAT, ("Not a video format: %" GST_PTR_FORMAT, incaps), (nullptr));
        return FALSE;
    }
    return TRUE;
}

gboolean sink_event(GstBaseTransform* trans, GstEvent* event) {
    DetectionsState& s = state_of(trans);
    if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
        // A new stream numbers buffers from 1 again.
        s.frame = 0;
        s.find_position = false;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        s.frame = 0;
        // After a seek the count is unknown, so the next buffer's timestamp decides its frame
        // number.
        s.find_position = true;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_tavrin_detections_parent_class)->sink_event(trans, event);
}

// The frame number of the first buffer after a seek: its stream time in frames, from 1; the
// next count when the buffer has no time or the video no frame rate.
std::int64_t position_frame(GstBaseTransform* trans, const DetectionsState& s, GstBuffer* buffer) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstVideoInfo& info = s.info;
    if (!GST_CLOCK_TIME_IS_VALID(pts) || info.fps_n <= 0 || info.fps_d <= 0 ||
        trans->segment.format != GST_FORMAT_TIME)
        return s.frame + 1;
    const guint64 stream_time = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, pts);
    if (!GST_CLOCK_TIME_IS_VALID(stream_time)) return s.frame + 1;
    // The stream time is converted to frames and rounded. At 30/1 fps a stream time of 2 s gives
    // round(2e9 × 30 / 1e9) = 60, so the buffer is frame 61.
    return static_cast<std::int64_t>(gst_util_uint64_scale_round(stream_time, info.fps_n,
                                                                 static_cast<guint64>(info.fps_d) * GST_SECOND)) + 1;
}

GQuark class_type(DetectionsState& s, int cls) {
    // Class numbers up to this bound are cached; a larger one is looked up on each call, so a
    // stray huge class number cannot grow the vector.
    constexpr int kLargestRemembered = 4096;
    if (cls > kLargestRemembered) return g_quark_from_string(tavrin::class_name(cls).c_str());
    if (static_cast<std::size_t>(cls) >= s.class_types.size()) s.class_types.resize(cls + 1, 0);
    if (s.class_types[cls] == 0) s.class_types[cls] = g_quark_from_string(tavrin::class_name(cls).c_str());
    return s.class_types[cls];
}

GstFlowReturn transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
    DetectionsState& s = state_of(trans);
    // Each buffer advances the count by one, except the first buffer after a seek.
    s.frame = s.find_position ? position_frame(trans, s, buffer) : s.frame + 1;
    s.find_position = false;
    const auto it = std::lower_bound(s.frames.begin(), s.frames.end(), s.frame,
                                     [](const tavrin::DetectionFrame& f, std::int64_t n) { return f.number < n; });
    // A frame with no detections in the file leaves the buffer unchanged.
    if (it == s.frames.end() || it->number != s.frame) return GST_FLOW_OK;
    const int width = GST_VIDEO_INFO_WIDTH(&s.info), height = GST_VIDEO_INFO_HEIGHT(&s.info);
    for (Eigen::Index r = 0; r < it->dets.rows(); ++r) {
        const auto row = it->dets.row(r);
        // Column 5 holds the class as a float, truncated to int here.
        const int cls = static_cast<int>(row(5));
        tavrin_gst::add_detection_meta(buffer, class_type(s, cls), {row(0), row(1), row(2), row(3), row(4), cls},
                                       width, height);
    }
    return GST_FLOW_OK;
}

void finalize(GObject* object) {
    delete GST_TAVRIN_DETECTIONS(object)->state;
    G_OBJECT_CLASS(gst_tavrin_detections_parent_class)->finalize(object);
}

}  // namespace

static void gst_tavrin_detections_class_init(GstTavrinDetectionsClass* klass) {
    auto* gobject_class = G_OBJECT_CLASS(klass);
    auto* element_class = GST_ELEMENT_CLASS(klass);
    auto* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(tavrin_detections_debug, "tavrindetections", 0, "Tavrin detection file reader");

    gobject_class->finalize = finalize;
    tavrin_gst::install_element_settings<detections_settings>(
        gobject_class, "location",
        "MOT detection file (frame,id,left,top,width,height,score[,class,...]); frame k goes on "
        "the k-th buffer",
        tavrin::ConfigStage::Reading);

    gst_element_class_set_static_metadata(element_class, "Tavrin detection file", "Filter/Analyzer/Video",
                                          "Attaches the boxes of a MOT detection file to the video as "
                                          "region-of-interest metas",
                                          "Tavrin developers");
    tavrin_gst::add_video_pads(element_class, "video/x-raw(ANY)");

    trans_class->start = start;
    trans_class->stop = stop;
    trans_class->set_caps = set_caps;
    trans_class->sink_event = sink_event;
    trans_class->transform_ip = transform_ip;
}

static void gst_tavrin_detections_init(GstTavrinDetections* self) {
    // Paired with the delete in finalize; info starts in its initialized state until caps arrive.
    self->state = new DetectionsState();
    gst_video_info_init(&self->state->info);
    // In place, so the metas are added to the incoming buffer and transform_ip is called instead
    // of a copying transform.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
