// The plugin's elements driven through GStreamer's check harness (GstHarness): what they write
// onto the buffers, how they reset, and the errors they post on the bus for bad input.
#include "gst_test_support.h"

#include "render_drawing.h"

#include <tavrin/sequence/tracker_config.h>

#include <gst/check/gstharness.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// Every frame is a 320 x 240 GRAY8 image, one byte per pixel, so a buffer of kWidth * kHeight
// bytes holds exactly one frame; attached() also multiplies the detection's fractional corners by
// these two numbers to get back to pixels.
constexpr int kWidth = 320, kHeight = 240;
// The harness's default caps. The 10/1 frame rate sets the numbers the tests rely on: two seconds
// is frame 21 after a seek, and a max-age-seconds of 0.1 lasts one frame.
const std::string kCaps = "video/x-raw,format=GRAY8,width=320,height=240,framerate=10/1";
// The directory of the data files that the config-file, location and expected-message strings are
// built from.
const std::string kData = TAVRIN_TEST_DATA;

// A box as a detector attaches it: the meta's whole-pixel rectangle and a "detection" structure.
struct Box {
    // The whole-pixel rectangle that becomes the meta's x, y, w and h. The default confidence of
    // 0.9 goes through the tracker's float and comes back as double{0.9f}.
    guint x, y, w, h;
    double confidence = 0.9;
};

// A meta as the tracker left it.
struct Seen {
    // The fields are filled from one ROI meta. `track` is set only when the meta has an
    // "object_id" parameter, so it stays nullopt for detections that no reported track claimed.
    // `meta_id` is the meta's own id and `type` is the name of its ROI type.
    guint x, y, w, h;
    int meta_id;
    std::optional<int> track;
    double confidence = 0;
    bool predicted = false;
    std::string type;
};

// A harness around one element, with a bus for its messages.
class Harness {
public:
    // The bus is attached before the element is wrapped, so messages posted while the harness
    // starts it (such as tavrindetections' warnings) already land on bus_. After the wrap the
    // caller's reference is dropped and the harness keeps the element alive.
    explicit Harness(GstElement* element, const std::string& caps = kCaps) : bus_(gst_bus_new()) {
        gst_element_set_bus(element, bus_);
        h_ = gst_harness_new_with_element(element, "sink", "src");
        gst_object_unref(element);
        gst_harness_set_src_caps_str(h_, caps.c_str());
    }
    // Tears down the harness, and with it the element, before the bus it posts to is released.
    ~Harness() {
        gst_harness_teardown(h_);
        gst_object_unref(bus_);
    }
    // Copying is deleted because two copies would tear down the same harness and unref the same
    // bus twice.
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    GstHarness* get() { return h_; }
    GstBus* bus() { return bus_; }
    // Pops the first waiting error, so each call consumes one message. It returns "" when no error
    // was posted, which is what the gap tests expect.
    std::string error() { return gst_test::pop_message(bus_, GST_MESSAGE_ERROR); }

    // Pushes a frame with these boxes; returns the buffer that comes out (empty on a flow error).
    std::vector<Seen> push(const std::vector<Box>& boxes, GstFlowReturn* flow = nullptr) {
        // Frame contents do not matter to tavrintrack, only the metas do. Each box becomes a
        // "person" ROI meta with a "detection" parameter holding its confidence and label_id 0.
        GstBuffer* buffer = gst_harness_create_buffer(h_, kWidth * kHeight);
        for (const Box& b : boxes) {
            GstVideoRegionOfInterestMeta* meta =
                gst_buffer_add_video_region_of_interest_meta(buffer, "person", b.x, b.y, b.w, b.h);
            gst_video_region_of_interest_meta_add_param(
                meta, gst_structure_new("detection", "confidence", G_TYPE_DOUBLE, b.confidence, "label_id", G_TYPE_INT,
                                        0, nullptr));
        }
        return push_buffer(buffer, flow);
    }

    std::vector<Seen> push_buffer(GstBuffer* buffer, GstFlowReturn* flow = nullptr) {
        // The harness takes the buffer. When the flow is not OK, nothing is pulled and
        // last_track_list_ keeps the previous buffer's value.
        const GstFlowReturn ret = gst_harness_push(h_, buffer);
        if (flow) *flow = ret;
        if (ret != GST_FLOW_OK) return {};
        GstBuffer* out = gst_harness_pull(h_);
        // Both the metas and the track list are read before the output buffer is released.
        std::vector<Seen> seen = read_metas(out);
        last_track_list_ = track_list(out);
        gst_buffer_unref(out);
        return seen;
    }

    // The ids that the last buffer's track list gave; nullopt when it had no list.
    const std::optional<std::vector<int>>& last_track_list() const { return last_track_list_; }

