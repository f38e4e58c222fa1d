/*
 * Builds IoU or GIoU matrices and centre-direction matrices, and matches detections to tracks.
 * associate checks the shapes and hands the work to associate_into, which fills reusable scratch
 * buffers. First it writes padded track columns and the IoU matrix, counting pairs above the
 * threshold for each detection and each track. If at least one pair passes and no detection or
 * track has more than one, those pairs are taken directly. Otherwise a cost with a direction term
 * is built and solved as an assignment. Last, pairs whose IoU falls below the threshold are split
 * back into the unmatched lists.
 */
#include <tavrin/association.h>

#include "association_internal.h"
#include "lapjv_internal.h"
#include "pair_kernels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ocsort {

namespace {

using Eigen::ArrayXXf;
using Eigen::Index;

// Wrong shapes would make Eigen read outside the matrices, so they are refused up front.
void require(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
}

// An empty list passes whatever its column count.
void require_boxes(const Eigen::MatrixXf& boxes) {
    require(boxes.rows() == 0 || boxes.cols() >= 4, "box lists need at least four columns (x1, y1, x2, y2)");
}

using RowArrayXf = Eigen::Array<float, 1, Eigen::Dynamic>;

// The pointers point into the matrix's column-major storage, so each column is contiguous. They
// stay valid only while boxes lives and is not resized.
internal::BoxColumns corners(const Eigen::MatrixXf& boxes) {
    return {boxes.col(0).data(), boxes.col(1).data(), boxes.col(2).data(), boxes.col(3).data()};
}

// The first list's corners copied into columns with the room the loops read past their end.
struct PaddedCorners {
    std::vector<float> values;
    internal::BoxColumns columns;

    // Each column takes n + kTailRoom floats. The room after the n boxes is zero.
    explicit PaddedCorners(const Eigen::MatrixXf& boxes) {
        const std::size_t n = static_cast<std::size_t>(boxes.rows());
        const std::size_t stride = n + internal::kTailRoom;
        values.assign(4 * stride, 0.0f);
        for (Index k = 0; k < 4; ++k) std::copy_n(boxes.col(k).data(), n, values.data() + k * stride);
        columns = {values.data(), values.data() + stride, values.data() + 2 * stride, values.data() + 3 * stride};
    }
};

// IoU, or with penalised the rescaled GIoU when every enclosing box has an area (one
// degenerate enclosing box would divide by zero, so then the whole matrix stays plain IoU).
Eigen::MatrixXf similarity(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2, bool penalised) {
    // If either list is empty, the result is an na x nb matrix with no entries. This returns
    // before the shape checks, so empty lists of any width are accepted.
    if (bboxes1.rows() == 0 || bboxes2.rows() == 0) return Eigen::MatrixXf(bboxes1.rows(), bboxes2.rows());
    require_boxes(bboxes1);
    require_boxes(bboxes2);
    const PaddedCorners first(bboxes1);
    const internal::BoxLists c{bboxes1.rows(), bboxes2.rows(), first.columns, corners(bboxes2)};
    Eigen::MatrixXf out(c.na, c.nb);
    // Because of the &&, enclosed is run only when GIoU is asked for. Its answer covers the whole
    // matrix.
    internal::similarity(c, penalised && internal::enclosed(c), out.data());
    return out;
}

}  // namespace

Eigen::MatrixXf iou_batch(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2) {
    return similarity(bboxes1, bboxes2, false);
}

Eigen::MatrixXf giou_batch(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2) {
    return similarity(bboxes1, bboxes2, true);
}

std::tuple<Eigen::MatrixXf, Eigen::MatrixXf> speed_direction_batch(const Eigen::MatrixXf& dets,
                                                                   const Eigen::MatrixXf& tracks) {
    const Index nd = dets.rows();
    const Index nt = tracks.rows();
    if (nd == 0 || nt == 0) return {Eigen::MatrixXf(nt, nd), Eigen::MatrixXf(nt, nd)};
    require_boxes(dets);
    require_boxes(tracks);
    // Detection centres are laid out as a row and track centres as a column, so replicating them
    // gives tracks x detections grids.
    const RowArrayXf det_cx = (dets.col(0) + dets.col(2)).transpose().array() / 2.0f;
    const RowArrayXf det_cy = (dets.col(1) + dets.col(3)).transpose().array() / 2.0f;
    const Eigen::ArrayXf trk_cx = (tracks.col(0) + tracks.col(2)).array() / 2.0f;
    const Eigen::ArrayXf trk_cy = (tracks.col(1) + tracks.col(3)).array() / 2.0f;

    // tracks x detections
    const ArrayXXf dx = det_cx.replicate(nt, 1) - trk_cx.replicate(1, nd);
    const ArrayXXf dy = det_cy.replicate(nt, 1) - trk_cy.replicate(1, nd);
    // The 1e-6 gives a coincident pair (0, 0). A track centre at (0, 0) and a detection centre at
    // (3, 4) give 0.8 for dy and 0.6 for dx.
    const ArrayXXf norm = (dx * dx + dy * dy).sqrt() + 0.000001f;
    return {(dy / norm).matrix(), (dx / norm).matrix()};
}

