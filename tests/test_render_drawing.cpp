#include "render_drawing.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

using render::TrackBox;

const cv::Scalar kGround(90, 110, 70);

cv::Mat ground(int width = 320, int height = 240) { return cv::Mat(height, width, CV_8UC3, kGround); }

double distance(const cv::Vec3b& pixel, const cv::Scalar& color) {
    return std::sqrt(std::pow(pixel[0] - color[0], 2) + std::pow(pixel[1] - color[1], 2) +
                     std::pow(pixel[2] - color[2], 2));
}

TrackBox box(std::int64_t id, double x1, double y1, double x2, double y2) {
    return {x1, y1, x2, y2, id, 0.876, 0};
}

cv::Mat drawn(const std::vector<TrackBox>& tracks, double scale = 1.0, cv::Mat img = ground()) {
    render::TrailHistory history(0);
    render::draw_frame(img, 1, 10, tracks, history, scale);
    return img;
}

}  // namespace

// Tracks alive at the same time have nearby ids; each must stay told apart from the others,
// and bright enough to stand out against its dark outline.
TEST(TrackColor, NearbyIdsAreDistinctAndBright) {
    constexpr int kIds = 12;
    for (std::int64_t a = 1; a <= kIds; ++a) {
        const cv::Scalar ca = render::track_color(a);
        EXPECT_GE(std::max({ca[0], ca[1], ca[2]}), 230.0) << "id " << a;
        EXPECT_EQ(ca, render::track_color(a)) << "id " << a;
        for (std::int64_t b = a + 1; b <= kIds; ++b) {
            const cv::Scalar cb = render::track_color(b);
            EXPECT_GT(cv::norm(ca - cb), 25.0) << "ids " << a << " and " << b;
        }
    }
    // Ids beyond 2^24 (long runs) still get their own colours.
    const std::int64_t big = (std::int64_t{1} << 24) + 1;
    EXPECT_NE(render::track_color(big), render::track_color(big + 1));
}

TEST(TrackLabel, IdClassNameAndConfidence) {
    struct Case {
        std::int64_t id;
        int cls;
        double conf;
        const char* label;
    };
    const Case cases[] = {
        {7, 0, 0.876, "7 person 0.88"},
        {12, 2, 1.0, "12 car 1.00"},
        {3, 4, 0.5, "3 airplane 0.50"},
        {9, 80, 0.5, "9 unknown 0.50"},
        {5, -1, 0.994, "5 0.99"},  // results without a class
        {(std::int64_t{1} << 24) + 1, 0, 0.9, "16777217 person 0.90"},
    };
    for (const Case& c : cases) {
        TrackBox t = box(c.id, 0, 0, 1, 1);
        t.cls = c.cls;
        t.conf = c.conf;
        EXPECT_EQ(render::track_label(t), c.label);
    }
}

// Points older than the trail's length go, and so do tracks left without any point.
TEST(TrailHistory, KeepsTheLastFramesOfEachTrack) {
    render::TrailHistory history(3);
    for (int frame = 1; frame <= 5; ++frame) {
        std::vector<TrackBox> tracks = {box(7, frame * 10, 0, frame * 10 + 4, 20)};
        if (frame == 1) tracks.push_back(box(8, 0, 0, 2, 2));
        history.add_frame(frame, tracks);
    }
    ASSERT_EQ(history.trails().size(), 1u);
    const auto& points = history.trails().at(7);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points.front().frame, 3);
    EXPECT_EQ(points.back().frame, 5);
    EXPECT_EQ(points.back().at, cv::Point2d(52, 20));  // bottom centre

    render::TrailHistory none(0);
    none.add_frame(1, {box(7, 0, 0, 4, 4)});
    EXPECT_TRUE(none.trails().empty());

    render::TrailHistory skip_bad(5);
    skip_bad.add_frame(1, {box(7, std::nan(""), 0, 4, 4)});
    EXPECT_TRUE(skip_bad.trails().empty());
}

// The box edge has the track's colour, inside and around it the picture is untouched, and
// the label sits on a strip of that colour above the box.
TEST(DrawFrame, BoxInTrackColourOverUntouchedPicture) {
    struct Case {
        double scale;
        double x1, y1, x2, y2;  // source coordinates
    };
    const Case cases[] = {{1.0, 100, 80, 180, 200}, {0.5, 200, 160, 360, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale);
        const cv::Mat img = drawn({box(7, c.x1, c.y1, c.x2, c.y2)}, c.scale);
        const cv::Scalar color = render::track_color(7);
        const int x1 = static_cast<int>(c.x1 * c.scale), y1 = static_cast<int>(c.y1 * c.scale);
        const int x2 = static_cast<int>(c.x2 * c.scale), y2 = static_cast<int>(c.y2 * c.scale);
        const int mid_x = (x1 + x2) / 2, mid_y = (y1 + y2) / 2;
        for (const cv::Point edge : {cv::Point(x1, mid_y), cv::Point(x2, mid_y), cv::Point(mid_x, y2)}) {
            EXPECT_EQ(distance(img.at<cv::Vec3b>(edge), color), 0.0) << edge;
        }
        const cv::Rect inside(x1 + 3, y1 + 3, x2 - x1 - 6, y2 - y1 - 6);
        EXPECT_EQ(cv::norm(img(inside), ground()(inside), cv::NORM_INF), 0.0);
        EXPECT_EQ(distance(img.at<cv::Vec3b>(y2 + 4, mid_x), kGround), 0.0);
        EXPECT_EQ(distance(img.at<cv::Vec3b>(y1 - 4, x1 + 1), color), 0.0);  // label strip
    }
}