    void push_segment() {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_harness_push_event(h_, gst_event_new_segment(&segment));
    }

private:
    // Collects the ROI metas in the order the buffer holds them. The tests use that order: a
    // predicted meta comes after the buffer's own metas.
    static std::vector<Seen> read_metas(GstBuffer* buffer) {
        std::vector<Seen> seen;
        gpointer state = nullptr;
        while (GstMeta* meta =
                   gst_buffer_iterate_meta_filtered(buffer, &state, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE)) {
            auto* roi = reinterpret_cast<GstVideoRegionOfInterestMeta*>(meta);
            // Starts each meta as unmarked: no track, confidence 0, not predicted.
            Seen s{roi->x, roi->y, roi->w, roi->h, roi->id, std::nullopt, 0, false, g_quark_to_string(roi->roi_type)};
            // An "object_id" parameter is what tavrintrack adds to a meta it matched to a reported
            // track.
            if (GstStructure* mark = gst_video_region_of_interest_meta_get_param(roi, "object_id")) {
                int id = 0;
                gboolean predicted = FALSE;
                // Requires both the id and the confidence to be present. gst_structure_get_boolean
                // succeeds only when the field exists, so a "predicted" field set to false would
                // make the next check fail.
                EXPECT_TRUE(gst_structure_get(mark, "id", G_TYPE_INT, &id, "confidence", G_TYPE_DOUBLE, &s.confidence,
                                              nullptr));
                // Only the metas of predicted tracks carry the field.
                EXPECT_EQ(gst_structure_get_boolean(mark, "predicted", &predicted), predicted);
                s.track = id;
                s.predicted = predicted;
            }
            seen.push_back(s);
        }
        return seen;
    }

    // The ids come from the "ids" array of the "TavrinTracks" custom meta. nullopt (no meta) and
    // an empty list are different outcomes, and ListsTheTrackIdsOnlyWhenAsked checks both.
    static std::optional<std::vector<int>> track_list(GstBuffer* buffer) {
        GstCustomMeta* meta = gst_buffer_get_custom_meta(buffer, "TavrinTracks");
        if (meta == nullptr) return std::nullopt;
        std::vector<int> ids;
        const GValue* list = gst_structure_get_value(gst_custom_meta_get_structure(meta), "ids");
        for (guint i = 0; i < gst_value_array_get_size(list); ++i)
            ids.push_back(g_value_get_int(gst_value_array_get_value(list, i)));
        return ids;
    }

    // Owned here and released in the destructor.
    GstBus* bus_;
    GstHarness* h_;
    // Set by push_buffer from each successfully pulled buffer.
    std::optional<std::vector<int>> last_track_list_;
};

// Two people walking towards each other, at frame k (from 1).
Box walker_a(int k) { return {static_cast<guint>(10 + 3 * k), 20, 40, 80}; }
// Walker A starts at x = 13 and moves 3 pixels right per frame; walker B starts at x = 247 and
// moves 3 pixels left, on another row (y 100 against 20). By frame 7 they are at 31 and 229, so
// their boxes never overlap.
Box walker_b(int k) { return {static_cast<guint>(250 - 3 * k), 100, 40, 80}; }

// Looks a walker up by its x and skips predicted metas. It gives nullopt both when no meta is at x
// and when the meta there carries no track.
std::optional<int> track_at(const std::vector<Seen>& seen, guint x) {
    for (const Seen& s : seen)
        if (s.x == x && !s.predicted) return s.track;
    return std::nullopt;
}

// --- properties: one per setting of the table, on the element whose stage it is ---

// The property's default as the table's member type holds it.
template <typename T>
T property_default(GObject* object, const char* name) {
    // Reads the property into an empty GValue and picks the getter by the table's member type; any
    // type other than bool, int or float is read as a double.
    GValue value = G_VALUE_INIT;
    g_object_get_property(object, name, &value);
    T result{};
    if constexpr (std::is_same_v<T, bool>) result = g_value_get_boolean(&value);
    else if constexpr (std::is_same_v<T, int>) result = g_value_get_int(&value);
    else if constexpr (std::is_same_v<T, float>) result = g_value_get_float(&value);
    else result = g_value_get_double(&value);
    g_value_unset(&value);
    return result;
}

// Each setting of the tracker config table must be a property of exactly the element whose stage
// it belongs to, with the same default as a default-built TrackerConfig.
TEST(ElementProperties, AreTheTablesSettingsOfTheirStageWithItsDefaults) {
    GstElement* track = gst_test::make_element("tavrintrack");
    GstElement* detections = gst_test::make_element("tavrindetections");
    const tavrin::TrackerConfig defaults;
    for (const tavrin::ConfigField& field : tavrin::config_fields()) {
        std::string name = field.key;
        // Config keys use underscores and property names use hyphens, so max_age becomes max-age.
        for (char& c : name) c = c == '_' ? '-' : c;
        SCOPED_TRACE(name);
        // A field whose stage is neither Tracker nor Reading has no owner. The loop below then
        // checks that neither element has the property.
        GObject* owner = field.stage == tavrin::ConfigStage::Tracker   ? G_OBJECT(track)
                         : field.stage == tavrin::ConfigStage::Reading ? G_OBJECT(detections)
                                                                       : nullptr;
        for (GObject* element : {G_OBJECT(track), G_OBJECT(detections)}) {
            const bool has = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name.c_str()) != nullptr;
            EXPECT_EQ(has, element == owner) << G_OBJECT_TYPE_NAME(element);
        }
        if (owner == nullptr) continue;
        // field.member holds a pointer to a TrackerConfig member. The property is read as the type
        // of that member, so the comparison is exact.
        std::visit(
            [&](auto member) {
                using T = std::remove_cv_t<std::remove_reference_t<decltype(defaults.*member)>>;
                EXPECT_EQ(property_default<T>(owner, name.c_str()), defaults.*member);
            },
            field.member);
    }
    gst_object_unref(track);
    gst_object_unref(detections);
}

// --- tavrintrack ---

