#include "association.h"

#include "lapjv.h"

#include <stdexcept>

namespace ocsort {

namespace {

using Eigen::ArrayXXf;
using Eigen::Index;

// Wrong shapes would make Eigen read outside the matrices, so they are refused up front.
void require(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
}

void require_boxes(const Eigen::MatrixXf& boxes) {
    require(boxes.rows() == 0 || boxes.cols() >= 4, "box lists need at least four columns (x1, y1, x2, y2)");
}

// Pairwise intersection and union of two box lists, rows of `a` against rows of `b`.
struct Overlap {
    ArrayXXf inter;
    ArrayXXf uni;
};

Overlap overlap(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
    const Index na = a.rows();
    const Index nb = b.rows();
    const auto ax1 = a.col(0).array().replicate(1, nb);
    const auto ay1 = a.col(1).array().replicate(1, nb);
    const auto ax2 = a.col(2).array().replicate(1, nb);
    const auto ay2 = a.col(3).array().replicate(1, nb);
    const auto bx1 = b.col(0).transpose().array().replicate(na, 1);
    const auto by1 = b.col(1).transpose().array().replicate(na, 1);
    const auto bx2 = b.col(2).transpose().array().replicate(na, 1);
    const auto by2 = b.col(3).transpose().array().replicate(na, 1);

    Overlap o;
    o.inter = (ax2.min(bx2) - ax1.max(bx1)).max(0.0f) * (ay2.min(by2) - ay1.max(by1)).max(0.0f);
    const Eigen::ArrayXf area_a = (a.col(2) - a.col(0)).array() * (a.col(3) - a.col(1)).array();
    const Eigen::ArrayXf area_b = (b.col(2) - b.col(0)).array() * (b.col(3) - b.col(1)).array();
    o.uni = (area_a.replicate(1, nb) + area_b.transpose().replicate(na, 1)) - o.inter;
    return o;
}

}  // namespace

Eigen::MatrixXf iou_batch(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2) {
    if (bboxes1.rows() == 0 || bboxes2.rows() == 0) return Eigen::MatrixXf(bboxes1.rows(), bboxes2.rows());
    require_boxes(bboxes1);
    require_boxes(bboxes2);
    const Overlap o = overlap(bboxes1, bboxes2);
    return (o.inter / o.uni).matrix();
}

Eigen::MatrixXf giou_batch(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2) {
    if (bboxes1.rows() == 0 || bboxes2.rows() == 0) return Eigen::MatrixXf(bboxes1.rows(), bboxes2.rows());
    require_boxes(bboxes1);
    require_boxes(bboxes2);
    const Index na = bboxes1.rows();
    const Index nb = bboxes2.rows();
    const Overlap o = overlap(bboxes1, bboxes2);
    const ArrayXXf iou = o.inter / o.uni;

    const ArrayXXf wc = bboxes1.col(2).array().replicate(1, nb).max(bboxes2.col(2).transpose().array().replicate(na, 1)) -
                        bboxes1.col(0).array().replicate(1, nb).min(bboxes2.col(0).transpose().array().replicate(na, 1));
    const ArrayXXf hc = bboxes1.col(3).array().replicate(1, nb).max(bboxes2.col(3).transpose().array().replicate(na, 1)) -
                        bboxes1.col(1).array().replicate(1, nb).min(bboxes2.col(1).transpose().array().replicate(na, 1));
    // One degenerate enclosing box would divide by zero, so the whole matrix stays plain IoU.
    if (!((wc > 0.0f).all() && (hc > 0.0f).all())) return iou.matrix();

    const ArrayXXf enclose = wc * hc;
    const ArrayXXf giou = iou - (enclose - o.inter) / enclose;
    return ((giou + 1.0f) / 2.0f).matrix();
}

std::tuple<Eigen::MatrixXf, Eigen::MatrixXf> speed_direction_batch(const Eigen::MatrixXf& dets,
                                                                   const Eigen::MatrixXf& tracks) {
    const Index nd = dets.rows();
    const Index nt = tracks.rows();
    if (nd == 0 || nt == 0) return {Eigen::MatrixXf(nt, nd), Eigen::MatrixXf(nt, nd)};
    require_boxes(dets);
    require_boxes(tracks);
    const Eigen::ArrayXf det_cx = (dets.col(0) + dets.col(2)).array() / 2.0f;
    const Eigen::ArrayXf det_cy = (dets.col(1) + dets.col(3)).array() / 2.0f;
    const Eigen::ArrayXf trk_cx = (tracks.col(0) + tracks.col(2)).array() / 2.0f;
    const Eigen::ArrayXf trk_cy = (tracks.col(1) + tracks.col(3)).array() / 2.0f;

    const ArrayXXf dx = det_cx.transpose().replicate(nt, 1) - trk_cx.replicate(1, nd);
    const ArrayXXf dy = det_cy.transpose().replicate(nt, 1) - trk_cy.replicate(1, nd);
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

    if (nt == 0) {
        unmatched_dets.reserve(static_cast<std::size_t>(nd));
        for (Index d = 0; d < nd; ++d) unmatched_dets.push_back(static_cast<int>(d));
        return {matches, unmatched_dets, unmatched_trks};
    }
    require(nd == 0 || detections.cols() >= 4,
            "detections need a box in columns 0..3 and a score in the second-to-last column");
    require(tracks.cols() >= 4, "tracks need a box in columns 0..3");
    require(velocities.rows() == nt && velocities.cols() >= 2, "velocities need one (dy, dx) row per track");
    require(previous_observations.rows() == nt && previous_observations.cols() >= 5,
            "previous observations need one five-column row per track");

    const Eigen::MatrixXf iou = iou_batch(detections, tracks);

    std::vector<std::pair<int, int> > candidates;
    if (nd > 0) {
        const Eigen::Array<int, Eigen::Dynamic, Eigen::Dynamic> above = (iou.array() > match_threshold).cast<int>();
        if (above.rowwise().sum().maxCoeff() == 1 && above.colwise().sum().maxCoeff() == 1) {
            for (Index d = 0; d < nd; ++d) {
                for (Index t = 0; t < nt; ++t) {
                    if (above(d, t)) candidates.emplace_back(static_cast<int>(d), static_cast<int>(t));
                }
            }
        } else {
            // The direction term only feeds the solver, so the shortcut never pays for it.
            const auto directions = speed_direction_batch(detections, previous_observations);
            const Eigen::MatrixXf& dir_y = std::get<0>(directions);
            const Eigen::MatrixXf& dir_x = std::get<1>(directions);
            const ArrayXXf cosine =
                (velocities.col(1).array().replicate(1, nd) * dir_x.array() +
                 velocities.col(0).array().replicate(1, nd) * dir_y.array())
                    .min(1.0f)
                    .max(-1.0f);
            const ArrayXXf consistency = (1.5707964f - cosine.acos().abs()) / 3.1415927f;
            const Eigen::ArrayXf valid = (previous_observations.col(4).array() >= 0.0f).cast<float>();
            const Eigen::ArrayXf scores = detections.col(detections.cols() - 2).array();
            // tracks x detections, in the multiplication order of the score weighting
            const ArrayXXf direction_cost =
                ((valid.replicate(1, nd) * consistency) * direction_weight) * scores.transpose().replicate(nt, 1);

            std::vector<std::vector<float> > cost(static_cast<std::size_t>(nd),
                                                  std::vector<float>(static_cast<std::size_t>(nt)));
            for (Index d = 0; d < nd; ++d) {
                for (Index t = 0; t < nt; ++t) cost[d][t] = -(iou(d, t) + direction_cost(t, d));
            }
            std::vector<int> row_assignment;
            std::vector<int> col_assignment;
            execLapjv(cost, row_assignment, col_assignment, true, 0.01f, true);
            for (Index d = 0; d < nd; ++d) {
                if (row_assignment[d] >= 0) candidates.emplace_back(static_cast<int>(d), row_assignment[d]);
            }
        }
    }

    std::vector<char> det_taken(static_cast<std::size_t>(nd), 0);
    std::vector<char> trk_taken(static_cast<std::size_t>(nt), 0);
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

    matches.reserve(candidates.size());
    for (const auto& c : candidates) {
        if (iou(c.first, c.second) < match_threshold) {
            unmatched_dets.push_back(c.first);
            unmatched_trks.push_back(c.second);
        } else {
            matches.emplace_back(c.first, c.second);
        }
    }
    return {matches, unmatched_dets, unmatched_trks};
}

}  // namespace ocsort
