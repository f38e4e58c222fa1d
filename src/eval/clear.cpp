#include "metric_counts.h"

#include "assignment.h"

namespace tavrin::eval::detail {

namespace {

constexpr double kMatchIou = 0.5;
// Far above any sum of IoUs in a frame, so keeping a pair always outweighs better overlaps.
constexpr double kContinuityBonus = 1000;
constexpr double kMostlyTracked = 0.8;
constexpr double kMostlyLost = 0.2;

}  // namespace

ClearCounts clear_counts(const ScoringSequence& sequence) {
    ClearCounts counts;
    const std::size_t gt_ids = static_cast<std::size_t>(sequence.gt_id_count);
    // Frames count as steps only where there is something to match: a frame without targets
    // or without tracker boxes breaks no continuity (a track matched on both sides of it keeps
    // its pair and is not fragmented).
    int now = -1;
    // The last step each gt id was matched in (never = two before the first, so that no step
    // sees it as matched the step before), and the tracker id of that match.
    std::vector<int> matched_frame(gt_ids, -2);
    std::vector<int> partner(gt_ids, -1);
    std::vector<int> frames_present(gt_ids, 0), frames_matched(gt_ids, 0), match_runs(gt_ids, 0);
    MaxWeightMatcher matcher;
    std::vector<WeightedPair> candidates;

    for (std::size_t f = 0; f < sequence.frames.size(); ++f) {
        const ScoringFrame& frame = sequence.frames[f];
        const std::size_t ng = frame.gt_ids.size(), nt = frame.tracker_ids.size();
        for (const int gt : frame.gt_ids) ++frames_present[gt];
        if (ng == 0 || nt == 0) {
            counts.fn += static_cast<std::int64_t>(ng);
            counts.fp += static_cast<std::int64_t>(nt);
            continue;
        }
        ++now;
        candidates.clear();
        for (std::size_t k = 0; k < frame.overlaps.size(); ++k) {
            const Overlap& o = frame.overlaps[k];
            if (!reaches(o.iou, kMatchIou)) continue;
            const int gt = frame.gt_ids[o.gt];
            const bool kept_pair = matched_frame[gt] == now - 1 && partner[gt] == frame.tracker_ids[o.tracker];
            candidates.push_back({o.gt, o.tracker, o.iou + (kept_pair ? kContinuityBonus : 0.0), static_cast<int>(k)});
        }
        const auto& matches = matcher.match(candidates, static_cast<int>(ng), static_cast<int>(nt));
        for (const WeightedPair& m : matches) {
            const int gt = frame.gt_ids[m.row], tracker = frame.tracker_ids[m.col];
            if (partner[gt] >= 0 && partner[gt] != tracker) ++counts.idsw;
            if (matched_frame[gt] != now - 1) ++match_runs[gt];
            matched_frame[gt] = now;
            partner[gt] = tracker;
            ++frames_matched[gt];
            counts.match_iou_sum += frame.overlaps[m.tag].iou;
        }
        const auto tp = static_cast<std::int64_t>(matches.size());
        counts.tp += tp;
        counts.fn += static_cast<std::int64_t>(ng) - tp;
        counts.fp += static_cast<std::int64_t>(nt) - tp;
    }

    for (std::size_t gt = 0; gt < gt_ids; ++gt) {
        if (match_runs[gt] > 0) counts.frag += match_runs[gt] - 1;
        const double covered = static_cast<double>(frames_matched[gt]) / frames_present[gt];
        if (covered > kMostlyTracked) {
            ++counts.mostly_tracked;
        } else if (covered < kMostlyLost) {
            ++counts.mostly_lost;
        } else {
            ++counts.partly_tracked;
        }
    }
    return counts;
}

}  // namespace tavrin::eval::detail
