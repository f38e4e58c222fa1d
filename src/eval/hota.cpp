#include "metric_counts.h"

#include "assignment.h"

#include <algorithm>

namespace tavrin::eval::detail {

namespace {

double safe_ratio(double num, double den) { return den > 0 ? num / den : 0.0; }

}  // namespace

HotaCounts hota_counts(const ScoringSequence& sequence) {
    std::vector<double> gt_frames(sequence.gt_id_count, 0.0), tracker_frames(sequence.tracker_id_count, 0.0);

    // Global alignment: how much each (gt id, tracker id) pair overlaps over the sequence, each
    // frame's IoU shared out against the other boxes the two overlap in that frame.
    IdPairIndex index;
    std::vector<double> potential;
    std::vector<std::size_t> overlap_slots;  // the slot of every frame's every overlap, in order
    std::vector<double> row_sums, col_sums;
    for (const ScoringFrame& frame : sequence.frames) {
        row_sums.assign(frame.gt_ids.size(), 0.0);
        col_sums.assign(frame.tracker_ids.size(), 0.0);
        for (const Overlap& o : frame.overlaps) {
            row_sums[o.gt] += o.iou;
            col_sums[o.tracker] += o.iou;
        }
        for (const int id : frame.gt_ids) gt_frames[id] += 1;
        for (const int id : frame.tracker_ids) tracker_frames[id] += 1;
        for (const Overlap& o : frame.overlaps) {
            const std::size_t slot = index.slot(frame.gt_ids[o.gt], frame.tracker_ids[o.tracker]);
            if (slot == potential.size()) potential.push_back(0.0);
            potential[slot] += o.iou / (row_sums[o.gt] + col_sums[o.tracker] - o.iou);
            overlap_slots.push_back(slot);
        }
    }
    std::vector<double> alignment(potential.size());
    for (std::size_t s = 0; s < potential.size(); ++s) {
        const auto [gt, tracker] = index.pairs()[s];
        alignment[s] = potential[s] / (gt_frames[gt] + tracker_frames[tracker] - potential[s]);
    }

    // Per frame, the matching of most alignment-weighted IoU; a match counts at every threshold
    // its IoU reaches.
    HotaCounts counts;
    AlphaValues loc_sums{};
    std::vector<int> pair_matches(index.pairs().size() * kHotaAlphaCount, 0);
    MaxWeightMatcher matcher;
    std::vector<WeightedPair> candidates;
    std::size_t frame_slots = 0;  // where this frame's overlaps start in overlap_slots
    for (const ScoringFrame& frame : sequence.frames) {
        candidates.clear();
        for (std::size_t k = 0; k < frame.overlaps.size(); ++k) {
            const Overlap& o = frame.overlaps[k];
            candidates.push_back({o.gt, o.tracker, alignment[overlap_slots[frame_slots + k]] * o.iou, static_cast<int>(k)});
        }
        for (const WeightedPair& m :
             matcher.match(candidates, static_cast<int>(frame.gt_ids.size()), static_cast<int>(frame.tracker_ids.size()))) {
            const double iou = frame.overlaps[m.tag].iou;
            const std::size_t slot = overlap_slots[frame_slots + m.tag];
            for (int k = 0; k < kHotaAlphaCount && reaches(iou, hota_alpha(k)); ++k) {
                ++counts.tp[k];
                loc_sums[k] += iou;
                ++pair_matches[slot * kHotaAlphaCount + k];
            }
        }
        frame_slots += frame.overlaps.size();
    }

    AlphaValues ass_a{}, ass_re{}, ass_pr{};
    for (std::size_t s = 0; s < index.pairs().size(); ++s) {
        const double gt = gt_frames[index.pairs()[s].first], tracker = tracker_frames[index.pairs()[s].second];
        for (int k = 0; k < kHotaAlphaCount; ++k) {
            const double m = pair_matches[s * kHotaAlphaCount + k];
            if (m == 0) continue;
            // Each of the pair's m true positives scores the pair's association.
            ass_a[k] += m * m / (gt + tracker - m);
            ass_re[k] += m * m / gt;
            ass_pr[k] += m * m / tracker;
        }
    }
    for (int k = 0; k < kHotaAlphaCount; ++k) {
        const double tp = static_cast<double>(counts.tp[k]);
        counts.fn[k] = sequence.gt_dets - counts.tp[k];
        counts.fp[k] = sequence.tracker_dets - counts.tp[k];
        counts.ass_a[k] = safe_ratio(ass_a[k], tp);
        counts.ass_re[k] = safe_ratio(ass_re[k], tp);
        counts.ass_pr[k] = safe_ratio(ass_pr[k], tp);
        // Where nothing is matched there is nothing to localise badly.
        counts.loc_a[k] = counts.tp[k] > 0 ? loc_sums[k] / tp : 1.0;
    }
    return counts;
}

}  // namespace tavrin::eval::detail
