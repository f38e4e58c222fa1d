#include "render_drawing.h"

#include "class_names.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace render {

namespace {

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.5;
constexpr int kTextThickness = 1;
constexpr int kPad = 3;
constexpr int kBoxThickness = 2;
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
    return static_cast<int>(std::lround(std::clamp(v * scale, -kMargin, size + kMargin)));
}

cv::Point to_pixel(const cv::Point2d& p, double scale, const cv::Mat& img) {
    return {to_pixel(p.x, scale, img.cols), to_pixel(p.y, scale, img.rows)};
}

// Black text on light colours, white on dark ones (ITU-R BT.601 luma).
cv::Scalar text_color_on(const cv::Scalar& bgr) {
    const double luma = 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
    return luma > 140 ? kBlack : kWhite;
}

// Mixes `color` into the pixels a line would cover, with weight alpha; only the line's own
// bounding box is touched, which keeps many short trail steps cheap.
void blend_line(cv::Mat& img, cv::Point a, cv::Point b, const cv::Scalar& color, double alpha) {
    const int pad = kTrailThickness + 1;
    const cv::Rect area =
        cv::Rect(cv::Point(std::min(a.x, b.x) - pad, std::min(a.y, b.y) - pad),
                 cv::Point(std::max(a.x, b.x) + pad + 1, std::max(a.y, b.y) + pad + 1)) &
        cv::Rect(0, 0, img.cols, img.rows);
    if (area.empty()) return;
    cv::Mat under = img(area);
    cv::Mat layer = under.clone();
    cv::line(layer, a - area.tl(), b - area.tl(), color, kTrailThickness, cv::LINE_AA);
    cv::addWeighted(layer, alpha, under, 1.0 - alpha, 0.0, under);
}

void draw_trails(cv::Mat& img, const TrailHistory& history, int frame, double scale) {
    const double length = history.length();
    for (const auto& [id, points] : history.trails()) {
        const cv::Scalar color = track_color(id);
        for (std::size_t i = 1; i < points.size(); ++i) {
            const double age = frame - points[i].frame;
            if (age < 0 || age >= length) continue;
            blend_line(img, to_pixel(points[i - 1].at, scale, img), to_pixel(points[i].at, scale, img), color,
                       1.0 - age / length);
        }
    }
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

void draw_label(cv::Mat& img, const TrackBox& track, double scale) {
    const PixelBox box = to_pixels(track, scale, img);
    const std::string label = track_label(track);
    int baseline = 0;
    const cv::Size text = cv::getTextSize(label, kFont, kFontScale, kTextThickness, &baseline);
    const int strip_height = text.height + baseline + 2 * kPad;
    const int left = std::min(box.tl.x, box.br.x) - kBoxThickness / 2;
    const int box_top = std::min(box.tl.y, box.br.y) - kOutlineThickness / 2;
    // Above the box, or inside it when the box starts at the top of the frame.
    const int strip_top = box_top - strip_height >= 0 ? box_top - strip_height : box_top + kOutlineThickness;
    const cv::Scalar color = track_color(track.id);
    cv::rectangle(img, cv::Rect(left, strip_top, text.width + 2 * kPad, strip_height), color, cv::FILLED);
    cv::putText(img, label, cv::Point(left + kPad, strip_top + kPad + text.height), kFont, kFontScale,
                text_color_on(color), kTextThickness, cv::LINE_AA);
}

void draw_header(cv::Mat& img, int frame, int last_frame, std::size_t track_count) {
    const std::string text = cv::format("frame %d/%d  tracks %zu", frame, last_frame, track_count);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kFont, kFontScale, kTextThickness, &baseline);
    const cv::Rect strip =
        cv::Rect(0, 0, size.width + 2 * kPad, size.height + baseline + 2 * kPad) & cv::Rect(0, 0, img.cols, img.rows);
    if (strip.empty()) return;
    cv::Mat under = img(strip);
    under *= 0.4;  // darkened, not blacked out: the scene stays visible behind it
    cv::putText(img, text, cv::Point(kPad, kPad + size.height), kFont, kFontScale, kWhite, kTextThickness,
                cv::LINE_AA);
}

}  // namespace

cv::Scalar track_color(std::int64_t id) {
    constexpr double kGoldenTurn = 0.6180339887498949;
    const double turns = static_cast<double>(id) * kGoldenTurn;
    const double hue = turns - std::floor(turns);
    // Full range hue (0..255 for one turn), strong saturation, full value.
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(std::floor(hue * 256.0), 210, 255));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR_FULL);
    const cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
    return {static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
}

std::string track_label(const TrackBox& track) {
    std::string label = std::to_string(track.id);
    if (track.cls >= 0) label += " " + tavrin::class_name(track.cls);
    return label + cv::format(" %.2f", track.conf);
}

void TrailHistory::add_frame(int frame, const std::vector<TrackBox>& tracks) {
    for (const TrackBox& t : tracks) {
        if (is_finite(t)) trails_[t.id].push_back({frame, {(t.x1 + t.x2) / 2.0, t.y2}});
    }
    for (auto it = trails_.begin(); it != trails_.end();) {
        std::deque<Point>& points = it->second;
        while (!points.empty() && std::int64_t{points.front().frame} <= std::int64_t{frame} - length_) {
            points.pop_front();
        }
        it = points.empty() ? trails_.erase(it) : std::next(it);
    }
}

void draw_frame(cv::Mat& img, int frame, int last_frame, const std::vector<TrackBox>& tracks,
                const TrailHistory& history, double scale) {
    draw_trails(img, history, frame, scale);
    for (const TrackBox& t : tracks) {
        if (is_finite(t)) draw_box(img, t, scale);
    }
    for (const TrackBox& t : tracks) {
        if (is_finite(t)) draw_label(img, t, scale);
    }
    draw_header(img, frame, last_frame, tracks.size());
}

}  // namespace render
