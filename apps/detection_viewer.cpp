// Shows the raw per-frame CSV detections over a video, without tracking.

#include "csv_detections.h"
#include "display_check.h"
#include "video_display.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    cv::VideoCapture cap;
    std::string folder;
    // A negative result means the video or the detection folder could not be set up, and the
    // program exits before asking for a display.
    const int last_frame = video_display::start_video_run(cap, folder);
    if (last_frame < 0 || !display_available(argc > 0 ? argv[0] : "detection_viewer")) {
        return -1;
    }

    cv::Mat frame;
    // Frame j of the video is shown with the detections of j.csv, and the loop ends at whichever
    // runs out first, the CSV numbering or the video's frames.
    for (int j = 1; j <= last_frame; ++j) {
        const Eigen::Matrix<float, -1, 6> dets = video_display::read_frame_detections(folder, j);
        if (!cap.read(frame)) {
            std::cout << "End of video or failed to read frame " << j << std::endl;
            break;
        }

        if (dets.rows() == 0) {
            std::cout << "Frame " << j << ": no detections." << std::endl;
        } else {
            for (Eigen::Index r = 0; r < dets.rows(); ++r) {
                // Class and corners are truncated to int, and a class id without a name or colour
                // is drawn as unknown in grey.
                const int cls = ocsort::trunc_to_int(dets(r, 5));
                const std::string label = cv::format("%s %.2f", get_class_name(cls).c_str(), double(dets(r, 4)));
                video_display::draw_labelled_box(frame, ocsort::trunc_to_int(dets(r, 0)), ocsort::trunc_to_int(dets(r, 1)),
                                                 ocsort::trunc_to_int(dets(r, 2)), ocsort::trunc_to_int(dets(r, 3)),
                                                 label, get_class_color(cls));
            }
            video_display::print_detections_line(j, dets.rows(), video_display::detection_classes(dets));
        }
        video_display::draw_frame_counter(frame, j, last_frame);

        // Only Escape ends the run, and any other key or none moves on to the next frame.
        if (video_display::show_and_poll("Detection Only", frame) == video_display::kEscKey) {
            std::cout << "Program Terminate" << std::endl;
            break;
        }
    }

    cap.release();
    cv::destroyAllWindows();
    return 0;
}
