/*
 * Turns a loaded sequence into per-frame scoring input. prepare_sequence checks every row, then
 * walks the ground-truth and tracker rows together frame by frame. In each frame it computes all
 * gt-tracker IoUs, drops tracker boxes matched to distractor classes (except on MOT15), keeps only
 * target gt rows and gives scored ids dense labels. Each output frame holds those labels and the
 * positive IoUs between targets and kept boxes, indexed by position within the frame, which is
 * what the counters read.
 */
#include "frames.h"

#include "assignment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace tavrin::eval::detail {

// Boxes are left, top, width, height. Disjoint or edge-touching boxes give 0, as does a zero
// union. Example: (0,0,2,2) and (1,0,2,2) overlap 1 x 2 = 2 over a union of 4 + 4 - 2 = 6, so IoU
// is 1/3.
double box_iou(const Box& a, const Box& b) {
    const double overlap_w = std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left);
    if (overlap_w <= 0) return 0;
    const double overlap_h = std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top);
    if (overlap_h <= 0) return 0;
    const double overlap = overlap_w * overlap_h;
    const double united = a.width * a.height + b.width * b.height - overlap;
    return united > 0 ? overlap / united : 0;
}

namespace {

constexpr double kDistractorMatchIou = 0.5;

bool is_distractor(int cls, Benchmark benchmark) {
    // 2 person on vehicle, 7 static person, 8 distractor, 12 reflection; MOT20 adds
    // 6 non-motorised vehicle.
    return cls == 2 || cls == 7 || cls == 8 || cls == 12 || (benchmark == Benchmark::MOT20 && cls == 6);
}

bool is_target(const GroundTruthRow& row, Benchmark benchmark) {
    // On MOT15 the class is not checked, so only the consider flag decides.
    return row.consider != 0 && (benchmark == Benchmark::MOT15 || row.cls == 1);
}

std::string number_text(double value) {
    char text[32];
    // %g keeps numbers in messages short.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

template <typename Row>
void check_row(const Row& row, int length, const std::string& source) {
    if (row.frame < 1 || row.frame > length) {
        throw InputError(located_message(source, row.line, "frame " + std::to_string(row.frame) +
                                         " is outside the sequence (frames 1 to " + std::to_string(length) + ")"));
    }
    const Box& b = row.box;
    if (!std::isfinite(b.left) || !std::isfinite(b.top) || !std::isfinite(b.width) || !std::isfinite(b.height)) {
        throw InputError(located_message(source, row.line, "box is not finite"));
    }
    if (b.width < 0 || b.height < 0) {
        throw InputError(located_message(source, row.line,
                                         "negative box size " + number_text(b.width) + " x " + number_text(b.height)));
    }
}

// Row indices in frame order (input order within a frame); every row checked first. Only the
// frames that hold rows take room, however long the sequence claims to be.
template <typename Row>
std::vector<std::size_t> rows_in_frame_order(const std::vector<Row>& rows, int length, const std::string& source) {
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        check_row(rows[i], length, source);
        order[i] = i;
    }
    // Stable, so rows of one frame keep file order and positions within a frame follow the file.
    std::stable_sort(order.begin(), order.end(),
                     [&rows](std::size_t a, std::size_t b) { return rows[a].frame < rows[b].frame; });
    return order;
}

// Moves `next` past the rows of `frame` in `order`, collecting them into `out`.
template <typename Row>
void take_frame(const std::vector<Row>& rows, const std::vector<std::size_t>& order, std::size_t& next, int frame,
                std::vector<std::size_t>& out) {
    // Relies on order being sorted by frame; a frame with no rows on this side leaves out empty.
    out.clear();
    while (next < order.size() && rows[order[next]].frame == frame) out.push_back(order[next++]);
}

// Dense 0..n-1 labels for ids in order of first appearance, refusing an id twice in a frame.
class IdLabels {
public:
    IdLabels(const char* what, const std::string& source) : what_(what), source_(source) {}

    // The next label is the count so far. Frames arrive in increasing order, so comparing with the
    // id's last frame is enough to catch a repeat; the message cites the earlier line when it is
    // known.
    int label(std::int64_t id, int frame, int line) {
        const auto [it, added] = labels_.try_emplace(id, static_cast<int>(last_frame_.size()));
        if (added) {
            last_frame_.push_back(frame);
            last_line_.push_back(line);
            return it->second;
        }
        const int label = it->second;
        if (last_frame_[label] == frame) {
            throw InputError(located_message(
                source_, line,
                std::string(what_) + " id " + std::to_string(id) + " appears twice in frame " + std::to_string(frame) +
                    (last_line_[label] > 0 ? " (also line " + std::to_string(last_line_[label]) + ")" : "")));
        }
        last_frame_[label] = frame;
        last_line_[label] = line;
        return label;
    }

    int count() const { return static_cast<int>(last_frame_.size()); }

private:
    const char* what_;
    // Held by reference: the source string must outlive the labeller, as the sequence's sources do
    // in prepare_sequence.
    const std::string& source_;
    std::unordered_map<std::int64_t, int> labels_;
    std::vector<int> last_frame_, last_line_;
};

}  // namespace

