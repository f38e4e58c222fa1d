// Plays a video with per-frame CSV detections, tracks the objects and draws the tracks.

#include <tavrin/OCsort.h>
#include "csv_detections.h"
#include "display_check.h"
#include "video_display.h"

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kWindowTitle = "Multi-class OCSort Tracking";

// Draws the frame counter, then the total object count at y=60, then one line per class from y=90
// down in steps of 25. Lines come in ascending class id order because the map is ordered.
void draw_overlays(cv::Mat& img, int j, int last_frame, std::size_t objects, const std::map<int, int>& frame_counts) {
    video_display::draw_frame_counter(img, j, last_frame);
    cv::putText(img, cv::format("Objects: %d", static_cast<int>(objects)), cv::Point(10, 60),
                cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(0, 255, 0), 2, cv::LINE_8);
    int y = 90;
    for (const auto& [cls, count] : frame_counts) {
        // Lines below the image are invisible; stopping there keeps y from overflowing.
        if (y > img.rows + 100) {
            break;
        }
        cv::putText(img, cv::format("%s: %d", get_class_name(cls).c_str(), count), cv::Point(10, y),
                    cv::FONT_HERSHEY_SIMPLEX, 0.6, get_class_color(cls), 2, cv::LINE_8);
        y += 25;
    }
}

void print_report(int processed_frames, double total_ms, const std::map<int, int>& total_counts) {
    // With zero processed frames, the average and FPS are 0 rather than a division by zero. For
    // example, an average of 3 ms gives 1000/3 = 333.3, truncated to 333 FPS.
    const double average_ms = processed_frames > 0 ? total_ms / processed_frames : 0.0;
    const int fps = average_ms > 0 ? ocsort::trunc_to_int(1000.0 / average_ms) : 0;
    std::cout << "\n=== Multi-class Tracking Results ===" << std::endl;
    std::cout << "Processed frames: " << processed_frames << "\n";
    std::cout << "Average Time Cost: " << average_ms << " ms" << std::endl;
    std::cout << "Average FPS: " << fps << std::endl;
    std::cout << "Total Time: " << total_ms / 1000 << " seconds" << std::endl;
    std::cout << "\n=== Class Statistics ===" << std::endl;
    for (const auto& [cls, count] : total_counts) {
        std::cout << "Class " << cls << " (" << get_class_name(cls) << "): " << count << " total tracks" << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // One tracker lives for the whole run, so track ids carry over between frames. It is updated
    // only on frames that have detections.
    ocsort::OCSort tracker(0.0f, 60, 3, 0.3f, 3, "giou", 0.2f, true);

    cv::VideoCapture cap;
    std::string folder;
    // A negative result means the run could not start. The program then exits with -1, as it does
    // when no display is available.
    const int last_frame = video_display::start_video_run(cap, folder);
    if (last_frame < 0 || !display_available(argc > 0 ? argv[0] : "video_tracker")) {
        return -1;
    }

    cv::Mat frame;
    double total_ms = 0.0;
    int processed_frames = 0;
    std::map<int, int> total_counts;

    // Frames count from 1 to last_frame, and each pass reads at most one video frame. This keeps
    // the capture in step with the detection index j.
    for (int j = 1; j <= last_frame; ++j) {
        const Eigen::Matrix<float, -1, 6> dets = video_display::read_frame_detections(folder, j);

        // Empty frames never reach tracker.update. They are not counted in processed_frames, but
        // the video frame is still read and shown so later frames stay aligned.
        if (dets.rows() == 0) {
            std::cout << "Frame " << j << ": no detections." << std::endl;
            if (!cap.read(frame)) {
                std::cout << "End of video or failed to read frame " << j << std::endl;
                break;
            }
            video_display::draw_frame_counter(frame, j, last_frame);
            // Without detections ESC just stops; only a frame that was tracked says so.
            if (video_display::show_and_poll(kWindowTitle, frame) == video_display::kEscKey) {
                break;
            }
            continue;
        }

        video_display::print_detections_line(j, dets.rows(), video_display::detection_classes(dets));

        // Monotonic, so that a clock adjustment cannot make a frame cost negative time.
        const auto start = std::chrono::steady_clock::now();
        // The copy into a dynamic matrix happens after the clock starts, so it counts toward the
        // tracking cost.
        const Eigen::MatrixXf input = dets;
        const std::vector<Eigen::RowVectorXf> tracks = tracker.update(input);
        const auto elapsed = std::chrono::steady_clock::now() - start;

        // The printed per-frame cost is truncated to whole milliseconds, but total_ms keeps the
        // fractional time.
        std::cout << "Tracking cost: " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                  << " ms, Tracked objects: " << tracks.size() << std::endl;
        total_ms += std::chrono::duration<double, std::milli>(elapsed).count();
        ++processed_frames;

        // total_counts adds one per track row per frame. A track seen on 10 frames adds 10 to its
        // class's "total tracks".
        std::map<int, int> frame_counts;
        for (const auto& row : tracks) {
            const int cls = ocsort::trunc_to_int(row(6));
            ++frame_counts[cls];
            ++total_counts[cls];
        }

        // The video frame is read after tracking, so decoding is not timed. If the read fails,
        // this frame's tracking time and counts are already in the totals.
        if (!cap.read(frame)) {
            std::cout << "End of video or failed to read frame " << j << std::endl;
            break;
        }

        // Each row is drawn from columns 0 to 3 as the box, 4 as the ID, 5 as the printed score
        // and 6 as the class.
        for (const auto& row : tracks) {
            const int cls = ocsort::trunc_to_int(row(6));
            const std::string label = cv::format("ID:%d %s %.2f", ocsort::trunc_to_int(row(4)),
                                                 get_class_name(cls).c_str(), double(row(5)));
            video_display::draw_labelled_box(frame, ocsort::trunc_to_int(row(0)), ocsort::trunc_to_int(row(1)),
                                             ocsort::trunc_to_int(row(2)), ocsort::trunc_to_int(row(3)), label,
                                             get_class_color(cls));
        }
        draw_overlays(frame, j, last_frame, tracks.size(), frame_counts);

        if (video_display::show_and_poll(kWindowTitle, frame) == video_display::kEscKey) {
            std::cout << "Program Terminate" << std::endl;
            break;
        }
    }

    // The report is printed however the loop ended: at the last frame, on ESC, or on a failed
    // read.
    print_report(processed_frames, total_ms, total_counts);
    cap.release();
    cv::destroyAllWindows();
    return 0;
}
