#include "roi_meta.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

namespace tavrin_gst {

namespace {

// Quarks of the structure and field names, looked up once: a frame touches them per box.
struct Names {
    GQuark detection = g_quark_from_static_string("detection");
    GQuark object_id = g_quark_from_static_string("object_id");
    GQuark confidence = g_quark_from_static_string("confidence");
    GQuark label_id = g_quark_from_static_string("label_id");
    GQuark id = g_quark_from_static_string("id");
    GQuark predicted = g_quark_from_static_string("predicted");
    GQuark x_min = g_quark_from_static_string("x_min");
    GQuark y_min = g_quark_from_static_string("y_min");
    GQuark x_max = g_quark_from_static_string("x_max");
    GQuark y_max = g_quark_from_static_string("y_max");
};

const Names& names() {
    static const Names n;
    return n;
}

GstStructure* find_param(const GstVideoRegionOfInterestMeta* meta, GQuark name) {
    for (GList* l = meta->params; l != nullptr; l = l->next) {
        auto* s = static_cast<GstStructure*>(l->data);
        if (gst_structure_get_name_id(s) == name) return s;
    }
    return nullptr;
}

// A field of the type asked for; read straight from the GValue, whose type is checked here
// already (the field lookups are a good part of a frame's work).
std::optional<double> double_field(const GstStructure* s, GQuark field) {
    const GValue* v = gst_structure_id_get_value(s, field);
    if (v == nullptr || G_VALUE_TYPE(v) != G_TYPE_DOUBLE) return std::nullopt;
    return v->data[0].v_double;
}

std::optional<int> int_field(const GstStructure* s, GQuark field) {
    const GValue* v = gst_structure_id_get_value(s, field);
    if (v == nullptr || G_VALUE_TYPE(v) != G_TYPE_INT) return std::nullopt;
    return v->data[0].v_int;
}

// Numbers set field by field, each GValue made in place: gst_structure_new_id's and
// gst_structure_id_set's variable arguments, and g_value_init, look each type's value table up,
// and a frame sets fields on every box. A GValue of a fundamental number type is only its type
// and its number.
template <typename T>
void set_number(GstStructure* s, GQuark field, GType type, T number) {
    GValue value = G_VALUE_INIT;
    value.g_type = type;
    if constexpr (std::is_same_v<T, double>) value.data[0].v_double = number;
    else value.data[0].v_int = number;
    gst_structure_id_take_value(s, field, &value);
}

void set_int(GstStructure* s, GQuark field, int number) { set_number(s, field, G_TYPE_INT, number); }
void set_double(GstStructure* s, GQuark field, double number) { set_number(s, field, G_TYPE_DOUBLE, number); }
void set_true(GstStructure* s, GQuark field) { set_number(s, field, G_TYPE_BOOLEAN, TRUE); }

// The exact box, relative to the frame's size.
void set_exact_box(GstStructure* detection, const Detection& d, int width, int height) {
    const Names& n = names();
    set_double(detection, n.x_min, double{d.x1} / width);
    set_double(detection, n.y_min, double{d.y1} / height);
    set_double(detection, n.x_max, double{d.x2} / width);
    set_double(detection, n.y_max, double{d.y2} / height);
}

std::string box_problem(const Detection& d) {
    if (!std::isfinite(d.x1) || !std::isfinite(d.y1) || !std::isfinite(d.x2) || !std::isfinite(d.y2))
        return "has a box whose corners are not finite numbers";
    if (d.x2 < d.x1 || d.y2 < d.y1) return "has a negative box (its right or bottom edge before its left or top)";
    if (d.x2 == d.x1 || d.y2 == d.y1) return "has an empty box (no width or no height)";
    return {};
}

// Whole pixels within 0..size.
guint clipped_pixel(float v, int size) {
    return static_cast<guint>(std::clamp(std::lround(v), 0L, static_cast<long>(size)));
}

// The meta's rectangle: the box rounded to whole pixels and clipped to the frame.
void set_rectangle(GstVideoRegionOfInterestMeta* meta, const Detection& d, int width, int height) {
    const guint x1 = clipped_pixel(d.x1, width), y1 = clipped_pixel(d.y1, height);
    const guint x2 = clipped_pixel(d.x2, width), y2 = clipped_pixel(d.y2, height);
    meta->x = x1;
    meta->y = y1;
    meta->w = x2 - x1;
    meta->h = y2 - y1;
}

}  // namespace

std::string read_detection(const GstVideoRegionOfInterestMeta* meta, int width, int height, Detection& out) {
    const Names& n = names();
    const GstStructure* detection = find_param(meta, n.detection);
    const std::optional<double> confidence = detection ? double_field(detection, n.confidence) : std::nullopt;
    if (!confidence) return "has no \"detection\" parameters with a confidence (double)";
    if (!std::isfinite(*confidence)) return "has a confidence that is not a finite number";
    out.score = static_cast<float>(*confidence);
    out.label = std::max(int_field(detection, n.label_id).value_or(0), 0);

    const auto x_min = double_field(detection, n.x_min), y_min = double_field(detection, n.y_min);
    const auto x_max = double_field(detection, n.x_max), y_max = double_field(detection, n.y_max);
    if (x_min && y_min && x_max && y_max) {
        out.x1 = static_cast<float>(*x_min * width);
        out.y1 = static_cast<float>(*y_min * height);
        out.x2 = static_cast<float>(*x_max * width);
        out.y2 = static_cast<float>(*y_max * height);
    } else {
        // The rectangle's fields are unsigned: a negative number stored there by mistake comes
        // back above INT_MAX.
        if (meta->x > INT_MAX || meta->y > INT_MAX || meta->w > INT_MAX || meta->h > INT_MAX)
            return "has a negative box (a coordinate or size below 0)";
        out.x1 = static_cast<float>(meta->x);
        out.y1 = static_cast<float>(meta->y);
        out.x2 = static_cast<float>(meta->x + meta->w);
        out.y2 = static_cast<float>(meta->y + meta->h);
    }
    return box_problem(out);
}

std::optional<TrackMark> read_track_mark(const GstVideoRegionOfInterestMeta* meta) {
    const Names& n = names();
    const GstStructure* s = find_param(meta, n.object_id);
    if (s == nullptr) return std::nullopt;
    const std::optional<int> id = int_field(s, n.id);
    if (!id) return std::nullopt;
    TrackMark mark;
    mark.id = *id;
    mark.confidence = static_cast<float>(double_field(s, n.confidence).value_or(0.0));
    gboolean predicted = FALSE;
    mark.predicted = gst_structure_id_get(s, n.predicted, G_TYPE_BOOLEAN, &predicted, nullptr) && predicted;
    return mark;
}

GstVideoRegionOfInterestMeta* add_detection_meta(GstBuffer* buffer, GQuark roi_type, const Detection& d, int width,
                                                 int height) {
    GstVideoRegionOfInterestMeta* meta = gst_buffer_add_video_region_of_interest_meta_id(buffer, roi_type, 0, 0, 0, 0);
    set_rectangle(meta, d, width, height);
    const Names& n = names();
    GstStructure* detection = gst_structure_new_id_empty(n.detection);
    set_double(detection, n.confidence, d.score);
    set_int(detection, n.label_id, d.label);
    set_exact_box(detection, d, width, height);
    gst_video_region_of_interest_meta_add_param(meta, detection);
    return meta;
}

void set_box(GstVideoRegionOfInterestMeta* meta, const Detection& d, int width, int height) {
    set_rectangle(meta, d, width, height);
    const Names& n = names();
    GstStructure* detection = find_param(meta, n.detection);
    if (detection == nullptr) {
        detection = gst_structure_new_id_empty(n.detection);
        gst_video_region_of_interest_meta_add_param(meta, detection);
    }
    set_exact_box(detection, d, width, height);
}

void mark_track(GstVideoRegionOfInterestMeta* meta, const TrackMark& mark) {
    const Names& n = names();
    // Ids past INT_MAX (two billion tracks on one stream) stay at INT_MAX, as the tracker's
    // own counters do.
    const int id = static_cast<int>(std::min<std::int64_t>(mark.id, INT_MAX));
    meta->id = id;
    // Field by field (set_number): a copy of a filled-in mark costs more.
    GstStructure* s = gst_structure_new_id_empty(n.object_id);
    set_int(s, n.id, id);
    set_double(s, n.confidence, mark.confidence);
    if (mark.predicted) set_true(s, n.predicted);
    for (GList* l = meta->params; l != nullptr; l = l->next) {
        if (gst_structure_get_name_id(static_cast<GstStructure*>(l->data)) == n.object_id) {
            gst_structure_free(static_cast<GstStructure*>(l->data));
            l->data = s;
            return;
        }
    }
    gst_video_region_of_interest_meta_add_param(meta, s);
}

void register_track_list_meta() {
    // No tags: the list holds for the buffer whatever is done to its pixels. Without a
    // transform function the structure is copied with its buffer.
    static const gchar* tags[] = {nullptr};
    static const GstMetaInfo* const info = gst_meta_register_custom(kTrackListMeta, tags, nullptr, nullptr, nullptr);
    (void)info;
}

void add_track_list(GstBuffer* buffer, const std::vector<int>& ids) {
    static const GQuark name = g_quark_from_static_string("tavrin-tracks");
    static const GQuark ids_field = g_quark_from_static_string("ids");
    register_track_list_meta();
    GstCustomMeta* meta = gst_buffer_add_custom_meta(buffer, kTrackListMeta);
    GstStructure* s = gst_custom_meta_get_structure(meta);
    gst_structure_set_name(s, g_quark_to_string(name));
    GValue list = G_VALUE_INIT;
    gst_value_array_init(&list, static_cast<guint>(ids.size()));
    for (const int i : ids) {
        GValue id = G_VALUE_INIT;
        g_value_init(&id, G_TYPE_INT);
        g_value_set_int(&id, i);
        gst_value_array_append_and_take_value(&list, &id);
    }
    gst_structure_id_take_value(s, ids_field, &list);
}

std::string describe_meta(std::int64_t frame, std::size_t index, const GstVideoRegionOfInterestMeta* meta) {
    gchar* text = g_strdup_printf("frame %" G_GINT64_FORMAT ": ROI meta %zu (%s at %d,%d size %dx%d)", frame, index + 1,
                                  g_quark_to_string(meta->roi_type), static_cast<gint>(meta->x),
                                  static_cast<gint>(meta->y), static_cast<gint>(meta->w), static_cast<gint>(meta->h));
    std::string result(text);
    g_free(text);
    return result;
}

}  // namespace tavrin_gst
