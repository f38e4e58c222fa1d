#ifndef TAVRIN_GST_ROI_META_H
#define TAVRIN_GST_ROI_META_H

// Boxes on video buffers the way open analytics elements carry them: one
// GstVideoRegionOfInterestMeta per box, with
// - a parameter structure "detection": confidence (double), label_id (int) and, optionally, the
//   exact box as x_min, y_min, x_max, y_max (doubles relative to the frame's width and height,
//   not clipped to it); without them the meta's whole-pixel rectangle is the box;
// - once tracked, a parameter structure "object_id": id (int, the track id), confidence
//   (double, the track's) and, on a track reported without a detection this frame,
//   predicted=true;
//   the meta's own id field holds the track id too, and 0 on a detection that no track reports;
// - once tracked with tavrintrack's track-list=true, the buffer lists its tracks' ids in a
//   custom meta (add_track_list).

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_gst {

// A box in the frame's pixel coordinates, with its detector's score and class.
struct Detection {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float score = 0;
    int label = 0;
};

// What a tracker wrote on a meta.
struct TrackMark {
    std::int64_t id = 0;
    float confidence = 0;
    bool predicted = false;
};

// Reads a meta's detection in a frame of width x height; on bad input (no confidence, a box
// that is empty, negative or not finite) returns what is wrong and leaves `out` unspecified.
// A label_id that is missing or negative is class 0, as tavrin track's default class.
std::string read_detection(const GstVideoRegionOfInterestMeta* meta, int width, int height, Detection& out);

// The mark of a tracker, when the meta has one.
std::optional<TrackMark> read_track_mark(const GstVideoRegionOfInterestMeta* meta);

// Adds a meta for the detection: the rectangle is the box rounded to whole pixels and clipped
// to the frame, the "detection" structure holds the exact box.
GstVideoRegionOfInterestMeta* add_detection_meta(GstBuffer* buffer, GQuark roi_type, const Detection& detection,
                                                 int width, int height);

// Moves the meta's box (its rectangle and the exact corners) to the box of `detection`.
void set_box(GstVideoRegionOfInterestMeta* meta, const Detection& detection, int width, int height);

// Marks the meta as a track's (replacing an earlier mark).
void mark_track(GstVideoRegionOfInterestMeta* meta, const TrackMark& mark);

// The ids of a buffer's tracks as one GstCustomMeta "TavrinTracks" (a structure "tavrin-tracks"
// with an int array "ids"): bindings that cannot walk a buffer's metas, PyGObject among them,
// read it and look each track's ROI meta up by its id
// (GstVideo.buffer_get_video_region_of_interest_meta_id).
void add_track_list(GstBuffer* buffer, const std::vector<int>& ids);
constexpr const char* kTrackListMeta = "TavrinTracks";
// Registers the custom meta (once; add_track_list does it too): a reader may ask for it first.
void register_track_list_meta();

// "frame 12: ROI meta 3 (person 10,20 30x40)": where a message about a meta points.
std::string describe_meta(std::int64_t frame, std::size_t index, const GstVideoRegionOfInterestMeta* meta);

}  // namespace tavrin_gst

#endif
