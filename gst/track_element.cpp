// tavrintrack: an in-place transform that tracks the ROI metas of each video buffer with its own
// tracker and writes the track ids back onto them; the pixels pass through untouched.
#include "config_properties.h"
#include "elements.h"
#include "roi_meta.h"
#include "video_pads.h"

#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/tracker_config.h>

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(tavrin_track_debug);
#define GST_CAT_DEFAULT tavrin_track_debug

namespace {

// Beside the config file's property (kPathProperty) and the table's.
constexpr guint kTrackListProperty = 2;

struct TrackState {
    // The path is the config file's.
    tavrin_gst::ElementSettings settings;
    // The track-list property, under the object lock; list_tracks is its value at start.
    bool track_list = false;
    bool list_tracks = false;

    // The settings of the run (file and properties), seconds as given; the names of the
    // seconds settings given explicitly; the settings at the caps' frame rate.
    tavrin::TrackerConfig config;
    std::vector<std::string> named_seconds;
    tavrin::TrackerConfig frame_config;
    std::optional<double> frame_rate;
    int width = 0, height = 0;

    // Created at the first buffer after a reset; frame numbers count from 1 after each reset.
    std::optional<ocsort::OCSort> tracker;
    std::int64_t frame = 0;

    // Per buffer, kept so that steady streams do not reallocate.
    std::vector<GstVideoRegionOfInterestMeta*> metas;
    std::vector<tavrin_gst::Detection> detections;
    Eigen::MatrixXf dets;
    std::vector<int> track_ids;
    // The roi type last seen with each label, given to the metas of predicted tracks.
    std::vector<GQuark> roi_types;
};

// The type a predicted track of this label gets: what its detections were called.
GQuark roi_type_of(const TrackState& s, int label) {
    if (label >= 0 && static_cast<std::size_t>(label) < s.roi_types.size() && s.roi_types[label] != 0)
        return s.roi_types[label];
    return g_quark_from_static_string("object");
}

void remember_roi_type(TrackState& s, int label, GQuark type) {
    // Labels are small class numbers; a huge one is not worth a table entry.
    constexpr int kLargestRemembered = 4096;
    if (label > kLargestRemembered) return;
    if (static_cast<std::size_t>(label) >= s.roi_types.size()) s.roi_types.resize(label + 1, 0);
    s.roi_types[label] = type;
}

}  // namespace

struct _GstTavrinTrack {
    GstBaseTransform parent;
    TrackState* state;
};

G_DEFINE_TYPE(GstTavrinTrack, gst_tavrin_track, GST_TYPE_BASE_TRANSFORM)

