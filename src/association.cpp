#include "association.h"

#include "acos_detail.h"
#include "association_detail.h"
#include "lapjv_detail.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

    std::vector<float> iou, work;
    std::vector<int> counts, row_assignment, col_assignment;
    std::vector<char> taken;
    std::vector<std::pair<int, int> > candidates;
    association_detail::associate_into(detections, tracks, match_threshold, velocities, previous_observations,
                                       direction_weight,
                                       {iou, work, counts, taken, row_assignment, col_assignment, candidates},
                                       matches, unmatched_dets, unmatched_trks);
    return {matches, unmatched_dets, unmatched_trks};
}

namespace association_detail {

void associate_into(const Eigen::MatrixXf& detections, const Eigen::MatrixXf& tracks, float match_threshold,
                    const Eigen::MatrixXf& velocities, const Eigen::MatrixXf& previous_observations,
                    float direction_weight, Scratch scratch, std::vector<Eigen::Matrix<int, 1, 2> >& matches,
                    std::vector<int>& unmatched_dets, std::vector<int>& unmatched_trks) {
    const Index nd = detections.rows();
    const Index nt = tracks.rows();
    matches.clear();
    unmatched_dets.clear();
    unmatched_trks.clear();
    if (nt == 0) {
        for (Index d = 0; d < nd; ++d) unmatched_dets.push_back(static_cast<int>(d));
        return;
    }
    const std::size_t snd = static_cast<std::size_t>(nd);
    const std::size_t snt = static_cast<std::size_t>(nt);

    // Every element is computed with the same operations, in the same order, as the matrix
    // expressions of iou_batch and speed_direction_batch, so results agree bit for bit.
    // detections x tracks, row-major
    std::vector<float>& iou = scratch.iou;
    iou.resize(snd * snt);
    const float* const bx1s = tracks.col(0).data();
    const float* const by1s = tracks.col(1).data();
    const float* const bx2s = tracks.col(2).data();
    const float* const by2s = tracks.col(3).data();
    for (Index d = 0; d < nd; ++d) {
        const float ax1 = detections(d, 0), ay1 = detections(d, 1), ax2 = detections(d, 2), ay2 = detections(d, 3);
        const float area_a = (ax2 - ax1) * (ay2 - ay1);
        float* const row = iou.data() + d * nt;
        Index t = 0;
#if defined(__SSE2__)
        // std::min(a, b) is _mm_min_ps(b, a) and std::max(a, b) is _mm_max_ps(b, a), NaN included.
        const __m128 vax1 = _mm_set1_ps(ax1), vay1 = _mm_set1_ps(ay1), vax2 = _mm_set1_ps(ax2),
                     vay2 = _mm_set1_ps(ay2), varea_a = _mm_set1_ps(area_a), zero = _mm_setzero_ps();
        for (; t + 4 <= nt; t += 4) {
            const __m128 bx1 = _mm_loadu_ps(bx1s + t), by1 = _mm_loadu_ps(by1s + t);
            const __m128 bx2 = _mm_loadu_ps(bx2s + t), by2 = _mm_loadu_ps(by2s + t);
            const __m128 w = _mm_max_ps(zero, _mm_sub_ps(_mm_min_ps(bx2, vax2), _mm_max_ps(bx1, vax1)));
            const __m128 h = _mm_max_ps(zero, _mm_sub_ps(_mm_min_ps(by2, vay2), _mm_max_ps(by1, vay1)));
            const __m128 inter = _mm_mul_ps(w, h);
            const __m128 area_b = _mm_mul_ps(_mm_sub_ps(bx2, bx1), _mm_sub_ps(by2, by1));
            _mm_storeu_ps(row + t, _mm_div_ps(inter, _mm_sub_ps(_mm_add_ps(varea_a, area_b), inter)));
        }
#endif
        for (; t < nt; ++t) {
            const float bx1 = bx1s[t], by1 = by1s[t], bx2 = bx2s[t], by2 = by2s[t];
            const float inter = std::max(std::min(ax2, bx2) - std::max(ax1, bx1), 0.0f) *
                                std::max(std::min(ay2, by2) - std::max(ay1, by1), 0.0f);
            const float area_b = (bx2 - bx1) * (by2 - by1);
            row[t] = inter / ((area_a + area_b) - inter);
        }
    }

    std::vector<std::pair<int, int> >& candidates = scratch.candidates;
    candidates.clear();
    if (nd > 0) {
        // Pairs above the threshold, counted per detection and per track in one pass.
        std::vector<int>& counts = scratch.counts;
        counts.assign(2 * snd + snt, 0);
        int* const per_det = counts.data();
        int* const partner = per_det + nd;
        int* const per_trk = partner + nd;
        std::fill(partner, partner + nd, -1);
        for (Index d = 0; d < nd; ++d) {
            const float* const row = iou.data() + d * nt;
            Index t = 0;
#if defined(__SSE2__)
            // Most pairs do not overlap enough: four of them are passed over with one test.
            const __m128 threshold = _mm_set1_ps(match_threshold);
            for (; t + 4 <= nt; t += 4) {
                const int above = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(row + t), threshold));
                if (above == 0) continue;
                for (int k = 0; k < 4; ++k) {
                    if (above & (1 << k)) {
                        ++per_det[d];
                        ++per_trk[t + k];
                        partner[d] = static_cast<int>(t + k);
                    }
                }
            }
#endif
            for (; t < nt; ++t) {
                if (row[t] > match_threshold) {
                    ++per_det[d];
                    ++per_trk[t];
                    partner[d] = static_cast<int>(t);
                }
            }
        }
        const bool one_to_one =
            *std::max_element(per_det, per_det + nd) == 1 && *std::max_element(per_trk, per_trk + nt) == 1;
        if (one_to_one) {
            for (Index d = 0; d < nd; ++d) {
                if (partner[d] >= 0) candidates.emplace_back(static_cast<int>(d), partner[d]);
            }
        } else {
            // The direction term only feeds the solver, so the shortcut never pays for it.
            // Starts as the clamped cosine, turned into the angle in place; detections x tracks.
            std::vector<float>& angle = scratch.work;
            angle.resize(snd * snt);
            const float* const px1 = previous_observations.col(0).data();
            const float* const py1 = previous_observations.col(1).data();
            const float* const px2 = previous_observations.col(2).data();
            const float* const py2 = previous_observations.col(3).data();
            const float* const vel_y = velocities.col(0).data();
            const float* const vel_x = velocities.col(1).data();
            for (Index d = 0; d < nd; ++d) {
                const float det_cx = (detections(d, 0) + detections(d, 2)) / 2.0f;
                const float det_cy = (detections(d, 1) + detections(d, 3)) / 2.0f;
                float* const row = angle.data() + d * nt;
                Index t = 0;
#if defined(__SSE2__)
                const __m128 vdet_cx = _mm_set1_ps(det_cx), vdet_cy = _mm_set1_ps(det_cy);
                const __m128 two = _mm_set1_ps(2.0f), eps = _mm_set1_ps(0.000001f);
                const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
                for (; t + 4 <= nt; t += 4) {
                    const __m128 trk_cx = _mm_div_ps(_mm_add_ps(_mm_loadu_ps(px1 + t), _mm_loadu_ps(px2 + t)), two);
                    const __m128 trk_cy = _mm_div_ps(_mm_add_ps(_mm_loadu_ps(py1 + t), _mm_loadu_ps(py2 + t)), two);
                    const __m128 dx = _mm_sub_ps(vdet_cx, trk_cx);
                    const __m128 dy = _mm_sub_ps(vdet_cy, trk_cy);
                    const __m128 norm = _mm_add_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy))), eps);
                    const __m128 dir_y = _mm_div_ps(dy, norm);
                    const __m128 dir_x = _mm_div_ps(dx, norm);
                    const __m128 cosine = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(vel_x + t), dir_x),
                                                     _mm_mul_ps(_mm_loadu_ps(vel_y + t), dir_y));
                    _mm_storeu_ps(row + t, _mm_max_ps(minus_one, _mm_min_ps(one, cosine)));
                }
