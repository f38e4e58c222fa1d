/*
 * Draws one frame's tracks onto an image already resized by the output scale, layer by layer:
 * trails first, then boxes, then label strips, then the header, so each later layer sits on top of
 * the earlier ones. Source coordinates are multiplied by the scale and clamped before any OpenCV
 * call. TrailHistory keeps each id's ground points, which add_frame trims to the trail length and
 * smoothed averages, and draw_trails fades each step by its age. label_strips places labels one at
 * a time, away from the header and the labels placed before them, and draw_frame pairs its strips
 * with the tracks by index.
 */
#include "render_drawing.h"

#include "class_names.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace render {

namespace {

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr int kTextThickness = 1;
constexpr int kBoxThickness = 2;
// Drawn first and 2 pixels thicker, the outline shows as 1 pixel of black on each side of the
// coloured box line.
constexpr int kOutlineThickness = kBoxThickness + 2;
constexpr int kTrailThickness = 2;
const cv::Scalar kOutline(0, 0, 0);
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);

bool is_finite(const TrackBox& t) {
    return std::isfinite(t.x1) && std::isfinite(t.y1) && std::isfinite(t.x2) && std::isfinite(t.y2);
}

// Coordinates far outside the image make OpenCV walk every pixel row up to them; pulled in
// to a margin wider than any label, what is visible stays the same.
int to_pixel(double v, double scale, int size) {
    constexpr double kMargin = 1024;
    // For example, v = 5000 at scale 0.5 on a 1280-wide frame gives 2500, which is clamped to 1280
    // + 1024 = 2304.
    return static_cast<int>(std::lround(std::clamp(v * scale, -kMargin, size + kMargin)));
}

cv::Point to_pixel(const cv::Point2d& p, double scale, const cv::Mat& img) {
    return {to_pixel(p.x, scale, img.cols), to_pixel(p.y, scale, img.rows)};
}

// Black text on light colours, white on dark ones (ITU-R BT.601 luma).
cv::Scalar text_color_on(const cv::Scalar& bgr) {
    // For example, yellow (0, 255, 255) gives about 226, so its label text is black.
    const double luma = 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
    return luma > 140 ? kBlack : kWhite;
}

// Mixes `color` into the pixels a line would cover, with weight alpha; only the line's own
// bounding box is touched, which keeps many short trail steps cheap.
void blend_line(cv::Mat& img, cv::Point a, cv::Point b, const cv::Scalar& color, double alpha) {
    const int pad = kTrailThickness + 1;
    // The padded line box is intersected with the image; a line lying wholly outside it gives an
    // empty area and draws nothing.
    const cv::Rect area =
        cv::Rect(cv::Point(std::min(a.x, b.x) - pad, std::min(a.y, b.y) - pad),
                 cv::Point(std::max(a.x, b.x) + pad + 1, std::max(a.y, b.y) + pad + 1)) &
        cv::Rect(0, 0, img.cols, img.rows);
    if (area.empty()) return;
    cv::Mat under = img(area);
    // The line goes onto a copy, and addWeighted writes the mix back into `under`, which is a view
    // of img, so img changes in place.
    cv::Mat layer = under.clone();
    // The end points are moved into the area's own coordinates, because `layer` starts at the
    // area's top left.
    cv::line(layer, a - area.tl(), b - area.tl(), color, kTrailThickness, cv::LINE_AA);
    cv::addWeighted(layer, alpha, under, 1.0 - alpha, 0.0, under);
}

void draw_trails(cv::Mat& img, const TrailHistory& history, int frame, double scale) {
    const double length = history.length();
    for (const auto& [id, trail] : history.trails()) {
        const cv::Scalar color = track_color(id);
        const std::vector<TrailHistory::Point> points = TrailHistory::smoothed(trail);
        for (std::size_t i = 1; i < points.size(); ++i) {
            // A step takes the age of its newer end: age 0 is drawn at alpha 1, and age length - 1
            // at alpha 1/length.
            const double age = frame - points[i].frame;
            // With a trail length of 0, every step is skipped here, before any division by the
            // length.
            if (age < 0 || age >= length) continue;
            blend_line(img, to_pixel(points[i - 1].at, scale, img), to_pixel(points[i].at, scale, img), color,
                       1.0 - age / length);
        }
    }
}

// Text size for the output scale: the full-size 0.5 shrinks with the frame, but not below
// 0.35, under which the Hershey digits blur into each other.
struct TextStyle {
    double font_scale;
    int pad;
};

TextStyle text_style(double scale) {
    // For example, scale 0.5 gives 0.25, raised to 0.35 with a pad of 2; scale 1 gives 0.5 with a
    // pad of 3.
    const double font_scale = std::max(0.5 * scale, 0.35);
    return {font_scale, std::max(1, static_cast<int>(std::lround(6 * font_scale)))};
}

