// The README's library example: two objects over three frames.
#include <tavrin/OCsort.h>

#include <Eigen/Dense>

#include <iostream>

int main() {
    ocsort::OCSort tracker(/*high_score_threshold*/ 0.5f, /*max_age*/ 30, /*min_hit_streak*/ 3,
                           /*match_threshold*/ 0.3f, /*lookback_frames*/ 3, /*similarity*/ "giou",
                           /*direction_weight*/ 0.2f, /*use_low_score_pass*/ true,
                           ocsort::OCSort::IdCounter::Own);
    tracker.setTraceOutput(nullptr);  // no trace lines on standard output

    for (int frame = 1; frame <= 3; ++frame) {
        const float step = 4.0f * static_cast<float>(frame);
        Eigen::MatrixXf dets(2, 6);  // one detection per row: x1, y1, x2, y2, score, class
        dets << 100 + step, 50, 180 + step, 210, 0.87f, 0,  // a person walking right
                400, 80, 520, 160, 0.91f, 2;                // a parked car
        // One row per reported track: x1, y1, x2, y2, track id, confidence, class.
        for (const Eigen::RowVectorXf& row : tracker.update(dets))
            std::cout << "frame " << frame << ": track " << row(4) << " class " << row(6) << " box " << row(0)
                      << ',' << row(1) << ',' << row(2) << ',' << row(3) << " confidence " << row(5) << '\n';
    }
}