std::tuple<std::vector<Eigen::Matrix<int, 1, 2> >, std::vector<int>, std::vector<int> > associate(
    Eigen::MatrixXf detections, Eigen::MatrixXf tracks, float match_threshold, Eigen::MatrixXf velocities,
    Eigen::MatrixXf previous_observations, float direction_weight) {
    const Index nd = detections.rows();
    const Index nt = tracks.rows();
    std::vector<Eigen::Matrix<int, 1, 2> > matches;
    std::vector<int> unmatched_dets;
    std::vector<int> unmatched_trks;
    // Without tracks every detection is unmatched, whatever the shapes.
    if (nt > 0) {
        // The score is read from the second-to-last column. Six-column rows (x1, y1, x2, y2,
        // score, class) use column 4.
        require(nd == 0 || detections.cols() >= 4,
                "detections need a box in columns 0..3 and a score in the second-to-last column");
        require(tracks.cols() >= 4, "tracks need a box in columns 0..3");
        require(velocities.rows() == nt && velocities.cols() >= 2, "velocities need one (dy, dx) row per track");
        require(previous_observations.rows() == nt && previous_observations.cols() >= 5,
                "previous observations need one five-column row per track");
    }

    // A fresh scratch is made for each call here. Callers of associate_into can keep one to reuse
    // its buffers.
    internal::AssociationScratch scratch;
    internal::associate_into(detections, tracks, match_threshold, velocities, previous_observations, direction_weight,
                             scratch, matches, unmatched_dets, unmatched_trks);
    return {matches, unmatched_dets, unmatched_trks};
}