// The strip a text of this style sits on.
cv::Size strip_size(const std::string& text, const TextStyle& style, int* text_height = nullptr) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kFont, style.font_scale, kTextThickness, &baseline);
    if (text_height != nullptr) *text_height = size.height;
    // The height includes the baseline, so descenders stay on the strip; the pad is added on every
    // side.
    return {size.width + 2 * style.pad, size.height + baseline + 2 * style.pad};
}

void put_text_on_strip(cv::Mat& img, const std::string& text, const cv::Rect& strip, const TextStyle& style,
                       const cv::Scalar& color) {
    int text_height = 0;
    // Called only to get the text height; the returned size is not needed.
    strip_size(text, style, &text_height);
    // putText places text by its baseline-left corner, so y is the strip top plus the pad plus the
    // text height.
    cv::putText(img, text, cv::Point(strip.x + style.pad, strip.y + style.pad + text_height), kFont,
                style.font_scale, color, kTextThickness, cv::LINE_AA);
}

struct PixelBox {
    cv::Point tl, br;
};

PixelBox to_pixels(const TrackBox& t, double scale, const cv::Mat& img) {
    return {{to_pixel(t.x1, scale, img.cols), to_pixel(t.y1, scale, img.rows)},
            {to_pixel(t.x2, scale, img.cols), to_pixel(t.y2, scale, img.rows)}};
}

void draw_box(cv::Mat& img, const TrackBox& track, double scale) {
    const PixelBox box = to_pixels(track, scale, img);
    cv::rectangle(img, box.tl, box.br, kOutline, kOutlineThickness, cv::LINE_8);
    cv::rectangle(img, box.tl, box.br, track_color(track.id), kBoxThickness, cv::LINE_8);
}

// Areas are summed over every taken rect, so a spot touching two strips counts both.
int overlap(const cv::Rect& a, const std::vector<cv::Rect>& taken) {
    int area = 0;
    for (const cv::Rect& t : taken) area += (a & t).area();
    return area;
}

// Where a label strip of `size` goes for `box`: the first spot inside the frame that covers
// nothing in `taken`, trying above the box, inside its top, below it, then further up and
// further down a strip at a time; when every spot covers something, the one covering least.
cv::Rect place_label(const cv::Size& size, const PixelBox& box, const cv::Mat& img,
                     const std::vector<cv::Rect>& taken) {
    // min and max allow x1 > x2 or y1 > y2, and the half-thickness offsets line the strip up with
    // the outer edge of the drawn outline.
    const int left = std::min(box.tl.x, box.br.x) - kBoxThickness / 2;
    const int top = std::min(box.tl.y, box.br.y) - kOutlineThickness / 2;
    const int bottom = std::max(box.tl.y, box.br.y) + kOutlineThickness / 2 + 1;
    // max(0, ...) gives x = 0 when the strip is wider than the frame.
    const int x = std::clamp(left, 0, std::max(0, img.cols - size.width));
    const auto at = [&](int y) {
        return cv::Rect(x, std::clamp(y, 0, std::max(0, img.rows - size.height)), size.width, size.height);
    };

    constexpr int kFarther = 4;  // strips up and down beyond the box's own three spots
    // Order of preference: just above the outline, just inside the top, just below; then the loop
    // alternates one more strip up and one more strip down. Because `at` clamps y, spots near a
    // frame edge can coincide.
    std::vector<cv::Rect> spots = {at(top - size.height), at(top + kOutlineThickness), at(bottom)};
    for (int k = 1; k <= kFarther; ++k) {
        spots.push_back(at(top - (k + 1) * size.height));
        spots.push_back(at(bottom + k * size.height));
    }
    cv::Rect best = spots.front();
    int best_overlap = overlap(best, taken);
    // The strict < keeps the earliest spot among equal overlaps, and the loop stops once a spot
    // covers nothing.
    for (const cv::Rect& spot : spots) {
        if (best_overlap == 0) break;
        const int covered = overlap(spot, taken);
        if (covered < best_overlap) best = spot, best_overlap = covered;
    }
    return best;
}

void draw_label(cv::Mat& img, const TrackBox& track, const cv::Rect& strip, double scale) {
    const cv::Scalar color = track_color(track.id);
    cv::rectangle(img, strip, color, cv::FILLED);
    put_text_on_strip(img, track_label(track), strip, text_style(scale), text_color_on(color));
}

std::string header_text(int frame, int last_frame, std::size_t track_count) {
    return cv::format("frame %d/%d  tracks %zu", frame, last_frame, track_count);
}

cv::Rect header_strip(const std::string& text, const cv::Mat& img, double scale) {
    return cv::Rect(cv::Point(0, 0), strip_size(text, text_style(scale))) & cv::Rect(0, 0, img.cols, img.rows);
}