#endif
                for (; t < nt; ++t) {
                    const float trk_cx = (px1[t] + px2[t]) / 2.0f;
                    const float trk_cy = (py1[t] + py2[t]) / 2.0f;
                    const float dx = det_cx - trk_cx;
                    const float dy = det_cy - trk_cy;
                    const float norm = std::sqrt(dx * dx + dy * dy) + 0.000001f;
                    const float dir_y = dy / norm;
                    const float dir_x = dx / norm;
                    const float cosine = vel_x[t] * dir_x + vel_y[t] * dir_y;
                    row[t] = std::max(std::min(cosine, 1.0f), -1.0f);
                }
            }
            ocsort::detail::acos_array(angle.data(), angle.data(), angle.size());
            const Index score_col = detections.cols() - 2;
            // The cost overwrites the angle it is made from.
            const float* const obs_age = previous_observations.col(4).data();
            for (Index d = 0; d < nd; ++d) {
                const float score = detections(d, score_col);
                const float* const iou_row = iou.data() + d * nt;
                float* const row = angle.data() + d * nt;
                Index t = 0;
#if defined(__SSE2__)
                const __m128 half_pi = _mm_set1_ps(1.5707964f), pi = _mm_set1_ps(3.1415927f);
                const __m128 vweight = _mm_set1_ps(direction_weight), vscore = _mm_set1_ps(score);
                const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
                const __m128 sign = _mm_set1_ps(-0.0f);
                for (; t + 4 <= nt; t += 4) {
                    const __m128 consistency = _mm_div_ps(_mm_sub_ps(half_pi, _mm_andnot_ps(sign, _mm_loadu_ps(row + t))), pi);
                    const __m128 valid = _mm_and_ps(_mm_cmpge_ps(_mm_loadu_ps(obs_age + t), zero), one);
                    const __m128 direction_cost = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(valid, consistency), vweight), vscore);
                    _mm_storeu_ps(row + t, _mm_xor_ps(sign, _mm_add_ps(_mm_loadu_ps(iou_row + t), direction_cost)));
                }
#endif
                for (; t < nt; ++t) {
                    const float consistency = (1.5707964f - std::abs(row[t])) / 3.1415927f;
                    const float valid = obs_age[t] >= 0.0f ? 1.0f : 0.0f;
                    const float direction_cost = ((valid * consistency) * direction_weight) * score;
                    row[t] = -(iou_row[t] + direction_cost);
                }
            }
            std::vector<int>& row_assignment = scratch.row_assignment;
            lapjv_detail::exec_flat(angle.data(), snd, snt, row_assignment, scratch.col_assignment, true, 0.01f,
                                    true);
            for (Index d = 0; d < nd; ++d) {
                if (row_assignment[d] >= 0) candidates.emplace_back(static_cast<int>(d), row_assignment[d]);
            }
        }
    }

    std::vector<char>& taken = scratch.taken;
    taken.assign(snd + snt, 0);
    char* const det_taken = taken.data();
    char* const trk_taken = det_taken + nd;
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

    for (const auto& c : candidates) {
        if (iou[static_cast<std::size_t>(c.first) * snt + static_cast<std::size_t>(c.second)] < match_threshold) {
            unmatched_dets.push_back(c.first);
            unmatched_trks.push_back(c.second);
        } else {
            matches.emplace_back(c.first, c.second);
        }
    }
}

}  // namespace association_detail

}  // namespace ocsort
