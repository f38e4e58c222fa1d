#include "video_display.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

const cv::Scalar kRed(0, 0, 255);
const std::string kLabel = "ID:7 person 0.88";

cv::Mat blank() { return cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 60, 30)); }

// The drawing as plain OpenCV calls, for coordinates small enough to draw directly.
cv::Mat drawn_directly(int x1, int y1, int x2, int y2) {
    cv::Mat img = blank();
    cv::rectangle(img, cv::Point(x1, y1), cv::Point(x2, y2), kRed, 2, cv::LINE_8);
    int baseline = 0;
    const cv::Size text = cv::getTextSize(kLabel, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &baseline);
    cv::rectangle(img, cv::Point(x1, y1 - text.height - 5), cv::Point(x1 + text.width, y1), kRed, cv::FILLED,
                  cv::LINE_8);
    cv::putText(img, kLabel, cv::Point(x1, y1 - 5), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255, 255, 255), 1,
                cv::LINE_AA);
    return img;
}

cv::Mat drawn_labelled(int x1, int y1, int x2, int y2) {
    cv::Mat img = blank();
    video_display::draw_labelled_box(img, x1, y1, x2, y2, kLabel, kRed);
    return img;
}

bool same(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; }

}  // namespace

// Corners far outside the image are pulled in before drawing; what shows must not change.
TEST(DrawLabelledBox, FarCornersLookAsDrawnDirectly) {
    struct Case {
        int x1, y1, x2, y2;
    };
    const Case cases[] = {
        {100, 80, 180, 200},        {-5, 220, 60, 400},          {300, 10, 500, 100},
        {-100000, 50, 200, 100000}, {50, -100000, 100000, 200},  {-100000, -100000, 100000, 100000},
        {200, 100000, 10, 30},      {-99000, 120, -98000, 130},  {100, 120, 100, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        EXPECT_TRUE(same(drawn_labelled(c.x1, c.y1, c.x2, c.y2), drawn_directly(c.x1, c.y1, c.x2, c.y2)));
    }
}

// INT_MIN stands for a NaN corner; drawn directly such boxes take seconds each or overflow
// the label arithmetic.
TEST(DrawLabelledBox, NanAndHugeCornersDrawLikeFarOnes) {
    struct Case {
        int x1, y1, x2, y2;  // as read
        int fx1, fy1, fx2, fy2;  // a far box that looks the same
    };
    const Case cases[] = {
        {INT_MIN, INT_MIN, INT_MIN, INT_MIN, -50000, -50000, -50000, -50000},
        {INT_MIN, 100, 150, 200, -50000, 100, 150, 200},
        {100, INT_MIN, 150, INT_MAX, 100, -50000, 150, 50000},
        {-2000000000, -2000000000, 2000000000, 2000000000, -50000, -50000, 50000, 50000},
        {INT_MAX, INT_MAX, INT_MIN, INT_MIN, 50000, 50000, -50000, -50000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        EXPECT_TRUE(same(drawn_labelled(c.x1, c.y1, c.x2, c.y2), drawn_directly(c.fx1, c.fy1, c.fx2, c.fy2)));
    }
}