void draw_header(cv::Mat& img, const std::string& text, double scale) {
    const cv::Rect strip = header_strip(text, img, scale);
    if (strip.empty()) return;
    cv::Mat under = img(strip);
    // Multiplying the view darkens those pixels of img in place.
    under *= 0.4;  // darkened, not blacked out: the scene stays visible behind it
    put_text_on_strip(img, text, strip, text_style(scale), kWhite);
}

}  // namespace

cv::Scalar track_color(std::int64_t id) {
    constexpr double kGoldenTurn = 0.6180339887498949;
    const double turns = static_cast<double>(id) * kGoldenTurn;
    // floor keeps the fraction in [0, 1) for negative ids too; for example, id 1 gives 0.618 and
    // hue byte 158, and id 2 gives 0.236 and hue byte 60.
    const double hue = turns - std::floor(turns);
    // Full range hue (0..255 for one turn), strong saturation, full value.
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(std::floor(hue * 256.0), 210, 255));
    cv::Mat bgr;
    // The _FULL conversion reads hue over 0..255 rather than 0..180, and hue * 256 stays below
    // 256.
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR_FULL);
    const cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
    return {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
}

std::string track_label(const TrackBox& track) {
    std::string label = std::to_string(track.id);
    if (track.cls >= 0) label += " " + tavrin::class_name(track.cls);
    // For example, id 7 with no class and a confidence of 0.9 gives "7 0.90".
    return label + cv::format(" %.2f", track.conf);
}

void TrailHistory::add_frame(int frame, const std::vector<TrackBox>& tracks) {
    for (const TrackBox& t : tracks) {
        // A track's ground point is its box's bottom centre; boxes with non-finite coordinates add
        // no point.
        if (is_finite(t)) trails_[t.id].push_back({frame, {(t.x1 + t.x2) / 2.0, t.y2}});
    }
    for (auto it = trails_.begin(); it != trails_.end();) {
        std::deque<Point>& points = it->second;
        // The comparison is widened to 64 bits, so frame - length cannot overflow. For example,
        // with a length of 30 at frame 40, points of frames up to 10 go, leaving frames 11 to 40.
        while (!points.empty() && std::int64_t{points.front().frame} <= std::int64_t{frame} - length_) {
            points.pop_front();
        }
        // erase returns the next element, so removing a track that has no points left keeps the
        // iteration valid.
        it = points.empty() ? trails_.erase(it) : std::next(it);
    }
}

std::vector<TrailHistory::Point> TrailHistory::smoothed(const std::deque<Point>& trail) {
    const int n = static_cast<int>(trail.size());
    std::vector<Point> out;
    out.reserve(trail.size());
    for (int i = 0; i < n; ++i) {
        // The reach is the same on both sides and shrinks near the ends: for n = 5, point 1
        // averages points 0..2, and points 0 and 4 stay as they are.
        const int reach = std::min({kSmoothingReach, i, n - 1 - i});
        cv::Point2d sum(0, 0);
        for (int j = i - reach; j <= i + reach; ++j) sum += trail[static_cast<std::size_t>(j)].at;
        out.push_back({trail[static_cast<std::size_t>(i)].frame, sum / (2 * reach + 1)});
    }
    return out;
}

std::vector<cv::Rect> label_strips(const cv::Mat& img, int frame, int last_frame,
                                   const std::vector<TrackBox>& tracks, double scale) {
    const TextStyle style = text_style(scale);
    // The header strip is built from the same text that draw_frame draws, so labels keep clear of
    // it.
    std::vector<cv::Rect> taken = {header_strip(header_text(frame, last_frame, tracks.size()), img, scale)};
    std::vector<cv::Rect> strips;
    for (const TrackBox& t : tracks) {
        if (!is_finite(t)) {
            // An empty rect keeps strips aligned with tracks by index; draw_frame skips it.
            strips.emplace_back();
            continue;
        }
        strips.push_back(place_label(strip_size(track_label(t), style), to_pixels(t, scale, img), img, taken));
        // Each placed strip is taken for the tracks after it, so earlier tracks get the first pick
        // of spots.
        taken.push_back(strips.back());
    }
    return strips;
}

void draw_frame(cv::Mat& img, int frame, int last_frame, const std::vector<TrackBox>& tracks,
                const TrailHistory& history, double scale) {
    // Trails go first, so boxes and labels are drawn over them.
    draw_trails(img, history, frame, scale);
    for (const TrackBox& t : tracks) {
        if (is_finite(t)) draw_box(img, t, scale);
    }
    const std::vector<cv::Rect> strips = label_strips(img, frame, last_frame, tracks, scale);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!strips[i].empty()) draw_label(img, tracks[i], strips[i], scale);
    }
    draw_header(img, header_text(frame, last_frame, tracks.size()), scale);
}

}  // namespace render
