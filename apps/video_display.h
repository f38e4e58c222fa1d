#ifndef TAVRIN_VIDEO_DISPLAY_H
#define TAVRIN_VIDEO_DISPLAY_H

// Start-up, drawing and window handling shared by video_tracker and detection_viewer.

#include "csv_detections.h"
#include <tavrin/Utilities.h>  // trunc_to_int is inline: the viewer needs no libTavrin

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <thread>

namespace video_display {

constexpr int kEscKey = 27;
constexpr int kSpaceKey = 32;

// Asks for the video and the detection folder, opens the video and counts the folder's CSV
// files. Returns the number of the last frame to read: that count, or the highest frame number
// among the files when the folder skips frames without detections (1.csv, 2.csv, 5.csv: 5).
// Returns -1 after reporting why the run cannot start.
inline int start_video_run(cv::VideoCapture& cap, std::string& folder) {
    std::string video_path;
    std::cout << "Plz input the video Absolute path: ";
    std::cin >> video_path;
    std::cout << "Plz input the Absolute path of folder contains each detection per frame: ";
    std::cin >> folder;

    cap.open(video_path, cv::CAP_ANY);
    if (!cap.isOpened()) {
        std::cout << "Error opening video file. Please check the Video file Path" << std::endl;
        return -1;
    }
    const int width = ocsort::trunc_to_int(cap.get(cv::CAP_PROP_FRAME_WIDTH));
    const int height = ocsort::trunc_to_int(cap.get(cv::CAP_PROP_FRAME_HEIGHT));
    const double fps = cap.get(cv::CAP_PROP_FPS);
    std::cout << "Video Info: " << width << "x" << height << " @ " << fps << " FPS" << std::endl;

    const int csv_count = count_csv_files(folder);
    if (csv_count <= 0) {
        std::cerr << "No CSV files found in folder: " << folder << std::endl;
        return -1;
    }
    std::cout << "Found " << csv_count << " csv files. Processing..." << std::endl;
    return std::max(csv_count, last_csv_frame(folder));
}

// Detections of frame j: the folder as typed, "/", j, ".csv".
inline Eigen::Matrix<float, -1, 6> read_frame_detections(const std::string& folder, int j) {
    return read_csv_to_eigen(folder + "/" + std::to_string(j) + ".csv");
}

// Distinct class ids of a detection matrix, ascending.
inline std::set<int> detection_classes(const Eigen::Matrix<float, -1, 6>& dets) {
    std::set<int> classes;
    for (Eigen::Index r = 0; r < dets.rows(); ++r) {
        classes.insert(ocsort::trunc_to_int(dets(r, 5)));
    }
    return classes;
}

inline void print_detections_line(int j, Eigen::Index count, const std::set<int>& classes) {
    std::cout << "Frame " << j << " detections: " << count << " objects, Classes: ";
    for (int cls : classes) {
        std::cout << cls << "(" << get_class_name(cls) << ") ";
    }
    std::cout << std::endl;
}

// Coordinates far outside the image make OpenCV walk every row between them (seconds for
// a corner read as NaN), so they are pulled in to a margin wider than any label: what is
// visible is unchanged.
inline int clamp_to_canvas(std::int64_t v, int size) {
    constexpr std::int64_t kMargin = 1024;
    return static_cast<int>(std::clamp<std::int64_t>(v, -kMargin, static_cast<std::int64_t>(size) + kMargin));
}

// A box in the class colour with its label on a filled strip resting on the box's top edge.
inline void draw_labelled_box(cv::Mat& img, int x1, int y1, int x2, int y2, const std::string& label,
                              const cv::Scalar& color) {
    const auto cx = [&](std::int64_t v) { return clamp_to_canvas(v, img.cols); };
    const auto cy = [&](std::int64_t v) { return clamp_to_canvas(v, img.rows); };
    cv::rectangle(img, cv::Point(cx(x1), cy(y1)), cv::Point(cx(x2), cy(y2)), color, 2, cv::LINE_8);
    int baseline = 0;
    const cv::Size text = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &baseline);
    const std::int64_t left = x1;
    const std::int64_t top = y1;
    cv::rectangle(img, cv::Point(cx(left), cy(top - text.height - 5)), cv::Point(cx(left + text.width), cy(top)),
                  color, cv::FILLED, cv::LINE_8);
    cv::putText(img, label, cv::Point(cx(left), cy(top - 5)), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

inline void draw_frame_counter(cv::Mat& img, int j, int last_frame) {
    cv::putText(img, cv::format("Frame: %d/%d", j, last_frame), cv::Point(10, 30), cv::FONT_HERSHEY_SIMPLEX, 0.7,
                cv::Scalar(0, 255, 0), 2, cv::LINE_8);
}

// Shows the image, waits out the frame time and returns the key pressed meanwhile (low 8
// bits), after handling a pause request.
inline int show_and_poll(const std::string& title, const cv::Mat& img) {
    cv::imshow(title, img);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int key = cv::waitKey(1) & 0xFF;
    if (key == kSpaceKey) {
        std::cout << "Paused. Press any key to continue..." << std::endl;
        cv::waitKey(0);
    }
    return key;
}

}  // namespace video_display

#endif
