#include "association.h"

#include "acos_detail.h"
#include "lapjv_detail.h"

#include <algorithm>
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

using RowArrayXf = Eigen::Array<float, 1, Eigen::Dynamic>;

// Spreads a per-box value of the first list along its row of a pair matrix, or a per-box
// value of the second list down its column. Replicating along the vector's own length keeps
// the element access free of index divisions, which plain replicate() would pay per pair.
template <typename Column>
auto along_rows(const Column& first_value, Index n_second) {
    return first_value.rowwise().replicate(n_second);
}
template <typename Row>
auto down_columns(const Row& second_value, Index n_first) {
    return second_value.colwise().replicate(n_first);
}

// Corners of two box lists arranged for pairwise expressions: the first list's as columns,
// the second list's as rows.
struct PairCorners {
    Index na;
    Index nb;
    Eigen::ArrayXf ax1, ay1, ax2, ay2;
    RowArrayXf bx1, by1, bx2, by2;

    PairCorners(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b)
        : na(a.rows()),
          nb(b.rows()),
          ax1(a.col(0)),
          ay1(a.col(1)),
          ax2(a.col(2)),
          ay2(a.col(3)),
          bx1(b.col(0).transpose()),
          by1(b.col(1).transpose()),
          bx2(b.col(2).transpose()),
          by2(b.col(3).transpose()) {}

    template <typename Column>
    auto first(const Column& value) const {
        return along_rows(value, nb);
    }
    template <typename Row>
    auto second(const Row& value) const {
        return down_columns(value, na);
    }

    ArrayXXf intersection() const {
        return (first(ax2).min(second(bx2)) - first(ax1).max(second(bx1))).max(0.0f) *
               (first(ay2).min(second(by2)) - first(ay1).max(second(by1))).max(0.0f);
    }

    // Areas are not clamped: a reversed box counts negative.
    ArrayXXf union_with(const ArrayXXf& inter) const {
        const Eigen::ArrayXf area_a = (ax2 - ax1) * (ay2 - ay1);
        const RowArrayXf area_b = (bx2 - bx1) * (by2 - by1);
        return (first(area_a) + second(area_b)) - inter;
    }
};

}  // namespace

Eigen::MatrixXf iou_batch(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2) {
    if (bboxes1.rows() == 0 || bboxes2.rows() == 0) return Eigen::MatrixXf(bboxes1.rows(), bboxes2.rows());
    require_boxes(bboxes1);
    require_boxes(bboxes2);
    const PairCorners p(bboxes1, bboxes2);
    const ArrayXXf inter = p.intersection();
    return (inter / p.union_with(inter)).matrix();
}

Eigen::MatrixXf giou_batch(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2) {
    if (bboxes1.rows() == 0 || bboxes2.rows() == 0) return Eigen::MatrixXf(bboxes1.rows(), bboxes2.rows());
    require_boxes(bboxes1);
    require_boxes(bboxes2);
    const PairCorners p(bboxes1, bboxes2);
    const ArrayXXf inter = p.intersection();
    const ArrayXXf iou = inter / p.union_with(inter);

    const ArrayXXf wc = p.first(p.ax2).max(p.second(p.bx2)) - p.first(p.ax1).min(p.second(p.bx1));
    const ArrayXXf hc = p.first(p.ay2).max(p.second(p.by2)) - p.first(p.ay1).min(p.second(p.by1));
    // One degenerate enclosing box would divide by zero, so the whole matrix stays plain IoU.
    if (!((wc > 0.0f).all() && (hc > 0.0f).all())) return iou.matrix();

    const ArrayXXf enclose = wc * hc;
    return (((iou - (enclose - inter) / enclose) + 1.0f) / 2.0f).matrix();
}