TEST(TavrinTrack, MarksEachMatchedMetaWithItsTrackId) {
    // track-list is on so that each frame's list of ids can be checked against the marked metas.
    Harness h(gst_test::make_element("tavrintrack", {{"track-list", "true"}}));
    std::optional<int> a, b;
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const std::vector<Seen> seen = h.push({walker_a(k), walker_b(k)});
        // tavrintrack marks the existing metas and adds none, so two boxes in means two metas out.
        ASSERT_EQ(seen.size(), 2u);  // no meta added or lost
        for (const Seen& s : seen) {
            ASSERT_TRUE(s.track.has_value());
            // A marked meta's own id is set to its track id.
            EXPECT_EQ(s.meta_id, *s.track);
            EXPECT_FALSE(s.predicted);
            EXPECT_EQ(s.confidence, double{0.9f});  // the track's, in the tracker's float
        }
        // The ids are taken on the first frame and must stay with the same walker on every later
        // frame.
        if (k == 1) {
            a = track_at(seen, walker_a(k).x);
            b = track_at(seen, walker_b(k).x);
            EXPECT_NE(a, b);
        }
        EXPECT_EQ(track_at(seen, walker_a(k).x), a);
        EXPECT_EQ(track_at(seen, walker_b(k).x), b);
        // The list holds the tracks in the tracker's order, newest first.
        EXPECT_EQ(h.last_track_list(), (std::vector<int>{*b, *a}));
    }
}

TEST(TavrinTrack, AddsAPredictedMetaForATrackReportedWithoutItsDetection) {
    // With max-prediction-frames set, a reported track that has no detection in a frame gets a
    // meta of its own, with the box it had last.
    Harness h(gst_test::make_element("tavrintrack", {{"max-prediction-frames", "5"}}));
    std::vector<Seen> seen;
    // Six matches: the hit streak, shortened by the missed frame, still counts as enough.
    for (int k = 1; k <= 6; ++k) seen = h.push({walker_a(k), walker_b(k)});
    // Walker B's track id, taken on its last matched frame.
    const std::optional<int> b = track_at(seen, walker_b(6).x);

    // Frame 7 has only walker A, so B's track is reported without a detection.
    seen = h.push({walker_a(7)});
    ASSERT_EQ(seen.size(), 2u);
    // The buffer's one meta comes first; the meta added for B's track comes after it.
    const Seen& predicted = seen[1];
    EXPECT_TRUE(predicted.predicted);
    EXPECT_EQ(predicted.track, b);
    EXPECT_EQ(predicted.meta_id, *b);
    EXPECT_EQ(predicted.type, "person");  // what its detections were called
    // The last box it had, its confidence decayed by one missed frame.
    EXPECT_EQ(predicted.x, walker_b(6).x);
    EXPECT_EQ(predicted.y, walker_b(6).y);
    EXPECT_EQ(predicted.w, walker_b(6).w);
    EXPECT_EQ(predicted.h, walker_b(6).h);
    // Computed in float, as the tracker does, then widened, so the exact comparison holds: 0.9f
    // times 0.95f.
    EXPECT_EQ(predicted.confidence, double{0.9f * (1.0f - 0.05f)});
}

// Walker A is tracked for four frames. Walker B first appears at frame 5 with a single match, so
// it is not yet reported and its meta is left as the detector made it.
TEST(TavrinTrack, DetectionsNoTrackReportsKeepNoIdAndNoMark) {
    // From the fourth frame on a track needs three matches in a row before it is reported.
    Harness h(gst_test::make_element("tavrintrack", {{"track-list", "true"}}));
    for (int k = 1; k <= 4; ++k) h.push({walker_a(k)});
    const std::vector<Seen> seen = h.push({walker_a(5), walker_b(5)});
    ASSERT_EQ(seen.size(), 2u);
    const Seen& newcomer = seen[1];
    EXPECT_FALSE(newcomer.track.has_value());
    // Unmarked metas keep the id that gst_buffer_add_video_region_of_interest_meta gave them,
    // which is 0 here.
    EXPECT_EQ(newcomer.meta_id, 0);
    ASSERT_TRUE(h.last_track_list().has_value());
    // Only walker A's track is in the list.
    EXPECT_EQ(h.last_track_list()->size(), 1u);
}

// The list is only there when asked for (track-list=true), then on every buffer: empty on a
// frame without tracks, the reported tracks' ids on the others.
TEST(TavrinTrack, ListsTheTrackIdsOnlyWhenAsked) {
    // Each setting gets a fresh element, so the first pushed frame is frame 1 in both runs.
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "track-list=true" : "by default");
        Harness h(gst_test::make_element("tavrintrack", asked ? gst_test::Properties{{"track-list", "true"}}
                                                              : gst_test::Properties{}));
        using List = std::optional<std::vector<int>>;
        // A frame with no boxes gives an empty list when the list was asked for, and no list when
        // it was not.
        h.push({});
        EXPECT_EQ(h.last_track_list(), asked ? List(std::vector<int>{}) : std::nullopt);
        // Reported from its fourth frame, the third match in a row.
        std::vector<Seen> seen;
        for (int k = 1; k <= 4; ++k) seen = h.push({walker_a(k)});
        const std::optional<int> a = track_at(seen, walker_a(4).x);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(h.last_track_list(), asked ? List(std::vector<int>{*a}) : std::nullopt);
    }
}

