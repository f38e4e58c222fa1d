#include "identity.h"

#include "assignment.h"

namespace tavrin::eval::detail {

IdentityCounts identity_counts(const ScoringSequence& sequence) {
    constexpr double kMatchIou = 0.5;
    // Frames in which each (gt id, tracker id) pair overlaps enough; the counts are whole
    // numbers, so the matching on them is exact.
    IdPairIndex index;
    std::vector<WeightedPair> overlapping;
    for (const ScoringFrame& frame : sequence.frames) {
        for (std::size_t g = 0; g < frame.gt_ids.size(); ++g) {
            for (std::size_t t = 0; t < frame.tracker_ids.size(); ++t) {
                if (!reaches(frame.similarity(g, t), kMatchIou)) continue;
                const std::size_t slot = index.slot(frame.gt_ids[g], frame.tracker_ids[t]);
                if (slot == overlapping.size()) overlapping.push_back({frame.gt_ids[g], frame.tracker_ids[t], 0.0});
                overlapping[slot].weight += 1;
            }
        }
    }
    const std::vector<WeightedPair> counted = overlapping;  // the matcher reorders its input
    MaxWeightMatcher matcher;
    std::int64_t idtp = 0;
    for (const auto& [g, t] : matcher.match(overlapping, sequence.gt_id_count, sequence.tracker_id_count)) {
        idtp += static_cast<std::int64_t>(counted[index.at(g, t)].weight);
    }
    IdentityCounts counts;
    counts.idtp = idtp;
    counts.idfn = sequence.gt_dets - idtp;
    counts.idfp = sequence.tracker_dets - idtp;
    return counts;
}

}  // namespace tavrin::eval::detail
