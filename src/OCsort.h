#ifndef TAVRIN_OCSORT_H
#define TAVRIN_OCSORT_H

#include "KalmanBoxTracker.h"

#include <Eigen/Dense>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ocsort {

// Stream manipulator: fixed notation with two decimals.
std::ostream& precision(std::ostream& os);

// Multi-class multi-object tracker. Feed it one detection matrix per frame (rows of
// x1, y1, x2, y2, score, class); it returns the tracks it reports for that frame as rows
// of x1, y1, x2, y2, id + 1, confidence, class. update throws std::invalid_argument for
// a matrix without six columns; setAllTrackingHyperParameters throws std::runtime_error
// for a bad parameter vector.
class OCSort {
public:
    OCSort(float high_score_threshold, int max_age, int min_hit_streak, float match_threshold,
           int lookback_frames, std::string similarity, float direction_weight, bool use_low_score_pass);

    // Tracks one frame.
    std::vector<Eigen::RowVectorXf> update(Eigen::MatrixXf dets);

    // Distinct class ids (column 5, truncated toward zero), ascending.
    std::set<int> get_unique_classes(const Eigen::MatrixXf& dets);
    // Rows whose class id equals cls, in input order; 0 x 6 when none.
    Eigen::MatrixXf filter_detections_by_class(const Eigen::MatrixXf& dets, int cls);

    // Sets the seven reporting parameters as given, without clamping.
    void setPredictionTrackingParameters(int max_prediction_frames, float confidence_decay,
                                         float min_confidence, bool hit_streak_decay, int stable_hit_streak,
                                         int stable_max_missed, int confirmed_max_missed);
    // Sets fifteen parameters from values, clamped as at construction; count must equal values.size().
    void setAllTrackingHyperParameters(const std::vector<float>& values, int count);

    // Writes every class's tracks and counters to standard output.
    void printTrackingStats();

    // Where trace lines go: standard output by default, nullptr for none.
    void setTraceOutput(std::ostream* out);

    float high_score_threshold;
    int max_age;
    int min_hit_streak;
    float match_threshold;
    int lookback_frames;
    float direction_weight;
    bool use_low_score_pass;
    std::map<int, std::vector<KalmanBoxTracker> > class_tracks;
    int frame_counter;
    int max_prediction_frames;
    float confidence_decay;
    float min_confidence;
    bool hit_streak_decay;
    int stable_hit_streak;
    int stable_max_missed;
    int confirmed_max_missed;

    // "iou" or "giou"; recorded for callers, the update always scores as documented.
    std::string similarity;

private:
    std::ostream* trace_output = &std::cout;
};

}  // namespace ocsort

#endif