// A box at the top of the frame carries its label inside, where it can be seen.
TEST(DrawFrame, LabelMovesInsideABoxAtTheTop) {
    const cv::Mat img = drawn({box(7, 250, 0, 300, 120)});
    EXPECT_EQ(distance(img.at<cv::Vec3b>(5, 251), render::track_color(7)), 0.0);
}

// The header darkens its corner of the picture instead of hiding it.
TEST(DrawFrame, HeaderDarkensTheTopLeft) {
    const cv::Mat img = drawn({});
    const cv::Vec3b corner = img.at<cv::Vec3b>(1, 1);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_GT(corner[ch], 0);
        EXPECT_LT(corner[ch], kGround[ch]);
    }
}

// The trail's newest step is drawn at full strength; its oldest has faded into the picture.
TEST(DrawFrame, TrailFadesWithAge) {
    constexpr int kLength = 10;
    render::TrailHistory history(kLength);
    std::vector<TrackBox> tracks;
    for (int frame = 1; frame <= kLength; ++frame) {
        tracks = {box(3, 20.0 * frame, 100, 20.0 * frame + 10, 150)};
        history.add_frame(frame, tracks);
    }
    cv::Mat img = ground();
    render::draw_frame(img, kLength, kLength, {}, history, 1.0);  // the track has just gone
    const cv::Scalar color = render::track_color(3);
    const cv::Vec3b newest = img.at<cv::Vec3b>(150, 20 * kLength - 5);
    const cv::Vec3b oldest = img.at<cv::Vec3b>(150, 20 * 1 + 15);
    EXPECT_LT(distance(newest, color), 10.0);
    EXPECT_LT(distance(oldest, kGround), distance(oldest, color) / 3);
}

// Whatever a results file holds, drawing ends quickly and draws nothing it cannot place.
TEST(DrawFrame, OddCoordinatesNeitherCrashNorDraw) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const std::vector<TrackBox> unplaceable = {box(1, kNan, 10, 50, 50), box(2, 10, 10, kInf, 50),
                                               box(3, -kInf, -kInf, kInf, kInf)};
    const cv::Rect below_header(0, 40, 320, 200);
    EXPECT_EQ(cv::norm(drawn(unplaceable)(below_header), ground()(below_header), cv::NORM_INF), 0.0);

    // Far and inverted boxes are drawn as far as they show.
    const std::vector<TrackBox> far = {box(4, -1e30, -1e30, 1e30, 1e30), box(5, 300, 200, 10, 10),
                                       box(6, 1e9, 1e9, 1e9 + 5, 1e9 + 5), box(7, 50, 50, 50, 50)};
    render::TrailHistory history(5);
    for (int frame = 1; frame <= 3; ++frame) history.add_frame(frame, far);
    cv::Mat far_img = ground();
    render::draw_frame(far_img, 3, 3, far, history, 1.0);
    EXPECT_EQ(distance(far_img.at<cv::Vec3b>(100, 300), render::track_color(5)), 0.0);
}

