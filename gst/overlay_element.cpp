// tavrinoverlay: draws the tracked ROI metas on the video with the drawing code of tavrin render
// (colour per track, id, class, confidence, trail, header).
#include "elements.h"
#include "roi_meta.h"
#include "video_pads.h"

#include "render_drawing.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(tavrin_overlay_debug);
#define GST_CAT_DEFAULT tavrin_overlay_debug

namespace {

// PROP_0 takes id 0, because GObject does not allow 0 as a property id.
enum { PROP_0, PROP_TRAIL };

constexpr int kDefaultTrail = 30;  // as tavrin render --trail
constexpr int kLongestTrail = 100000;

struct OverlayState {
    int trail = kDefaultTrail;  // the property, under the object lock
    // The streaming thread reads only this checked copy, never trail, so it needs no lock.
    int run_trail = kDefaultTrail;  // its value checked when the element started

    // Empty after a reset; the next frame builds it with run_trail.
    std::optional<render::TrailHistory> history;  // from the first frame after a reset
    int frame = 0;
    std::optional<int> frame_count;  // of the whole stream, when upstream knows its duration
    std::vector<render::TrackBox> tracks;
};

}  // namespace

struct _GstTavrinOverlay {
    GstVideoFilter parent;
    OverlayState* state;
};

G_DEFINE_TYPE(GstTavrinOverlay, gst_tavrin_overlay, GST_TYPE_VIDEO_FILTER)

namespace {

OverlayState& state_of(gpointer self) { return *GST_TAVRIN_OVERLAY(self)->state; }

// Keeps run_trail, and keeps tracks because each frame clears them anyway.
void reset(OverlayState& s) {
    s.history.reset();
    s.frame = 0;
    s.frame_count.reset();
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GST_OBJECT_LOCK(object);
    if (id == PROP_TRAIL) state_of(object).trail = g_value_get_int(value);
    else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    GST_OBJECT_UNLOCK(object);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GST_OBJECT_LOCK(object);
    if (id == PROP_TRAIL) g_value_set_int(value, state_of(object).trail);
    else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    GST_OBJECT_UNLOCK(object);
}

gboolean start(GstBaseTransform* trans) {
    OverlayState& s = state_of(trans);
    GST_OBJECT_LOCK(trans);
    const int trail = s.trail;
    GST_OBJECT_UNLOCK(trans);
    // Refused on the bus instead of being clamped, so a trail of -1 stops the element from
    // starting.
    if (trail < 0 || trail > kLongestTrail) {
        GST_ELEMENT_ERROR(trans, LIBRARY, SETTINGS, ("trail must be between 0 and %d frames, not %d", kLongestTrail, trail),
                          (nullptr));
        return FALSE;
    }
    s.run_trail = trail;
    reset(s);
    return TRUE;
}

gboolean sink_event(GstBaseTransform* trans, GstEvent* event) {
    // A seek or a new stream restarts the numbering at 1 and drops the trails, so no trail runs
    // across the jump.
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START)
        reset(state_of(trans));
    return GST_BASE_TRANSFORM_CLASS(gst_tavrin_overlay_parent_class)->sink_event(trans, event);
}

// The stream's length in frames, for the header, when upstream can say.
std::optional<int> stream_frames(GstBaseTransform* trans, const GstVideoInfo& info) {
    gint64 duration = 0;
    if (info.fps_n <= 0 || info.fps_d <= 0 ||
        !gst_pad_peer_query_duration(GST_BASE_TRANSFORM_SINK_PAD(trans), GST_FORMAT_TIME, &duration) || duration <= 0)
        return std::nullopt;
    // 10 s at 25/1 fps gives 250 frames; the result is capped at INT_MAX because the drawing code
    // counts frames in int.
    const guint64 frames = gst_util_uint64_scale_round(static_cast<guint64>(duration), info.fps_n,
                                                       static_cast<guint64>(info.fps_d) * GST_SECOND);
    return static_cast<int>(std::min<guint64>(frames, INT_MAX));
}

