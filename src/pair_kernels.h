#ifndef TAVRIN_PAIR_KERNELS_H
#define TAVRIN_PAIR_KERNELS_H

// Library-internal; not installed. The vector loops over box pairs (IoU, GIoU, the solver cost
// of first-stage matching) and the arc cosine they use, written once in pair_kernels.cpp on
// Highway and run at the best target the processor has. Every target does the same
// single-precision operations per element, so all give the same bits.

#include <cstddef>
#include <cstdint>

namespace ocsort {
namespace internal {

// How far a loop's last vector may run past its last value: a vector of the widest target
// (AVX-512, sixteen floats) less one lane.
constexpr std::size_t kTailRoom = 15;

// Corners of a list of boxes, each a contiguous column.
struct BoxColumns {
    const float* x1;
    const float* y1;
    const float* x2;
    const float* y2;
};

// Two box lists of na and nb boxes; each column of list a has room for kTailRoom more values
// (any), which the loops read and drop.
struct BoxLists {
    std::ptrdiff_t na;
    std::ptrdiff_t nb;
    BoxColumns a;
    BoxColumns b;
};

// Columns of one first-stage matching, as the pair loops read them.
struct PairColumns {
    std::ptrdiff_t nd;
    std::ptrdiff_t nt;
    // Detections: one value per detection.
    BoxColumns det;
    const float* det_score;
    // Box centres of the detections, made once rather than per pair.
    const float* det_cx;
    const float* det_cy;
    // Tracks: nt values each, then room for kTailRoom more (any values: what lanes past nt
    // read is dropped).
    BoxColumns trk;
    const float* area;
    const float* prev_cx;  // centre of the look-back observation
    const float* prev_cy;
    const float* vel_x;
    const float* vel_y;
    const float* valid;  // 1 with a look-back observation, else 0
};

// The Highway target the kernels run at now (HWY_AVX2, ...; hwy::TargetName gives its name).
std::int64_t dispatched_target();

// out[k] = std::acos(in[k]) for k < n, bit for bit; in and out may be the same array.
void acos_array(const float* in, float* out, std::size_t n);

// IoU of every detection with every track into iou (nd rows of nt, row-major, with room for
// kTailRoom more values after the last row), counting the pairs above threshold per
// detection and per track and noting a detection's last such track in partner (the counts
// start at zero, partner at -1).
void iou_rows(const PairColumns& c, float threshold, float* iou, int* per_det, int* partner, int* per_trk);

// Solver cost -(IoU + direction term) of every pair into cost, laid out as iou with the same
// room after the last pair.
void cost_rows(const PairColumns& c, float direction_weight, const float* iou, float* cost);

// Whether the enclosing box of every pair of a box of list a with one of list b has a positive
// width and height (NaN counts as not).
bool enclosed(const BoxLists& c);

// IoU, or with penalised set the rescaled generalised IoU, of every box of list a with every
// box of list b, into a column-major na x nb matrix.
void similarity(const BoxLists& c, bool penalised, float* out);

}  // namespace internal
}  // namespace ocsort

#endif
