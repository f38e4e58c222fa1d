#include "metric_counts.h"

#include "assignment.h"

namespace tavrin::eval::detail {

IdentityCounts identity_counts(const ScoringSequence& sequence) {
    constexpr double kMatchIou = 0.5;
    // Frames in which each (gt id, tracker id) pair overlaps enough; the counts are whole
    // numbers, so the matching on them is exact.
    IdPairIndex index;
    std::vector<WeightedPair> overlapping;
    for (const ScoringFrame& frame : sequence.frames) {
        for (const Overlap& o : frame.overlaps) {
            if (!reaches(o.iou, kMatchIou)) continue;
            const int gt = frame.gt_ids[o.gt], tracker = frame.tracker_ids[o.tracker];
            const std::size_t slot = index.slot(gt, tracker);
            if (slot == overlapping.size()) overlapping.push_back({gt, tracker, 0.0});
            overlapping[slot].weight += 1;
        }
    }
    MaxWeightMatcher matcher;
    std::int64_t idtp = 0;
    for (const WeightedPair& m : matcher.match(overlapping, sequence.gt_id_count, sequence.tracker_id_count)) {
        idtp += static_cast<std::int64_t>(m.weight);
    }
    IdentityCounts counts;
    counts.idtp = idtp;
    counts.idfn = sequence.gt_dets - idtp;
    counts.idfp = sequence.tracker_dets - idtp;
    return counts;
}

}  // namespace tavrin::eval::detail