// The tracked metas as tavrin render's rows; metas without a track mark are detections the
// tracker did not report, and are not drawn.
GstFlowReturn collect_tracks(GstBaseTransform* trans, OverlayState& s, GstVideoFrame* frame) {
    s.tracks.clear();
    gpointer iter = nullptr;
    // Counts every ROI meta, marked or not, so an error names the meta by its position among all
    // of the buffer's metas.
    std::size_t index = 0;
    while (GstMeta* meta =
               gst_buffer_iterate_meta_filtered(frame->buffer, &iter, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE)) {
        auto* roi = reinterpret_cast<GstVideoRegionOfInterestMeta*>(meta);
        const std::optional<tavrin_gst::TrackMark> mark = tavrin_gst::read_track_mark(roi);
        if (!mark) {
            ++index;
            continue;
        }
        tavrin_gst::Detection d;
        const std::string problem =
            tavrin_gst::read_detection(roi, GST_VIDEO_FRAME_WIDTH(frame), GST_VIDEO_FRAME_HEIGHT(frame), d);
        // A marked meta whose box cannot be read stops the pipeline instead of being skipped.
        if (!problem.empty()) {
            GST_ELEMENT_ERROR(trans, STREAM, FORMAT, ("%s %s", tavrin_gst::describe_meta(s.frame, index, roi).c_str(),
                                                      problem.c_str()),
                              (nullptr));
            return GST_FLOW_ERROR;
        }
        s.tracks.push_back({d.x1, d.y1, d.x2, d.y2, mark->id, mark->confidence, d.label});
        ++index;
    }
    return GST_FLOW_OK;
}

GstFlowReturn transform_frame_ip(GstVideoFilter* filter, GstVideoFrame* frame) {
    auto* trans = GST_BASE_TRANSFORM(filter);
    OverlayState& s = state_of(filter);
    if (s.frame == INT_MAX) reset(s);  // the drawing code counts frames in int
    ++s.frame;
    if (!s.history) {
        s.history.emplace(s.run_trail);
        // The stream length is queried once after each reset, not on every frame.
        s.frame_count = stream_frames(trans, filter->in_info);
    }
    if (const GstFlowReturn ret = collect_tracks(trans, s, frame); ret != GST_FLOW_OK) return ret;

    // BGR packs 3 one-byte components per pixel (pixel stride 3); BGRx has the same 3 components
    // in a 4-byte pixel, so it is viewed with 4 channels.
    const int type = GST_VIDEO_FRAME_N_COMPONENTS(frame) == 3 && GST_VIDEO_FRAME_COMP_PSTRIDE(frame, 0) == 3 ? CV_8UC3
                                                                                                             : CV_8UC4;
    // The Mat wraps plane 0 without copying, so the drawing writes straight into the buffer; the
    // plane's stride is passed because rows may be padded.
    cv::Mat image(GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_WIDTH(frame), type,
                  GST_VIDEO_FRAME_PLANE_DATA(frame, 0), static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0)));
    // The current tracks go into the history before draw_frame reads it.
    s.history->add_frame(s.frame, s.tracks);
    // When the stream's length is unknown, the header's total is the current frame number.
    render::draw_frame(image, s.frame, s.frame_count.value_or(s.frame), s.tracks, *s.history, 1.0);
    return GST_FLOW_OK;
}

void finalize(GObject* object) {
    delete GST_TAVRIN_OVERLAY(object)->state;
    G_OBJECT_CLASS(gst_tavrin_overlay_parent_class)->finalize(object);
}

}  // namespace

static void gst_tavrin_overlay_class_init(GstTavrinOverlayClass* klass) {
    auto* gobject_class = G_OBJECT_CLASS(klass);
    auto* element_class = GST_ELEMENT_CLASS(klass);
    auto* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(tavrin_overlay_debug, "tavrinoverlay", 0, "Tavrin track overlay");

    gobject_class->set_property = set_property;
    gobject_class->get_property = get_property;
    gobject_class->finalize = finalize;
    // The range spans the type: a value out of range reaches start(), which says so on the bus.
    g_object_class_install_property(
        gobject_class, PROP_TRAIL,
        g_param_spec_int("trail", "Trail", "frames of each track's trail, 0 for none (0 to 100000)", G_MININT, G_MAXINT,
                         kDefaultTrail,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

    gst_element_class_set_static_metadata(element_class, "Tavrin track overlay", "Filter/Effect/Video",
                                          "Draws the tracked region-of-interest metas as tavrin render draws tracks",
                                          "Tavrin developers");
    // The layouts that the drawing code's 8-bit blue-green-red images view without a conversion.
    tavrin_gst::add_video_pads(element_class, GST_VIDEO_CAPS_MAKE("{ BGR, BGRx }"));

    trans_class->start = start;
    trans_class->sink_event = sink_event;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = transform_frame_ip;
}

// Allocated here and deleted in finalize; the trail starts at its default of 30.
static void gst_tavrin_overlay_init(GstTavrinOverlay* self) { self->state = new OverlayState(); }
