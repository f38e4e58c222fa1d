#ifndef TAVRIN_APPS_TAVRIN_RENDER_DRAWING_H
#define TAVRIN_APPS_TAVRIN_RENDER_DRAWING_H

// What `tavrin render` draws over each video frame: boxes in a colour fixed per track,
// labels, fading trails and a small header. Coordinates are those of the source video;
// drawing takes the output scale and draws on the shrunk frame itself, so lines and text
// stay sharp.

#include <opencv2/core.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace render {

// One reported track in one frame. A negative class means the results carry none.
struct TrackBox {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::int64_t id = 0;
    double conf = 0;
    int cls = -1;
};

// Colour (blue, green, red) of a track id: hues a golden-ratio turn apart, so ids close
// together, which live at the same time, never look alike. Bright and saturated, it reads
// on dark ground and, with the dark outline the box gets, on light ground too.
cv::Scalar track_color(std::int64_t id);

// Label of a box: the id, the class name when the results carry a class, the confidence.
std::string track_label(const TrackBox& track);

// Bottom centres of the tracks of the last `length` frames, the ground points a trail joins.
class TrailHistory {
public:
    struct Point {
        int frame;
        cv::Point2d at;
    };

    // Each side of a point that smoothed() averages over: box bottoms jump by a few pixels
    // from frame to frame as the detector's boxes change height; two frames either way takes
    // out that zig-zag without cutting the corners of a real turn.
    static constexpr int kSmoothingReach = 2;

    explicit TrailHistory(int length) : length_(length) {}

    // Adds the ground points of `frame` (frames come in increasing order) and forgets those
    // that are `length` frames old or more, and the tracks left without any.
    void add_frame(int frame, const std::vector<TrackBox>& tracks);

    int length() const { return length_; }
    const std::map<std::int64_t, std::deque<Point>>& trails() const { return trails_; }

    // A trail's points, each moved to the mean of the points up to kSmoothingReach either side
    // of it (as many on each side, so the newest point, with none after it, stays where it is
    // and the trail still ends at its box).
    static std::vector<Point> smoothed(const std::deque<Point>& trail);

private:
    int length_;
    std::map<std::int64_t, std::deque<Point>> trails_;
};

// The strips draw_frame puts the tracks' labels on, one per track in order (empty for a track
// whose box is not finite), in pixels of `img` (the source frame resized by `scale`).
std::vector<cv::Rect> label_strips(const cv::Mat& img, int frame, int last_frame,
                                   const std::vector<TrackBox>& tracks, double scale);

// Draws one frame's tracks over `img` (the source frame resized by `scale`):
// - the trails as of `frame`, through their smoothed points, each step fading with its age, so
//   the newest step is solid and the one `length` frames back has all but vanished;
// - each box in its track colour over a dark outline; boxes whose coordinates are not
//   finite are left out;
// - each label on a strip of the track colour, after all boxes so that no box hides a label:
//   above its box where there is room, else inside its top, below it, or further up or down,
//   whichever spot first covers neither an earlier label nor the header; always inside the
//   frame;
// - the frame number (of `last_frame`) and the track count on a darkened strip at the top left.
// Labels and header are sized with `scale`, down to a size that can still be read.
void draw_frame(cv::Mat& img, int frame, int last_frame, const std::vector<TrackBox>& tracks,
                const TrailHistory& history, double scale);

}  // namespace render

#endif