namespace internal {

namespace {

// Room after the track columns and the pair matrices for the pair loops' last vectors.
constexpr std::size_t kPad = kTailRoom;

}  // namespace

void associate_into(const Eigen::MatrixXf& detections, const MatrixView& tracks, float match_threshold,
                    const MatrixView& velocities, const MatrixView& previous_observations,
                    float direction_weight, AssociationScratch& scratch, std::vector<Eigen::Matrix<int, 1, 2> >& matches,
                    std::vector<int>& unmatched_dets, std::vector<int>& unmatched_trks) {
    const Index nd = detections.rows();
    const Index nt = tracks.rows();
    matches.clear();
    unmatched_dets.clear();
    unmatched_trks.clear();
    // With no tracks, every detection index is listed in order and no column is read.
    if (nt == 0) {
        for (Index d = 0; d < nd; ++d) unmatched_dets.push_back(static_cast<int>(d));
        return;
    }
    const std::size_t snd = static_cast<std::size_t>(nd);
    const std::size_t snt = static_cast<std::size_t>(nt);
    const std::size_t pairs = snd * snt;
    // ntp is the padded track length that every track column uses.
    const std::size_t ntp = snt + kPad;

    std::vector<std::pair<int, int> >& candidates = scratch.candidates;
    candidates.clear();
    if (nd > 0) {
        // iou holds the detections x tracks matrix (row-major), room for the last vector's spill,
        // the track columns, then the per-detection values.
        enum Column { kX1, kY1, kX2, kY2, kArea, kPrevCx, kPrevCy, kVelX, kVelY, kValid, kColumns };
        std::vector<float>& iou = scratch.iou;
        iou.resize(pairs + kPad + kColumns * ntp + 2 * snd);
        float* const columns = iou.data() + pairs + kPad;
        const auto column = [&](Column k) { return columns + k * ntp; };
        for (Column k : {kX1, kY1, kX2, kY2}) {
            std::copy_n(tracks.col(k).data(), snt, column(k));
            // Zeroing the padding gives padded lanes a zero area and fixed values.
            std::fill(column(k) + snt, column(k) + ntp, 0.0f);
        }
        for (std::size_t t = 0; t < ntp; ++t)
            column(kArea)[t] = (column(kX2)[t] - column(kX1)[t]) * (column(kY2)[t] - column(kY1)[t]);
        float* const det_cx = columns + kColumns * ntp;
        float* const det_cy = det_cx + snd;
        const BoxColumns det = corners(detections);

        // The score column is found from the width rather than fixed, so any width of at least
        // four works.
        const Index score_col = detections.cols() - 2;
        PairColumns c{};
        c.nd = nd;
        c.nt = nt;
        c.det = det;
        c.det_score = detections.col(score_col).data();
        c.det_cx = det_cx;
        c.det_cy = det_cy;
        c.trk = {column(kX1), column(kY1), column(kX2), column(kY2)};
        c.area = column(kArea);
        c.prev_cx = column(kPrevCx);
        c.prev_cy = column(kPrevCy);
        c.vel_x = column(kVelX);
        c.vel_y = column(kVelY);
        c.valid = column(kValid);

        // Pairs above the threshold, counted per detection and per track while the IoU is made.
        std::vector<int>& counts = scratch.counts;
        // counts holds per_det (nd values), then partner (nd values), then per_trk (nt values). A
        // partner of -1 means the detection has no partner.
        counts.assign(2 * snd + snt, 0);
        int* const per_det = counts.data();
        int* const partner = per_det + nd;
        int* const per_trk = partner + nd;
        std::fill(partner, partner + nd, -1);
        iou_rows(c, match_threshold, iou.data(), per_det, partner, per_trk);

        // Both ranges are non-empty here, so max_element can be dereferenced. A maximum of exactly
        // 1 on both sides means at least one pair passes and none of them share a detection or a
        // track.
        const bool one_to_one =
            *std::max_element(per_det, per_det + nd) == 1 && *std::max_element(per_trk, per_trk + nt) == 1;
        if (one_to_one) {
            for (Index d = 0; d < nd; ++d) {
                if (partner[d] >= 0) candidates.emplace_back(static_cast<int>(d), partner[d]);
            }
        } else {
            // The direction term only feeds the solver, so the shortcut never pays for it.
            // Per-track values are made once here, with the operations the pair formula
            // would repeat for every detection.
            for (std::size_t t = 0; t < snt; ++t) {
                const Index r = static_cast<Index>(t);
                // The look-back centre comes from the first four values. A fifth value below zero,
                // such as the -1 fill, marks the track as having no look-back observation.
                column(kPrevCx)[t] = (previous_observations(r, 0) + previous_observations(r, 2)) / 2.0f;
                column(kPrevCy)[t] = (previous_observations(r, 1) + previous_observations(r, 3)) / 2.0f;
                // Velocity rows are (dy, dx), so column 1 is the x part.
                column(kVelX)[t] = velocities(r, 1);
                column(kVelY)[t] = velocities(r, 0);
                column(kValid)[t] = previous_observations(r, 4) >= 0.0f ? 1.0f : 0.0f;
            }
            for (Column k : {kPrevCx, kPrevCy, kVelX, kVelY, kValid}) std::fill(column(k) + snt, column(k) + ntp, 0.0f);
            for (std::size_t d = 0; d < snd; ++d) {
                det_cx[d] = (det.x1[d] + det.x2[d]) / 2.0f;
                det_cy[d] = (det.y1[d] + det.y2[d]) / 2.0f;
            }
            std::vector<float>& cost = scratch.work;
            cost.resize(pairs + kPad);
            cost_rows(c, direction_weight, iou.data(), cost.data());
            std::vector<int>& row_assignment = scratch.row_assignment;
            // Afterwards, row_assignment[d] holds the chosen track for detection d, or a negative
            // value when it has none.
            exec_flat(cost.data(), snd, snt, row_assignment, scratch.col_assignment, true, kMatchCostCap, true);
            for (Index d = 0; d < nd; ++d) {
                if (row_assignment[d] >= 0) candidates.emplace_back(static_cast<int>(d), row_assignment[d]);
            }
        }
    }

    std::vector<char>& taken = scratch.taken;
    taken.assign(snd + snt, 0);
    char* const det_taken = taken.data();
    char* const trk_taken = det_taken + nd;
    // Marking every candidate first means the unmatched lists start with the indices that had no
    // candidate at all, in ascending order.
    for (const auto& c : candidates) {
        det_taken[c.first] = 1;
        trk_taken[c.second] = 1;
    }
    for (Index d = 0; d < nd; ++d) {
        if (!det_taken[d]) unmatched_dets.push_back(static_cast<int>(d));
    }
    for (Index t = 0; t < nt; ++t) {
        if (!trk_taken[t]) unmatched_trks.push_back(static_cast<int>(t));
    }

    const float* const iou = scratch.iou.data();
    // A solver pair can fall below the threshold because the cost also weighs direction. Such
    // pairs are appended to the unmatched lists. For example, detection 2 and track 0 at IoU 0.2
    // with a threshold of 0.3 are both appended, after the never-paired indices, so the lists need
    // not be sorted.
    for (const auto& c : candidates) {
        if (iou[static_cast<std::size_t>(c.first) * snt + static_cast<std::size_t>(c.second)] < match_threshold) {
            unmatched_dets.push_back(c.first);
            unmatched_trks.push_back(c.second);
        } else {
            matches.emplace_back(c.first, c.second);
        }
    }
}

}  // namespace internal

}  // namespace ocsort