// `name` is the event sent between the two runs of frames. `resets` is whether the tracker should
// then start over and hand out ids from the beginning again.
struct ResetCase {
    const char* name;
    bool resets;
};

class TavrinTrackReset : public ::testing::TestWithParam<ResetCase> {};

// After a flush or a new stream the tracker starts afresh: the walker that had the second id
// is the first track of the new tracker. A segment alone continues the stream.
TEST_P(TavrinTrackReset, StartsAfreshOnAFlushOrANewStream) {
    Harness h(gst_test::make_element("tavrintrack"));
    std::vector<Seen> seen;
    // Walker A is created first and so holds the smaller id, which the expectation at the end
    // depends on.
    for (int k = 1; k <= 4; ++k) seen = h.push({walker_a(k), walker_b(k)});
    const std::optional<int> a = track_at(seen, walker_a(4).x), b = track_at(seen, walker_b(4).x);
    ASSERT_LT(a, b);

    const std::string event = GetParam().name;
    // A flush is flush-start followed by flush-stop, with the running time reset.
    if (event == "flush") {
        gst_harness_push_event(h.get(), gst_event_new_flush_start());
        gst_harness_push_event(h.get(), gst_event_new_flush_stop(TRUE));
    } else if (event == "stream-start") {
        // A new stream needs caps again before its segment, so both events are sent.
        gst_harness_push_event(h.get(), gst_event_new_stream_start("second"));
        gst_harness_push_event(h.get(), gst_event_new_caps(gst_caps_from_string(kCaps.c_str())));
    }
    // Every case ends with a segment. In the "segment" case this is the only event sent.
    h.push_segment();
    // Only walker B is shown. After a reset it becomes the new tracker's first track and gets the
    // id walker A had before; otherwise it keeps its own id.
    seen = h.push({walker_b(5)});
    EXPECT_EQ(track_at(seen, walker_b(5).x), GetParam().resets ? a : b);
}

// Parameter names may hold only letters, digits and underscores, so "stream-start" is turned into
// stream_start.
INSTANTIATE_TEST_SUITE_P(Events, TavrinTrackReset,
                         ::testing::Values(ResetCase{"flush", true}, ResetCase{"stream-start", true},
                                           ResetCase{"segment", false}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

TEST(TavrinTrack, PassesEndOfStreamOn) {
    Harness h(gst_test::make_element("tavrintrack"));
    h.push({walker_a(1)});
    // The harness must accept the EOS event.
    ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_eos()));
    bool eos = false;
    // Drains every event that reached the source side, not only the first one: stream-start, caps
    // and segment come out before EOS.
    while (GstEvent* event = gst_harness_try_pull_event(h.get())) {
        eos = eos || GST_EVENT_TYPE(event) == GST_EVENT_EOS;
        gst_event_unref(event);
    }
    EXPECT_TRUE(eos);
}

// `properties` go on the element and `framerate` into the caps. `empty_frames` is the number of
// buffers without metas between the two runs of walker A, and `same_track` is whether A keeps its
// id across them.
struct GapCase {
    const char* name;
    gst_test::Properties properties;
    const char* framerate;
    int empty_frames;
    bool same_track;
};

class TavrinTrackGap : public ::testing::TestWithParam<GapCase> {};