namespace {

// A crowd whose labels all want the same few spots: boxes side by side and stacked, at every
// edge of the frame and under the header.
// (Drawn on a 640 x 480 frame, where there is room for every label.)
std::vector<TrackBox> crowd() {
    std::vector<TrackBox> tracks;
    std::int64_t id = 1;
    for (int k = 0; k < 6; ++k) tracks.push_back(box(id++, 100 + 15 * k, 200, 130 + 15 * k, 300));  // side by side
    for (int k = 0; k < 3; ++k) tracks.push_back(box(id++, 400, 120 + 10 * k, 440, 200 + 10 * k));  // stacked
    tracks.push_back(box(id++, 600, 250, 639, 330));  // at the right edge
    tracks.push_back(box(id++, 560, 400, 638, 479));  // in the bottom right corner
    tracks.push_back(box(id++, 5, 5, 40, 60));        // under the header
    tracks.push_back(box(id++, -30, 320, 20, 380));   // half out on the left
    return tracks;
}

// The pixels the header changes in a frame without tracks (with the header of 14 tracks).
cv::Rect header_area(double scale) {
    cv::Mat img = ground(640, 480);
    render::TrailHistory history(0);
    render::draw_frame(img, 1, 10, std::vector<TrackBox>(14, box(1, std::nan(""), 0, 0, 0)), history, scale);
    cv::Mat diff, changed;
    cv::absdiff(img, ground(640, 480), diff);
    cv::cvtColor(diff, changed, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point> points;
    cv::findNonZero(changed, points);
    return cv::boundingRect(points);
}

}  // namespace

// Every label lies inside the frame, off the header and off every other label, at full size
// and at the scales --scale gives; drawn, each strip shows its track's colour at all four
// corners, so nothing was drawn over it.
TEST(DrawFrame, LabelsInsideTheFrameAndClearOfEachOther) {
    for (const double scale : {1.0, 0.75, 0.5}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        std::vector<TrackBox> tracks = crowd();
        for (TrackBox& t : tracks) t.x1 /= scale, t.y1 /= scale, t.x2 /= scale, t.y2 /= scale;  // same pixels
        const cv::Mat img = drawn(tracks, scale, ground(640, 480));
        const std::vector<cv::Rect> strips = render::label_strips(img, 1, 10, tracks, scale);
        ASSERT_EQ(strips.size(), tracks.size());
        const cv::Rect frame(0, 0, img.cols, img.rows);
        const cv::Rect header = header_area(scale);
        ASSERT_FALSE(header.empty());
        for (std::size_t i = 0; i < strips.size(); ++i) {
            const cv::Rect& s = strips[i];
            SCOPED_TRACE(testing::Message() << "track " << tracks[i].id << " strip " << s);
            EXPECT_EQ(s & frame, s);
            EXPECT_TRUE((s & header).empty());
            for (std::size_t j = 0; j < i; ++j) EXPECT_TRUE((s & strips[j]).empty()) << "track " << tracks[j].id;
            const cv::Scalar color = render::track_color(tracks[i].id);
            const int right = s.x + s.width - 1, bottom = s.y + s.height - 1;
            for (const cv::Point corner : {s.tl(), cv::Point(right, s.y), cv::Point(s.x, bottom), cv::Point(right, bottom)})
                EXPECT_EQ(distance(img.at<cv::Vec3b>(corner), color), 0.0) << corner;
        }
    }
}

// Labels shrink with the frame (--scale), down to the least size that still reads.
TEST(DrawFrame, LabelsSizedWithTheScale) {
    const auto strip_at = [](double scale) {
        const std::vector<TrackBox> one = {box(7, 200 / scale, 200 / scale, 260 / scale, 300 / scale)};
        return render::label_strips(ground(640, 480), 1, 10, one, scale).front().size();
    };
    const cv::Size full = strip_at(1.0), half = strip_at(0.5), tiny = strip_at(0.25);
    EXPECT_LT(half.width, full.width);
    EXPECT_LT(half.height, full.height);
    EXPECT_LT(tiny.height, full.height);
    EXPECT_EQ(strip_at(0.1), tiny);  // the floor
    EXPECT_GT(tiny.height, full.height / 2);
}

// A trail goes through the mean of each point's neighbours: the box bottoms' zig-zag is
// flattened, a straight walk stays straight, and the trail still starts and ends at its
// first and newest point.
TEST(TrailHistory, SmoothedPointsTakeOutTheZigZag) {
    std::deque<render::TrailHistory::Point> zigzag, straight;
    for (int f = 0; f < 12; ++f) {
        zigzag.push_back({f, {10.0 * f, f % 2 == 0 ? 106.0 : 94.0}});
        straight.push_back({f, {10.0 * f, 3.0 * f}});
    }
    const auto smooth_zigzag = render::TrailHistory::smoothed(zigzag);
    const auto smooth_straight = render::TrailHistory::smoothed(straight);
    ASSERT_EQ(smooth_zigzag.size(), zigzag.size());
    for (std::size_t i = 0; i < zigzag.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "point " << i);
        EXPECT_EQ(smooth_zigzag[i].frame, zigzag[i].frame);
        EXPECT_NEAR(smooth_straight[i].at.x, straight[i].at.x, 1e-9);
        EXPECT_NEAR(smooth_straight[i].at.y, straight[i].at.y, 1e-9);
        const bool end = i == 0 || i + 1 == zigzag.size();
        if (end) EXPECT_EQ(smooth_zigzag[i].at, zigzag[i].at);
        else EXPECT_LE(std::abs(smooth_zigzag[i].at.y - 100.0), 2.0);
    }

    // Drawn: the middle of the trail runs along y = 100, not through the zig-zag's peaks.
    render::TrailHistory history(30);
    for (int f = 1; f <= 12; ++f) {
        const double bottom = f % 2 == 0 ? 106.0 : 94.0;
        history.add_frame(f, {box(3, 20.0 * f, bottom - 40, 20.0 * f + 10, bottom)});
    }
    cv::Mat img = ground();
    render::draw_frame(img, 12, 12, {}, history, 1.0);
    const cv::Scalar color = render::track_color(3);
    EXPECT_LT(distance(img.at<cv::Vec3b>(100, 125), color), cv::norm(kGround - color) / 2);
    EXPECT_EQ(distance(img.at<cv::Vec3b>(106, 125), kGround), 0.0);  // frame 6's raw bottom centre
}