namespace {

TrackState& state_of(gpointer self) { return *GST_TAVRIN_TRACK(self)->state; }

// A new stream, a flush or a seek: the tracks of before do not continue into what comes.
void reset(TrackState& s) {
    s.tracker.reset();
    s.frame = 0;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    TrackState& s = state_of(object);
    if (id != kTrackListProperty) {
        tavrin_gst::set_settings_property(object, s.settings, id, value, pspec);
        return;
    }
    GST_OBJECT_LOCK(object);
    s.track_list = g_value_get_boolean(value) != FALSE;
    GST_OBJECT_UNLOCK(object);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    TrackState& s = state_of(object);
    if (id != kTrackListProperty) {
        tavrin_gst::get_settings_property(object, s.settings, id, value, pspec);
        return;
    }
    GST_OBJECT_LOCK(object);
    g_value_set_boolean(value, s.track_list);
    GST_OBJECT_UNLOCK(object);
}

gboolean start(GstBaseTransform* trans) {
    TrackState& s = state_of(trans);
    const tavrin_gst::ElementSettings settings = tavrin_gst::settings_snapshot(G_OBJECT(trans), s.settings);
    GST_OBJECT_LOCK(trans);
    s.list_tracks = s.track_list;
    GST_OBJECT_UNLOCK(trans);
    try {
        s.config = tavrin_gst::resolve_config(settings.table, settings.path, s.named_seconds);
    } catch (const tavrin::InputError& e) {
        GST_ELEMENT_ERROR(trans, RESOURCE, READ, ("%s", e.what()), ("config-file=%s", settings.path.c_str()));
        return FALSE;
    }
    if (const std::string problem = tavrin_gst::range_problem(s.config, tavrin::ConfigStage::Tracker);
        !problem.empty()) {
        GST_ELEMENT_ERROR(trans, LIBRARY, SETTINGS, ("%s", problem.c_str()), (nullptr));
        return FALSE;
    }
    s.frame_config = s.config;
    s.frame_rate.reset();
    reset(s);
    return TRUE;
}

gboolean stop(GstBaseTransform* trans) {
    reset(state_of(trans));
    return TRUE;
}

gboolean set_caps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* /*outcaps*/) {
    TrackState& s = state_of(trans);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, incaps)) {
        GST_ELEMENT_ERROR(trans, STREAM, FORMAT, ("Not a video format: %" GST_PTR_FORMAT, incaps), (nullptr));
        return FALSE;
    }
    s.width = GST_VIDEO_INFO_WIDTH(&info);
    s.height = GST_VIDEO_INFO_HEIGHT(&info);
    std::optional<double> frame_rate;
    if (GST_VIDEO_INFO_FPS_N(&info) > 0 && GST_VIDEO_INFO_FPS_D(&info) > 0)
        frame_rate = static_cast<double>(GST_VIDEO_INFO_FPS_N(&info)) / GST_VIDEO_INFO_FPS_D(&info);
    if (!frame_rate && !s.named_seconds.empty()) {
        const std::string name = tavrin_gst::property_name(*std::find_if(
            tavrin::config_fields().begin(), tavrin::config_fields().end(),
            [&](const tavrin::ConfigField& f) { return s.named_seconds.front() == f.key; }));
        GST_ELEMENT_ERROR(trans, STREAM, FORMAT,
                          ("%s is set in seconds, but the video has no frame rate to count them in", name.c_str()),
                          ("caps %" GST_PTR_FORMAT "; give the setting in frames, or fix the rate with "
                           "videorate ! video/x-raw,framerate=N/1 before the tracker",
                           incaps));
        return FALSE;
    }
    // The tracks so far were counted at the old rate: a new rate starts afresh.
    if (frame_rate != s.frame_rate) reset(s);
    s.frame_rate = frame_rate;
    s.frame_config = tavrin::at_frame_rate(s.config, frame_rate);
    return TRUE;
}

gboolean sink_event(GstBaseTransform* trans, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START)
        reset(state_of(trans));
    return GST_BASE_TRANSFORM_CLASS(gst_tavrin_track_parent_class)->sink_event(trans, event);
}

// The buffer's detections, one meta each, in the order they were attached; metas of tracks
// predicted upstream are not detections and are left out.
void collect_detection_metas(GstBuffer* buffer, std::vector<GstVideoRegionOfInterestMeta*>& metas) {
    metas.clear();
    gpointer iter = nullptr;
    while (GstMeta* meta = gst_buffer_iterate_meta_filtered(buffer, &iter, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE)) {
        auto* roi = reinterpret_cast<GstVideoRegionOfInterestMeta*>(meta);
        const std::optional<tavrin_gst::TrackMark> mark = tavrin_gst::read_track_mark(roi);
        if (!mark || !mark->predicted) metas.push_back(roi);
    }
}

// Reads the metas' detections into the tracker's matrix; false (with an error posted) on bad input.
bool read_detections(GstBaseTransform* trans, TrackState& s) {
    s.detections.resize(s.metas.size());
    s.dets.resize(static_cast<Eigen::Index>(s.metas.size()), 6);
    for (std::size_t i = 0; i < s.metas.size(); ++i) {
        tavrin_gst::Detection& d = s.detections[i];
        const std::string problem = tavrin_gst::read_detection(s.metas[i], s.width, s.height, d);
        if (!problem.empty()) {
            GST_ELEMENT_ERROR(trans, STREAM, FORMAT,
                              ("%s %s", tavrin_gst::describe_meta(s.frame, i, s.metas[i]).c_str(), problem.c_str()),
                              (nullptr));
            return false;
        }
        s.dets.row(static_cast<Eigen::Index>(i)) << d.x1, d.y1, d.x2, d.y2, d.score, static_cast<float>(d.label);
        remember_roi_type(s, d.label, s.metas[i]->roi_type);
        s.metas[i]->id = 0;  // until a track claims it
    }
    return true;
}

