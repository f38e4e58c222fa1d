#ifndef TAVRIN_EVAL_FRAMES_H
#define TAVRIN_EVAL_FRAMES_H

#include <tavrin/eval/data.h>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrin::eval::detail {

// Two boxes of a frame that overlap: indices into the frame's gt_ids and tracker_ids.
struct Overlap {
    int gt;
    int tracker;
    double iou;
};

// What the metrics see of one frame: the targets' and the kept tracker boxes' ids (0..n-1
// over the sequence), and the pairs of them that overlap (IoU > 0; all others have IoU 0), by
// gt then tracker.
struct ScoringFrame {
    std::vector<int> gt_ids;
    std::vector<int> tracker_ids;
    std::vector<Overlap> overlaps;
};

struct ScoringSequence {
    // The frames that hold any box, in order (a frame without boxes changes no metric).
    std::vector<ScoringFrame> frames;
    int gt_id_count = 0;
    int tracker_id_count = 0;
    std::int64_t gt_dets = 0;
    std::int64_t tracker_dets = 0;
};

// Numbers the (gt id, tracker id) pairs a sequence meets, 0, 1, 2, ... in order of first
// meeting, so per-pair sums stay as small as the pairs that occur.
class IdPairIndex {
public:
    // The pair's number, given a new one when first seen.
    std::size_t slot(int gt_id, int tracker_id) {
        const auto [it, added] = slots_.try_emplace(key(gt_id, tracker_id), pairs_.size());
        if (added) pairs_.emplace_back(gt_id, tracker_id);
        return it->second;
    }
    const std::vector<std::pair<int, int>>& pairs() const { return pairs_; }

private:
    static std::uint64_t key(int gt_id, int tracker_id) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(gt_id)) << 32) |
               static_cast<std::uint32_t>(tracker_id);
    }
    std::unordered_map<std::uint64_t, std::size_t> slots_;
    std::vector<std::pair<int, int>> pairs_;
};

// IoU of two boxes; 0 when they do not overlap.
double box_iou(const Box& a, const Box& b);

// Whether an IoU meets a threshold. An IoU that is exactly the threshold on paper may come out
// a rounding error below it; it still counts.
inline bool reaches(double iou, double threshold) { return iou >= threshold - 1e-10; }

// Checks every row against the sequence (frames 1..length, sizes not negative, no id twice in
// a frame), applies the benchmark's ground-truth rules and relabels the ids. Throws InputError
// naming the source and line of the first bad row.
ScoringSequence prepare_sequence(const SequenceData& sequence, Benchmark benchmark);

}  // namespace tavrin::eval::detail

#endif
