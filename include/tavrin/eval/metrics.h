#ifndef TAVRIN_EVAL_METRICS_H
#define TAVRIN_EVAL_METRICS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::eval {

// HOTA is taken at the localisation thresholds 0.05, 0.10, ..., 0.95.
constexpr int kHotaAlphaCount = 19;
double hota_alpha(int index);

using AlphaCounts = std::array<std::int64_t, kHotaAlphaCount>;
using AlphaValues = std::array<double, kHotaAlphaCount>;

// CLEAR MOT counts at IoU 0.5. `match_iou_sum` is the total IoU of the matches (MOTP's sum).
struct ClearCounts {
    std::int64_t tp = 0, fn = 0, fp = 0, idsw = 0, frag = 0;
    std::int64_t mostly_tracked = 0, partly_tracked = 0, mostly_lost = 0;
    double match_iou_sum = 0;
};

// Identity counts at IoU 0.5 under the best one-to-one matching of ids.
struct IdentityCounts {
    std::int64_t idtp = 0, idfn = 0, idfp = 0;
};

// HOTA per threshold: detection counts, and the association and localisation means over
// the true positives (so sequences combine weighted by their true positives).
struct HotaCounts {
    AlphaCounts tp{}, fn{}, fp{};
    AlphaValues ass_a{}, ass_re{}, ass_pr{}, loc_a{};
};

// What one sequence (or several, combined) scored, in sums that combine exactly.
struct SequenceScores {
    std::string name;
    ClearCounts clear;
    IdentityCounts identity;
    HotaCounts hota;
    std::int64_t tracker_dets = 0, gt_dets = 0, tracker_ids = 0, gt_ids = 0;
};

// The figures derived from the sums; ratios are fractions (0.7363 = 73.63%).
struct Figures {
    double hota = 0, det_a = 0, ass_a = 0, det_re = 0, det_pr = 0, ass_re = 0, ass_pr = 0, loc_a = 0;
    double hota0 = 0;
    // HOTA and its two halves at each threshold (hota_alpha(k)), whose means are the above.
    AlphaValues hota_curve{}, det_a_curve{}, ass_a_curve{};
    double mota = 0, motp = 0, moda = 0, smota = 0;
    double idf1 = 0, idr = 0, idp = 0;
};

Figures figures(const SequenceScores& scores);

// Several sequences as one: counts summed, the HOTA means weighted by each sequence's true
// positives at each threshold.
SequenceScores combine(const std::vector<SequenceScores>& sequences, const std::string& name = "COMBINED");

}  // namespace tavrin::eval

#endif