// Writes each reported row onto the meta of the detection it matched, or onto a new meta
// marked as predicted; the box is the row's, as tavrin track writes it (a matched track's is
// its detection's, except for rounding in the track's first frame).
void write_tracks(TrackState& s, GstBuffer* buffer, const std::vector<Eigen::RowVectorXf>& rows) {
    const std::vector<int>& matched = s.tracker->reported_detections();
    const std::vector<std::int64_t>& ids = s.tracker->reported_ids();
    s.track_ids.clear();
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const Eigen::RowVectorXf& row = rows[j];
        const int label = static_cast<int>(row(6));
        const tavrin_gst::Detection box{row(0), row(1), row(2), row(3), row(5), label};
        const tavrin_gst::TrackMark mark{ids[j], row(5), matched[j] < 0};
        GstVideoRegionOfInterestMeta* meta = nullptr;
        if (mark.predicted) {
            meta = tavrin_gst::add_detection_meta(buffer, roi_type_of(s, label), box, s.width, s.height);
        } else {
            const auto index = static_cast<std::size_t>(matched[j]);
            meta = s.metas[index];
            const tavrin_gst::Detection& d = s.detections[index];
            if (d.x1 != box.x1 || d.y1 != box.y1 || d.x2 != box.x2 || d.y2 != box.y2)
                tavrin_gst::set_box(meta, box, s.width, s.height);
        }
        tavrin_gst::mark_track(meta, mark);
        if (s.list_tracks) s.track_ids.push_back(meta->id);
    }
    // Only when asked: it says what the metas already say, and costs 15k instructions (about
    // 2.5 us) a frame at MOT17-04's density, 15% of the element's own cost before it was optional.
    if (s.list_tracks) tavrin_gst::add_track_list(buffer, s.track_ids);
}

GstFlowReturn transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
    TrackState& s = state_of(trans);
    ++s.frame;
    collect_detection_metas(buffer, s.metas);
    if (!read_detections(trans, s)) return GST_FLOW_ERROR;
    if (!s.tracker) s.tracker.emplace(tavrin::make_tracker(s.frame_config));
    write_tracks(s, buffer, s.tracker->update(s.dets, s.frame));
    return GST_FLOW_OK;
}

void finalize(GObject* object) {
    delete GST_TAVRIN_TRACK(object)->state;
    G_OBJECT_CLASS(gst_tavrin_track_parent_class)->finalize(object);
}

}  // namespace

static void gst_tavrin_track_class_init(GstTavrinTrackClass* klass) {
    auto* gobject_class = G_OBJECT_CLASS(klass);
    auto* element_class = GST_ELEMENT_CLASS(klass);
    auto* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(tavrin_track_debug, "tavrintrack", 0, "Tavrin tracker");

    gobject_class->finalize = finalize;
    gobject_class->set_property = set_property;
    gobject_class->get_property = get_property;
    tavrin_gst::install_path_property(gobject_class, "config-file",
                                      "TOML file of tracker settings, as tavrin track --print-config writes it "
                                      "(properties that are set beat it; its offline settings are ignored)");
    g_object_class_install_property(
        gobject_class, kTrackListProperty,
        g_param_spec_boolean("track-list", "Track list",
                             "Also list each buffer's track ids, in the tracker's order, in a custom meta "
                             "TavrinTracks (structure tavrin-tracks, int array ids), for bindings that cannot "
                             "walk a buffer's metas, such as PyGObject",
                             FALSE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                      GST_PARAM_MUTABLE_READY)));
    tavrin_gst::install_config_properties(gobject_class, tavrin::ConfigStage::Tracker);

    gst_element_class_set_static_metadata(
        element_class, "Tavrin tracker", "Filter/Analyzer/Video",
        "Tracks the boxes of the video's region-of-interest metas and marks each with its track id",
        "Tavrin developers");
    tavrin_gst::add_video_pads(element_class, "video/x-raw(ANY)");

    trans_class->start = start;
    trans_class->stop = stop;
    trans_class->set_caps = set_caps;
    trans_class->sink_event = sink_event;
    trans_class->transform_ip = transform_ip;
}

static void gst_tavrin_track_init(GstTavrinTrack* self) {
    self->state = new TrackState();
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