std::tuple<Eigen::MatrixXf, Eigen::MatrixXf> speed_direction_batch(const Eigen::MatrixXf& dets,
                                                                   const Eigen::MatrixXf& tracks) {
    const Index nd = dets.rows();
    const Index nt = tracks.rows();
    if (nd == 0 || nt == 0) return {Eigen::MatrixXf(nt, nd), Eigen::MatrixXf(nt, nd)};
    require_boxes(dets);
    require_boxes(tracks);
    const RowArrayXf det_cx = (dets.col(0) + dets.col(2)).transpose().array() / 2.0f;
    const RowArrayXf det_cy = (dets.col(1) + dets.col(3)).transpose().array() / 2.0f;
    const Eigen::ArrayXf trk_cx = (tracks.col(0) + tracks.col(2)).array() / 2.0f;
    const Eigen::ArrayXf trk_cy = (tracks.col(1) + tracks.col(3)).array() / 2.0f;

    // tracks x detections
    const ArrayXXf dx = down_columns(det_cx, nt) - along_rows(trk_cx, nd);
    const ArrayXXf dy = down_columns(det_cy, nt) - along_rows(trk_cy, nd);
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
    candidates.reserve(static_cast<std::size_t>(std::min(nd, nt)));
    if (nd > 0) {
        // Pairs above the threshold, counted per detection and per track in one pass.
        std::vector<int> per_det(static_cast<std::size_t>(nd), 0);
        std::vector<int> per_trk(static_cast<std::size_t>(nt), 0);
        std::vector<int> partner(static_cast<std::size_t>(nd), -1);
        for (Index t = 0; t < nt; ++t) {
            for (Index d = 0; d < nd; ++d) {
                if (iou(d, t) > match_threshold) {
                    ++per_det[d];
                    ++per_trk[t];
                    partner[d] = static_cast<int>(t);
                }
            }
        }
        const bool one_to_one = *std::max_element(per_det.begin(), per_det.end()) == 1 &&
                                *std::max_element(per_trk.begin(), per_trk.end()) == 1;
        if (one_to_one) {
            for (Index d = 0; d < nd; ++d) {
                if (partner[d] >= 0) candidates.emplace_back(static_cast<int>(d), partner[d]);
            }
        } else {
            // The direction term only feeds the solver, so the shortcut never pays for it.
            const auto directions = speed_direction_batch(detections, previous_observations);
            const Eigen::MatrixXf& dir_y = std::get<0>(directions);
            const Eigen::MatrixXf& dir_x = std::get<1>(directions);
            const Eigen::ArrayXf vel_y = velocities.col(0);
            const Eigen::ArrayXf vel_x = velocities.col(1);
            // Starts as the cosine, turned into the angle in place.
            ArrayXXf angle =
                (along_rows(vel_x, nd) * dir_x.array() + along_rows(vel_y, nd) * dir_y.array()).min(1.0f).max(-1.0f);
            detail::acos_array(angle.data(), angle.data(), static_cast<std::size_t>(angle.size()));
            const ArrayXXf consistency = (1.5707964f - angle.abs()) / 3.1415927f;
            const Eigen::ArrayXf valid = (previous_observations.col(4).array() >= 0.0f).cast<float>();
            const RowArrayXf scores = detections.col(detections.cols() - 2).transpose();
            // tracks x detections
            const ArrayXXf direction_cost =
                ((along_rows(valid, nd) * consistency) * direction_weight) * down_columns(scores, nt);

            // detections x tracks, row-major
            std::vector<float> cost(static_cast<std::size_t>(nd * nt));
            for (Index d = 0; d < nd; ++d) {
                float* const row = cost.data() + d * nt;
                for (Index t = 0; t < nt; ++t) row[t] = -(iou(d, t) + direction_cost(t, d));
            }
            std::vector<int> row_assignment;
            std::vector<int> col_assignment;
            lapjv_detail::exec_flat(cost.data(), static_cast<std::size_t>(nd), static_cast<std::size_t>(nt),
                                    row_assignment, col_assignment, true, 0.01f, true);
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
