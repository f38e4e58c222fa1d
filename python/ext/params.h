/*
 * Gathers the tracker's tuning values, with their defaults, in one struct and builds a configured
 * ocsort::OCSort from them. The constructor takes the matching and lifetime values. The reporting
 * values are applied by a separate call before the tracker is returned.
 */
#ifndef TAVRIN_PYTHON_PARAMS_H
#define TAVRIN_PYTHON_PARAMS_H

#include <tavrin/OCsort.h>

#include <algorithm>

namespace tavrin_python {

// The tracker's parameters with their defaults.
struct TrackerParams {
    float score_threshold = 0.6f;
    int max_age = 30;
    int min_hits = 3;
    float iou_threshold = 0.3f;
    int lookback = 3;
    float direction_weight = 0.2f;
    bool low_score_pass = true;
    // Reporting parameters.
    int max_prediction_frames = 15;
    float confidence_decay = 0.05f;
    float min_confidence = 0.1f;
    bool hit_streak_decay = true;
    int stable_hit_streak = 5;
    int stable_max_missed = 3;
    int confirmed_max_missed = 2;
};

// A tracker with these parameters, its own id counter and no trace lines.
inline ocsort::OCSort make_tracker(const TrackerParams& p) {
    // The arguments are positional and must stay in the constructor's order. The association
    // metric is fixed to "giou" and is not one of the parameters.
    ocsort::OCSort t(p.score_threshold, p.max_age, p.min_hits, p.iou_threshold, p.lookback, "giou",
                     p.direction_weight, p.low_score_pass, ocsort::OCSort::IdCounter::Own);
    t.setTraceOutput(nullptr);
    t.setPredictionTrackingParameters(p.max_prediction_frames,
                                      p.confidence_decay, p.min_confidence, p.hit_streak_decay,
                                      p.stable_hit_streak, p.stable_max_missed, p.confirmed_max_missed);
    return t;
}

}  // namespace tavrin_python

#endif