ScoringSequence prepare_sequence(const SequenceData& sequence, Benchmark benchmark) {
    if (sequence.length < 1) {
        throw InputError(sequence.name + ": sequence length " + std::to_string(sequence.length) + " is not positive");
    }
    const auto gt_order = rows_in_frame_order(sequence.gt, sequence.length, sequence.gt_source);
    const auto tracker_order = rows_in_frame_order(sequence.tracker, sequence.length, sequence.tracker_source);

    // Every id is checked for repeats within a frame; only the rows scored are labelled.
    IdLabels all_gt("gt", sequence.gt_source), target_gt("gt", sequence.gt_source);
    // A duplicate among distractors or removed boxes is thus still refused by the all_ labellers,
    // and an id that never appears on a scored row gets no label, so it does not count in
    // gt_id_count or tracker_id_count.
    IdLabels all_tracker("tracker", sequence.tracker_source), kept_tracker("tracker", sequence.tracker_source);
    ScoringSequence scoring;
    MaxWeightMatcher matcher;
    std::vector<double> all_iou;
    std::vector<WeightedPair> candidates;
    std::vector<char> removed;
    std::vector<std::size_t> targets, kept, gt_rows, tracker_rows;
    std::size_t next_gt = 0, next_tracker = 0;

    while (next_gt < gt_order.size() || next_tracker < tracker_order.size()) {
        // The smaller of the two head frames; an exhausted side offers length, which no checked
        // row exceeds. Example: gt next at frame 3 and tracker at 5 gives frame 3 with no tracker
        // rows. Frames with no rows at all are never visited.
        const int frame = std::min(next_gt < gt_order.size() ? sequence.gt[gt_order[next_gt]].frame : sequence.length,
                                   next_tracker < tracker_order.size()
                                       ? sequence.tracker[tracker_order[next_tracker]].frame
                                       : sequence.length);
        take_frame(sequence.gt, gt_order, next_gt, frame, gt_rows);
        take_frame(sequence.tracker, tracker_order, next_tracker, frame, tracker_rows);
        for (const std::size_t i : gt_rows) all_gt.label(sequence.gt[i].id, frame, sequence.gt[i].line);
        for (const std::size_t i : tracker_rows) {
            all_tracker.label(sequence.tracker[i].id, frame, sequence.tracker[i].line);
        }

        // IoU of every gt row with every tracker box: the distractor rule needs all gt rows.
        const std::size_t nt = tracker_rows.size();
        all_iou.resize(gt_rows.size() * nt);
        for (std::size_t g = 0; g < gt_rows.size(); ++g) {
            for (std::size_t t = 0; t < nt; ++t) {
                all_iou[g * nt + t] = box_iou(sequence.gt[gt_rows[g]].box, sequence.tracker[tracker_rows[t]].box);
            }
        }

        removed.assign(nt, 0);
        if (benchmark != Benchmark::MOT15) {
            candidates.clear();
            for (std::size_t k = 0; k < all_iou.size(); ++k) {
                if (reaches(all_iou[k], kDistractorMatchIou)) {
                    // Row-major index: with nt = 3, k = 7 is gt row 2, tracker 1.
                    candidates.push_back({static_cast<int>(k / nt), static_cast<int>(k % nt), all_iou[k]});
                }
            }
            // One-to-one matching of maximal total IoU over all gt rows, targets included, so a
            // box that fits a target better is kept; a box matched to a distractor is dropped from
            // scoring altogether.
            for (const WeightedPair& m : matcher.match(candidates, static_cast<int>(gt_rows.size()), static_cast<int>(nt))) {
                if (is_distractor(sequence.gt[gt_rows[m.row]].cls, benchmark)) removed[m.col] = 1;
            }
        }

        // A frame entry exists for every frame holding any row, even if filtering leaves it empty.
        ScoringFrame& out = scoring.frames.emplace_back();
        targets.clear();
        for (std::size_t g = 0; g < gt_rows.size(); ++g) {
            const GroundTruthRow& row = sequence.gt[gt_rows[g]];
            if (!is_target(row, benchmark)) continue;
            targets.push_back(g);
            out.gt_ids.push_back(target_gt.label(row.id, frame, row.line));
        }
        kept.clear();
        for (std::size_t t = 0; t < nt; ++t) {
            if (removed[t]) continue;
            const TrackerRow& row = sequence.tracker[tracker_rows[t]];
            kept.push_back(t);
            out.tracker_ids.push_back(kept_tracker.label(row.id, frame, row.line));
        }
        for (std::size_t g = 0; g < targets.size(); ++g) {
            for (std::size_t t = 0; t < kept.size(); ++t) {
                const double iou = all_iou[targets[g] * nt + kept[t]];
                // Indices are positions in out.gt_ids and out.tracker_ids, not in gt_rows or
                // tracker_rows; zero overlaps are not stored.
                if (iou > 0) out.overlaps.push_back({static_cast<int>(g), static_cast<int>(t), iou});
            }
        }
        scoring.gt_dets += static_cast<std::int64_t>(targets.size());
        scoring.tracker_dets += static_cast<std::int64_t>(kept.size());
    }
    // Only ids of scored rows are counted.
    scoring.gt_id_count = target_gt.count();
    scoring.tracker_id_count = kept_tracker.count();
    return scoring;
}

}  // namespace tavrin::eval::detail