// A buffer without metas is a frame without detections: it counts on the tracker's clock, so a
// track missed for longer than max-age (in frames, or in seconds at the caps' frame rate) ends,
// and its walker comes back as a new track.
TEST_P(TavrinTrackGap, FramesWithoutDetectionsAgeTheTracks) {
    const GapCase& c = GetParam();
    Harness h(gst_test::make_element("tavrintrack", c.properties),
              "video/x-raw,format=GRAY8,width=320,height=240,framerate=" + std::string(c.framerate));
    std::vector<Seen> seen;
    // With min-hits 1, walker A is reported from the first frames on.
    for (int k = 1; k <= 3; ++k) seen = h.push({walker_a(k)});
    const std::optional<int> before = track_at(seen, walker_a(3).x);
    ASSERT_TRUE(before.has_value());
    // An empty buffer passes with flow OK and comes out without metas, because no detection means
    // no predicted meta either.
    for (int k = 0; k < c.empty_frames; ++k) {
        GstFlowReturn flow = GST_FLOW_ERROR;
        EXPECT_TRUE(h.push({}, &flow).empty());
        EXPECT_EQ(flow, GST_FLOW_OK);
    }
    // A new track is reported from its second match on.
    const int k = 4 + c.empty_frames;
    // The walker's frame count continues through the gap, so its position jumps by 3 pixels per
    // skipped frame plus one.
    h.push({walker_a(k)});
    const std::optional<int> after = track_at(h.push({walker_a(k + 1)}), walker_a(k + 1).x);
    ASSERT_TRUE(after.has_value());
    // The walker comes back with its old id only when the gap is within max-age.
    EXPECT_EQ(after == before, c.same_track);
    // A gap is not an error.
    EXPECT_EQ(h.error(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TavrinTrackGap,
    ::testing::Values(GapCase{"next_frame", {{"max-age", "1"}, {"min-hits", "1"}}, "10/1", 0, true},
                      GapCase{"two_empty_frames_past_max_age", {{"max-age", "1"}, {"min-hits", "1"}}, "10/1", 2, false},
                      GapCase{"two_empty_frames_within_max_age", {{"max-age", "2"}, {"min-hits", "1"}}, "10/1", 2, true},
                      GapCase{"seconds_at_10_fps_are_one_frame", {{"max-age-seconds", "0.1"}, {"min-hits", "1"}}, "10/1",
                              2, false},
                      GapCase{"seconds_at_30_fps_are_three_frames", {{"max-age-seconds", "0.1"}, {"min-hits", "1"}},
                              "30/1", 2, true},
                      GapCase{"no_frame_rate_counts_frames", {{"max-age", "1"}, {"min-hits", "1"}}, "0/1", 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- bad input: an error on the bus, never a crash ---

using MetaWriter = void (*)(GstBuffer*);

// Passing a null `detection` leaves the meta with no "detection" parameter at all.
void add_meta(GstBuffer* buffer, guint x, guint y, guint w, guint h, GstStructure* detection) {
    GstVideoRegionOfInterestMeta* meta = gst_buffer_add_video_region_of_interest_meta(buffer, "person", x, y, w, h);
    if (detection) gst_video_region_of_interest_meta_add_param(meta, detection);
}

// A "detection" parameter as a detector writes it: the confidence and label_id 0.
GstStructure* scored(double confidence) {
    return gst_structure_new("detection", "confidence", G_TYPE_DOUBLE, confidence, "label_id", G_TYPE_INT, 0, nullptr);
}

GstStructure* with_corners(double x_min, double y_min, double x_max, double y_max) {
    GstStructure* s = scored(0.9);
    gst_structure_set(s, "x_min", G_TYPE_DOUBLE, x_min, "y_min", G_TYPE_DOUBLE, y_min, "x_max", G_TYPE_DOUBLE, x_max,
                      "y_max", G_TYPE_DOUBLE, y_max, nullptr);
    return s;
}

// `write` adds the bad meta after a good one. `message` only has to appear somewhere inside the
// bus error's text.
struct StreamErrorCase {
    const char* name;
    gst_test::Properties properties;
    const char* caps;
    MetaWriter write;
    const char* message;
};

class TavrinTrackStreamError : public ::testing::TestWithParam<StreamErrorCase> {};

TEST_P(TavrinTrackStreamError, StopsTheStreamWithAnErrorOnTheBus) {
    const StreamErrorCase& c = GetParam();
    Harness h(gst_test::make_element("tavrintrack", c.properties), c.caps);
    GstBuffer* buffer = gst_harness_create_buffer(h.get(), kWidth * kHeight);
    // With a good meta first, the bad one is always "ROI meta 2" in the message.
    add_meta(buffer, 10, 10, 20, 20, scored(0.9));  // a good box first: the message names the second
    c.write(buffer);
    GstFlowReturn flow = GST_FLOW_OK;
    h.push_buffer(buffer, &flow);
    // Bad input stops the stream, and the buffer does not come out.
    EXPECT_NE(flow, GST_FLOW_OK);
    EXPECT_NE(h.error().find(c.message), std::string::npos) << "expected: " << c.message;
}

// A frame rate of 0/1 means the video has none, so a max-age given in seconds cannot be turned
// into frames.
const char* const kNoFrameRate = "video/x-raw,format=GRAY8,width=320,height=240,framerate=0/1";

INSTANTIATE_TEST_SUITE_P(
    Cases, TavrinTrackStreamError,
    ::testing::Values(
        StreamErrorCase{"negative_rectangle", {}, kCaps.c_str(),
                        [](GstBuffer* b) { add_meta(b, static_cast<guint>(-5), 10, 20, 20, scored(0.9)); },
                        "frame 1: ROI meta 2 (person at -5,10 size 20x20) has a negative box"},
        StreamErrorCase{"empty_rectangle", {}, kCaps.c_str(), [](GstBuffer* b) { add_meta(b, 5, 10, 0, 20, scored(0.9)); },
                        "frame 1: ROI meta 2 (person at 5,10 size 0x20) has an empty box"},
        StreamErrorCase{"corners_reversed", {}, kCaps.c_str(),
                        [](GstBuffer* b) { add_meta(b, 5, 10, 20, 20, with_corners(0.5, 0.1, 0.4, 0.2)); },
                        "ROI meta 2 (person at 5,10 size 20x20) has a negative box"},
        StreamErrorCase{"corner_not_finite", {}, kCaps.c_str(),
                        [](GstBuffer* b) {
                            // An infinite x_max in the corners is refused even though the
                            // whole-pixel rectangle is fine.
                            add_meta(b, 5, 10, 20, 20,
                                     with_corners(0.1, 0.1, std::numeric_limits<double>::infinity(), 0.2));
                        },
                        "ROI meta 2 (person at 5,10 size 20x20) has a box whose corners are not finite numbers"},
        StreamErrorCase{"no_detection_structure", {}, kCaps.c_str(),
                        [](GstBuffer* b) { add_meta(b, 5, 10, 20, 20, nullptr); },
                        "ROI meta 2 (person at 5,10 size 20x20) has no \"detection\" parameters with a confidence"},
        StreamErrorCase{"confidence_not_finite", {}, kCaps.c_str(),
                        [](GstBuffer* b) { add_meta(b, 5, 10, 20, 20, scored(std::nan(""))); },
                        "has a confidence that is not a finite number"},
        StreamErrorCase{"seconds_property_without_frame_rate", {{"max-age-seconds", "2"}}, kNoFrameRate,
                        [](GstBuffer*) {}, "max-age-seconds is set in seconds, but the video has no frame rate"},
        StreamErrorCase{"seconds_in_config_file_without_frame_rate",
                        {{"config-file", kData + "/gst_config_max_age_seconds.toml"}}, kNoFrameRate, [](GstBuffer*) {},
                        "max-age-seconds is set in seconds, but the video has no frame rate"}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is a std::string because some expected messages are built from kData.
struct SettingsErrorCase {
    const char* name;
    const char* factory;
    gst_test::Properties properties;
    std::string message;
};

class BadSettings : public ::testing::TestWithParam<SettingsErrorCase> {};

// Settings are checked when the element starts: it does not start, and says why.
TEST_P(BadSettings, AreAnErrorOnTheBusWhenTheElementStarts) {
    const SettingsErrorCase& c = GetParam();
    // The element is used on its own, without a harness, so that nothing but the state change
    // starts it.
    GstElement* element = gst_test::make_element(c.factory, c.properties);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(element, bus);
    // Settings are checked when the element goes to PAUSED, and the change fails.
    EXPECT_EQ(gst_element_set_state(element, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    const std::string error = gst_test::pop_message(bus, GST_MESSAGE_ERROR);
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
    // The element is set back to NULL before the last reference to it is dropped.
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
    gst_object_unref(bus);
}

// Messages from a config file carry the file name and line number. max-bad-lines takes -1 for no
// limit, so -2 is refused. The trail case shows that tavrinoverlay also checks its settings when
// it starts.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettings,
    ::testing::Values(
        SettingsErrorCase{"frames_below_one", "tavrintrack", {{"max-age", "0"}}, "max-age must be 1 or more"},
        SettingsErrorCase{"overlap_above_one", "tavrintrack", {{"iou-threshold", "1.5"}},
                          "iou-threshold must be between 0 and 1"},
        SettingsErrorCase{"out_of_range_in_config_file", "tavrintrack",
                          {{"config-file", kData + "/gst_config_min_hits_0.toml"}},
                          kData + "/gst_config_min_hits_0.toml:1: min_hits must be 1 or more"},
        SettingsErrorCase{"seconds_past_an_hour", "tavrintrack", {{"max-age-seconds", "5000"}},
                          "max-age-seconds must be between 0 and 3600"},
        SettingsErrorCase{"missing_config_file", "tavrintrack", {{"config-file", "/nonexistent/tracker.toml"}},
                          "/nonexistent/tracker.toml: cannot read"},
        SettingsErrorCase{"unknown_key_in_config_file", "tavrintrack",
                          {{"config-file", kData + "/gst_config_unknown_key.toml"}},
                          kData + "/gst_config_unknown_key.toml:2: unknown setting 'max_agee'"},
        SettingsErrorCase{"no_detection_file", "tavrindetections", {}, "No detection file: set the location property"},
        SettingsErrorCase{"missing_detection_file", "tavrindetections", {{"location", "/nonexistent/det.txt"}},
                          "/nonexistent/det.txt: cannot read"},
        SettingsErrorCase{"too_many_bad_lines", "tavrindetections",
                          {{"location", kData + "/gst_detections_two_bad_lines.txt"}, {"max-bad-lines", "1"}},
                          kData + "/gst_detections_two_bad_lines.txt:5: more than 1 bad lines"},
        SettingsErrorCase{"no_detections", "tavrindetections", {{"location", kData + "/mot_empty.txt"}},
                          kData + "/mot_empty.txt: no detections"},
        SettingsErrorCase{"bad_line_limit", "tavrindetections", {{"location", kData + "/mot_empty.txt"}, {"max-bad-lines", "-2"}},
                          "max-bad-lines must be -1 or more (-1: no limit)"},
        SettingsErrorCase{"negative_trail", "tavrinoverlay", {{"trail", "-1"}},
                          "trail must be between 0 and 100000 frames, not -1"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- tavrindetections ---

struct Attached {
    // `seen` is the meta's whole-pixel rectangle. x1 to y2 are the detection's corners converted
    // back to pixels, and `label` is its label_id.
    Seen seen;
    float x1, y1, x2, y2;
    double confidence;
    int label;
};

// Pushes one buffer through and reads the "detection" parameter of each ROI meta on the result, in
// buffer order.
std::vector<Attached> attached(GstHarness* h, GstBuffer* buffer) {
    GstBuffer* out = nullptr;
    EXPECT_EQ(gst_harness_push(h, buffer), GST_FLOW_OK);
    out = gst_harness_pull(h);
    std::vector<Attached> result;
    gpointer state = nullptr;
    while (GstMeta* meta = gst_buffer_iterate_meta_filtered(out, &state, GST_VIDEO_REGION_OF_INTEREST_META_API_TYPE)) {
        auto* roi = reinterpret_cast<GstVideoRegionOfInterestMeta*>(meta);
        const GstStructure* d = gst_video_region_of_interest_meta_get_param(roi, "detection");
        Attached a{{roi->x, roi->y, roi->w, roi->h, roi->id, std::nullopt, 0, false, g_quark_to_string(roi->roi_type)},
                   0, 0, 0, 0, 0, -1};
        double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
        // Every detection must carry all four corners, a confidence and a label_id.
        EXPECT_TRUE(gst_structure_get(d, "x_min", G_TYPE_DOUBLE, &x_min, "y_min", G_TYPE_DOUBLE, &y_min, "x_max",
                                      G_TYPE_DOUBLE, &x_max, "y_max", G_TYPE_DOUBLE, &y_max, "confidence", G_TYPE_DOUBLE,
                                      &a.confidence, "label_id", G_TYPE_INT, &a.label, nullptr));
        // The corners are stored as fractions of the frame, so multiplying by 320 or 240 gives
        // back the pixel value.
        a.x1 = static_cast<float>(x_min * kWidth);
        a.y1 = static_cast<float>(y_min * kHeight);
        a.x2 = static_cast<float>(x_max * kWidth);
        a.y2 = static_cast<float>(y_max * kHeight);
        result.push_back(a);
    }
    gst_buffer_unref(out);
    return result;
}

// tavrindetections uses the presentation time only after a seek. Before that, buffers take file
// frames by count, whatever their PTS.
GstBuffer* frame_at(GstHarness* h, GstClockTime pts) {
    GstBuffer* buffer = gst_harness_create_buffer(h, kWidth * kHeight);
    GST_BUFFER_PTS(buffer) = pts;
    return buffer;
}

TEST(TavrinDetections, AttachesFrameKOfTheFileToTheKthBuffer) {
    Harness h(gst_test::make_element("tavrindetections", {{"location", kData + "/gst_detections_gap_edge_seek.txt"}}));
    // The first buffer gets frame 1 of the file.
    const std::vector<Attached> first = attached(h.get(), frame_at(h.get(), 0));
    ASSERT_EQ(first.size(), 2u);
    // The exact corners, whatever the rectangle (rounded, clipped to the frame) makes of them.
    EXPECT_EQ(first[0].x1, -12.5f);
    EXPECT_EQ(first[0].y1, 40.25f);
    EXPECT_EQ(first[0].x2, -12.5f + 60.5f);
    EXPECT_EQ(first[0].y2, 40.25f + 120.75f);
    // The rectangle is clipped and rounded. x1 of -12.5 becomes 0 and x2 of 48 gives w = 48. y1 of
    // 40.25 rounds to 40 and y2 of 161 gives h = 121.
    EXPECT_EQ(first[0].seen.x, 0u);
    EXPECT_EQ(first[0].seen.w, 48u);
    EXPECT_EQ(first[0].seen.y, 40u);
    EXPECT_EQ(first[0].seen.h, 121u);
    // The confidence is held in float, so it reads back as double{0.93f}.
    EXPECT_EQ(first[0].confidence, double{0.93f});
    EXPECT_EQ(first[0].label, 0);  // class -1: the default class
    EXPECT_EQ(first[0].seen.type, "person");
    EXPECT_EQ(first[1].x1, 100.125f);
    EXPECT_EQ(first[1].label, 2);
    EXPECT_EQ(first[1].seen.type, "car");

    EXPECT_TRUE(attached(h.get(), frame_at(h.get(), GST_SECOND / 10)).empty());  // frame 2: none in the file
    // The third buffer, at 0.2 s, gets frame 3 of the file.
    const std::vector<Attached> third = attached(h.get(), frame_at(h.get(), 2 * GST_SECOND / 10));
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].x1, 150.5f);
}

TEST(TavrinDetections, AfterASeekTakesTheFrameAtTheBuffersPosition) {
    Harness h(gst_test::make_element("tavrindetections", {{"location", kData + "/gst_detections_gap_edge_seek.txt"}}));
    // One buffer goes through before the seek, so the frame count is no longer at its start.
    attached(h.get(), frame_at(h.get(), 0));
    gst_harness_push_event(h.get(), gst_event_new_flush_start());
    gst_harness_push_event(h.get(), gst_event_new_flush_stop(TRUE));
    h.push_segment();
    // Two seconds in at 10 frames per second: frame 21.
    const std::vector<Attached> sought = attached(h.get(), frame_at(h.get(), 2 * GST_SECOND));
    // Frame 21 of the file holds a single detection.
    ASSERT_EQ(sought.size(), 1u);
    EXPECT_EQ(sought[0].x1, 5.0f);
    // The frames after it follow on by count.
    EXPECT_TRUE(attached(h.get(), frame_at(h.get(), 0)).empty());

    // A new stream starts at frame 1 again.
    gst_harness_push_event(h.get(), gst_event_new_stream_start("second"));
    // Caps follow the new stream-start, before the segment.
    gst_harness_push_event(h.get(), gst_event_new_caps(gst_caps_from_string(kCaps.c_str())));
    h.push_segment();
    // Even at 5 s, the first buffer of the new stream takes frame 1, which has two detections.
    EXPECT_EQ(attached(h.get(), frame_at(h.get(), 5 * GST_SECOND)).size(), 2u);
}

// The bad lines are reported as warnings when the element starts, before any buffer is pushed.
// Each warning gives the file, the line number, the line's text and the reason it was skipped.
TEST(TavrinDetections, SaysEachSkippedLineAsAWarning) {
    Harness h(gst_test::make_element("tavrindetections", {{"location", kData + "/gst_detections_two_bad_lines.txt"}}));
    const std::string file = kData + "/gst_detections_two_bad_lines.txt";
    EXPECT_EQ(gst_test::pop_message(h.bus(), GST_MESSAGE_WARNING),
              file + ":3: Error parsing line: 2,-1,10,20,thirty,40,0.9,0 - field 5 (width) is not a finite number");
    EXPECT_EQ(gst_test::pop_message(h.bus(), GST_MESSAGE_WARNING),
              file + ":5: Error parsing line: 3,-1,10,20,30 - expected at least 7 fields, found 5");
    // Both buffers have PTS 0 and take frames 1 and 2 by count; each of those frames has one
    // detection left after the skipped lines.
    EXPECT_EQ(attached(h.get(), frame_at(h.get(), 0)).size(), 1u);
    EXPECT_EQ(attached(h.get(), frame_at(h.get(), 0)).size(), 1u);  // line 2 has no class: the default
}

// --- tavrinoverlay ---

struct OverlayCase {
    // `channels` is the number of bytes per pixel: 3 for BGR and 4 for BGRx.
    const char* format;
    int channels;
};

class TavrinOverlay : public ::testing::TestWithParam<OverlayCase> {
protected:
    std::string caps() const {
        return std::string("video/x-raw,format=") + GetParam().format + ",width=320,height=240,framerate=10/1";
    }
    // A grey frame with one tracked meta at `x` (id 7) and one detection no track reported.
    GstBuffer* frame(GstHarness* h, guint x) const {
        // The frame is sized for the format and filled with grey 90, the same background as the
        // expected image.
        GstBuffer* buffer = gst_harness_create_buffer(h, kWidth * kHeight * GetParam().channels);
        gst_buffer_memset(buffer, 0, 90, kWidth * kHeight * GetParam().channels);
        GstVideoRegionOfInterestMeta* tracked =
            gst_buffer_add_video_region_of_interest_meta(buffer, "person", x, 50, 40, 90);
        // The tracked meta carries two parameters: the detection's confidence of 0.8 and the
        // track's of 0.75. The expected drawing uses 0.75, the track's.
        gst_video_region_of_interest_meta_add_param(tracked, scored(0.8));
        gst_video_region_of_interest_meta_add_param(
            tracked, gst_structure_new("object_id", "id", G_TYPE_INT, 7, "confidence", G_TYPE_DOUBLE, 0.75,
                                       "predicted", G_TYPE_BOOLEAN, FALSE, nullptr));
        // A meta without "object_id": expected() draws nothing for it, so the overlay must leave
        // it out.
        add_meta(buffer, 200, 60, 30, 30, scored(0.7));
        return buffer;
    }
    // What tavrin render draws for the same track over the same frame.
    cv::Mat expected(int frame, guint x, render::TrailHistory& history) const {
        // An image of the same size, grey and channel count as the pushed frame.
        cv::Mat image(kHeight, kWidth, GetParam().channels == 3 ? CV_8UC3 : CV_8UC4, cv::Scalar::all(90));
        // The box of the tracked meta: x to x + 40 and 50 to 140 (50 + 90), with track id 7.
        const std::vector<render::TrackBox> tracks = {{double(x), 50, double(x + 40), 140, 7, 0.75, 0}};
        // The frame is added to the history before drawing, as the overlay must do, so the trail
        // includes the current box.
        history.add_frame(frame, tracks);
        render::draw_frame(image, frame, frame, tracks, history, 1.0);
        return image;
    }
    // Compares the output byte for byte with the image. A BGR row of 320 * 3 = 960 bytes is a
    // multiple of 4, so GStreamer's rows are as long as cv::Mat's and the two layouts line up. A
    // size mismatch also counts as different.
    static bool same_pixels(GstHarness* h, GstBuffer* in, const cv::Mat& want) {
        EXPECT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
        GstBuffer* out = gst_harness_pull(h);
        GstMapInfo map;
        gst_buffer_map(out, &map, GST_MAP_READ);
        const bool same = map.size == want.total() * want.elemSize() &&
                          std::equal(map.data, map.data + map.size, want.data);
        gst_buffer_unmap(out, &map);
        gst_buffer_unref(out);
        return same;
    }
};

// The second frame is drawn with the same history, so it must show the trail left by the first.
TEST_P(TavrinOverlay, DrawsTheTrackedMetasAsTavrinRenderDraws) {
    Harness h(gst_test::make_element("tavrinoverlay"), caps());
    render::TrailHistory history(30);
    EXPECT_TRUE(same_pixels(h.get(), frame(h.get(), 20), expected(1, 20, history)));
    EXPECT_TRUE(same_pixels(h.get(), frame(h.get(), 30), expected(2, 30, history)));  // with its trail
}

// After the flush the overlay's output must match a history that holds only the new frame, drawn
// as frame 1 with no trail from x = 20.
TEST_P(TavrinOverlay, ForgetsTheTrailsOnAFlush) {
    Harness h(gst_test::make_element("tavrinoverlay"), caps());
    render::TrailHistory history(30);
    same_pixels(h.get(), frame(h.get(), 20), expected(1, 20, history));
    gst_harness_push_event(h.get(), gst_event_new_flush_start());
    gst_harness_push_event(h.get(), gst_event_new_flush_stop(TRUE));
    h.push_segment();
    render::TrailHistory fresh(30);
    EXPECT_TRUE(same_pixels(h.get(), frame(h.get(), 30), expected(1, 30, fresh)));
}

// Runs every overlay test in both formats that it accepts here.
INSTANTIATE_TEST_SUITE_P(Formats, TavrinOverlay, ::testing::Values(OverlayCase{"BGR", 3}, OverlayCase{"BGRx", 4}),
                         [](const auto& info) { return std::string(info.param.format); });

}  // namespace
