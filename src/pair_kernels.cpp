// The pair kernels of pair_kernels.h, compiled once per Highway target (foreach_target.h
// includes this file again for each) and dispatched to the best one the processor runs.
// Every operation is one IEEE single-precision operation per lane; the library is built
// without contraction, so no product and sum fuse into one rounding on targets with FMA.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pair_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "pair_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace ocsort {
namespace internal {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<float>;
// Room for a whole vector of the widest target, for the few loads and stores through memory.
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);
static_assert(kTailRoom + 1 >= kMaxLanes, "a row's last vector may run on by a vector less one lane");

// std::min(a, b) and std::max(a, b) as they pick, NaN and signed zeros included: a unless b
// is strictly smaller (larger). x86's own instructions pick so with the operands swapped;
// Highway's emulated targets let a number win over NaN, so there a compare and a select.
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
template <class V> HWY_INLINE V StdMin(V a, V b) { return hn::Min(b, a); }
template <class V> HWY_INLINE V StdMax(V a, V b) { return hn::Max(b, a); }
#else
template <class V> HWY_INLINE V StdMin(V a, V b) { return hn::IfThenElse(hn::Lt(b, a), b, a); }
template <class V> HWY_INLINE V StdMax(V a, V b) { return hn::IfThenElse(hn::Gt(b, a), b, a); }
#endif

// Bit k set where lane k of m is.
template <class DV>
HWY_INLINE std::uint64_t MaskBits(DV d, hn::Mask<DV> m) {
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(d, m, bytes);
    std::uint64_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}

// The first n < Lanes(d) values at p, then zeros; reads nothing past p + n.
template <class DV>
HWY_INLINE hn::Vec<DV> LoadTail(DV d, const float* p, std::size_t n) {
    HWY_ALIGN float buffer[kMaxLanes] = {};
    std::copy_n(p, n, buffer);
    return hn::Load(d, buffer);
}

// Stores the first n <= Lanes(d) lanes of v at p; writes nothing past p + n.
template <class DV>
HWY_INLINE void StoreTail(hn::Vec<DV> v, DV d, float* p, std::size_t n) {
    HWY_ALIGN float buffer[kMaxLanes];
    hn::Store(v, d, buffer);
    std::copy_n(buffer, n, p);
}

// ------------------------------------------------------------------ arc cosine

// Lanes of an arc cosine that the C library decides: beyond one in magnitude, or NaN.
// Kept out of line so that the common path holds its vectors in registers.
template <class DV>
HWY_NOINLINE hn::Vec<DV> AcosOutside(DV d, hn::Vec<DV> x, hn::Vec<DV> res, hn::Mask<DV> outside) {
    HWY_ALIGN float xs[kMaxLanes];
    HWY_ALIGN float rs[kMaxLanes];
    hn::Store(x, d, xs);
    hn::Store(res, d, rs);
    for (std::uint64_t set = MaskBits(d, outside); set != 0; set &= set - 1) {
        const std::size_t lane = hwy::Num0BitsBelowLS1Bit_Nonzero64(set);
        rs[lane] = std::acos(xs[lane]);
    }
    return hn::Load(d, rs);
}

// acosf of every lane, bit for bit: one rational approximation in z, where z is x * x for
// |x| < 0.5 and (1 - |x|) / 2 beyond, finished per range. Differences from the C library's
// branch by branch, all checked over every input by scripts/check_acos.sh: (1 + x) for
// negative x is computed as 1 - |x|, the same rounded sum; the tiny-argument case is left to
// the small-argument formula, which rounds to the same pio2_hi + pio2_lo; and x = -1 to the
// negative-argument formula, which gives pi + 2 pio2_lo with z = 0. Only x = 1 needs its own
// answer, as its correction term would be 0/0.
template <class DV>
HWY_INLINE hn::Vec<DV> Acos(DV d, hn::Vec<DV> x) {
    using V = hn::Vec<DV>;
    using M = hn::Mask<DV>;
    const hn::RebindToSigned<DV> di;
    const V one = hn::Set(d, 1.0f);
    const V two = hn::Set(d, 2.0f);
    const auto hx = hn::BitCast(di, x);
    const auto ix = hn::And(hx, hn::Set(di, 0x7fffffff));
    const M outside = hn::RebindMask(d, hn::Gt(ix, hn::Set(di, 0x3f800000)));
    const M small = hn::RebindMask(d, hn::Lt(ix, hn::Set(di, 0x3f000000)));
    const M negative = hn::RebindMask(d, hn::Lt(hx, hn::Zero(di)));

    const V z = hn::IfThenElse(small, hn::Mul(x, x), hn::Mul(hn::Sub(one, hn::BitCast(d, ix)), hn::Set(d, 0.5f)));
    V p = hn::Add(hn::Set(d, 0x1.9efe08p-11f), hn::Mul(z, hn::Set(d, 0x1.23de1p-15f)));
    p = hn::Add(hn::Set(d, -0x1.48228cp-5f), hn::Mul(z, p));
    p = hn::Add(hn::Set(d, 0x1.9c155p-3f), hn::Mul(z, p));
    p = hn::Add(hn::Set(d, -0x1.4d612p-2f), hn::Mul(z, p));
    p = hn::Mul(z, hn::Add(hn::Set(d, 0x1.555556p-3f), hn::Mul(z, p)));
    V q = hn::Add(hn::Set(d, -0x1.6066c2p-1f), hn::Mul(z, hn::Set(d, 0x1.3b8c5cp-4f)));
    q = hn::Add(hn::Set(d, 0x1.02ae5ap+1f), hn::Mul(z, q));
    q = hn::Add(hn::Set(d, -0x1.33a272p+1f), hn::Mul(z, q));
    q = hn::Add(one, hn::Mul(z, q));
    const V r = hn::Div(p, q);
    const V s = hn::Sqrt(z);

    const V pio2_hi = hn::Set(d, 0x1.921fb4p+0f);
    const V pio2_lo = hn::Set(d, 0x1.4442dp-24f);
    const V rs = hn::Mul(r, s);
    const V res_small = hn::Sub(pio2_hi, hn::Sub(x, hn::Sub(pio2_lo, hn::Mul(x, r))));
    const V res_neg = hn::Sub(hn::Set(d, 0x1.921fb4p+1f), hn::Mul(two, hn::Add(s, hn::Sub(rs, pio2_lo))));
    const V df = hn::And(s, hn::BitCast(d, hn::Set(di, -4096)));  // s with the low 12 bits cleared
    const V corr = hn::Div(hn::Sub(z, hn::Mul(df, df)), hn::Add(s, df));
    const V res_pos = hn::Mul(two, hn::Add(df, hn::Add(rs, corr)));

    V res = hn::IfThenElse(small, res_small, hn::IfThenElse(negative, res_neg, res_pos));
    res = hn::IfThenZeroElse(hn::Eq(x, one), res);
    if (!hn::AllFalse(d, outside)) res = AcosOutside(d, x, res, outside);
    return res;
}

void AcosArray(const float* in, float* out, std::size_t n) {
    const D d;
    const std::size_t N = hn::Lanes(d);
    std::size_t k = 0;
    for (; k + N <= n; k += N) hn::StoreU(Acos(d, hn::LoadU(d, in + k)), d, out + k);
    if (k < n) StoreTail(Acos(d, LoadTail(d, in + k, n - k)), d, out + k, n - k);
}

// ------------------------------------------------------------------ first-stage matching

// Intersection and IoU of box pairs: same operations per pair as iou_batch.
template <class V>
struct Overlap {
    V inter, iou;
};

template <class DV, class V = hn::Vec<DV> >
HWY_INLINE Overlap<V> PairOverlap(DV d, V ax1, V ay1, V ax2, V ay2, V area_a, V bx1, V by1, V bx2, V by2,
                                  V area_b) {
    const V zero = hn::Zero(d);
    const V w = StdMax(hn::Sub(StdMin(ax2, bx2), StdMax(ax1, bx1)), zero);
    const V h = StdMax(hn::Sub(StdMin(ay2, by2), StdMax(ay1, by1)), zero);
    const V inter = hn::Mul(w, h);
    return {inter, hn::Div(inter, hn::Sub(hn::Add(area_a, area_b), inter))};
}

void IouRows(const PairColumns& c, float threshold, float* iou, int* per_det, int* partner, int* per_trk) {
    const D d;
    const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(hn::Lanes(d));
    const std::ptrdiff_t nt = c.nt;
    for (std::ptrdiff_t det = 0; det < c.nd; ++det) {
        const float ax1 = c.det.x1[det], ay1 = c.det.y1[det], ax2 = c.det.x2[det], ay2 = c.det.y2[det];
        const float area_a = (ax2 - ax1) * (ay2 - ay1);
        float* const row = iou + det * nt;
        for (std::ptrdiff_t t = 0; t < nt; t += N) {
            const auto value = PairOverlap(d, hn::Set(d, ax1), hn::Set(d, ay1), hn::Set(d, ax2), hn::Set(d, ay2),
                                           hn::Set(d, area_a), hn::LoadU(d, c.trk.x1 + t), hn::LoadU(d, c.trk.y1 + t),
                                           hn::LoadU(d, c.trk.x2 + t), hn::LoadU(d, c.trk.y2 + t),
                                           hn::LoadU(d, c.area + t))
                                   .iou;
            hn::StoreU(value, d, row + t);
            // Lanes past the row's end hold padding, never counted.
            const auto above =
                hn::And(hn::Gt(value, hn::Set(d, threshold)), hn::FirstN(d, static_cast<std::size_t>(nt - t)));
            if (hn::AllFalse(d, above)) continue;
            for (std::uint64_t set = MaskBits(d, above); set != 0; set &= set - 1) {
                const std::ptrdiff_t trk = t + static_cast<std::ptrdiff_t>(hwy::Num0BitsBelowLS1Bit_Nonzero64(set));
                ++per_det[det];
                ++per_trk[trk];
                partner[det] = static_cast<int>(trk);
            }
        }
    }
}

void CostRows(const PairColumns& c, float direction_weight, const float* iou, float* cost) {
    using V = hn::Vec<D>;
    const D d;
    const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(hn::Lanes(d));
    const std::ptrdiff_t nt = c.nt;
    for (std::ptrdiff_t det = 0; det < c.nd; ++det) {
        const float cx = c.det_cx[det], cy = c.det_cy[det], score = c.det_score[det];
        const float* const iou_row = iou + det * nt;
        float* const row = cost + det * nt;
        // Same operations per pair as speed_direction_batch followed by the direction term, in
        // three passes over the row, each in place (the clamped cosine, its angle, the cost): in
        // one pass, each vector's chain of divisions and square roots would be too long for the
        // processor to overlap those of several vectors; the three passes save 8% of the frame
        // update on MOT17-04 and 9% on MOT20-01 (BM_Track, AVX-512). A row's last vector may run
        // on into the next row, which overwrites it.
        for (std::ptrdiff_t t = 0; t < nt; t += N) {
            const V dx = hn::Sub(hn::Set(d, cx), hn::LoadU(d, c.prev_cx + t));
            const V dy = hn::Sub(hn::Set(d, cy), hn::LoadU(d, c.prev_cy + t));
            const V norm = hn::Add(hn::Sqrt(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy))), hn::Set(d, 0.000001f));
            const V cosine = hn::Add(hn::Mul(hn::LoadU(d, c.vel_x + t), hn::Div(dx, norm)),
                                     hn::Mul(hn::LoadU(d, c.vel_y + t), hn::Div(dy, norm)));
            hn::StoreU(StdMax(StdMin(cosine, hn::Set(d, 1.0f)), hn::Set(d, -1.0f)), d, row + t);
        }
        for (std::ptrdiff_t t = 0; t < nt; t += N) hn::StoreU(Acos(d, hn::LoadU(d, row + t)), d, row + t);
        for (std::ptrdiff_t t = 0; t < nt; t += N) {
            const V angle = hn::LoadU(d, row + t);
            const V consistency = hn::Div(hn::Sub(hn::Set(d, 1.5707964f), hn::Abs(angle)), hn::Set(d, 3.1415927f));
            const V direction = hn::Mul(
                hn::Mul(hn::Mul(hn::LoadU(d, c.valid + t), consistency), hn::Set(d, direction_weight)),
                hn::Set(d, score));
            hn::StoreU(hn::Neg(hn::Add(hn::LoadU(d, iou_row + t), direction)), d, row + t);
        }
    }
}

// ------------------------------------------------------------------ box list similarities

bool Enclosed(const BoxLists& c) {
    const D d;
    const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(hn::Lanes(d));
    for (std::ptrdiff_t j = 0; j < c.nb; ++j) {
        const float bx1 = c.b.x1[j], by1 = c.b.y1[j], bx2 = c.b.x2[j], by2 = c.b.y2[j];
        for (std::ptrdiff_t i = 0; i < c.na; i += N) {
            const auto wc = hn::Sub(StdMax(hn::LoadU(d, c.a.x2 + i), hn::Set(d, bx2)),
                                    StdMin(hn::LoadU(d, c.a.x1 + i), hn::Set(d, bx1)));
            const auto hc = hn::Sub(StdMax(hn::LoadU(d, c.a.y2 + i), hn::Set(d, by2)),
                                    StdMin(hn::LoadU(d, c.a.y1 + i), hn::Set(d, by1)));
            const auto fits = hn::And(hn::Gt(wc, hn::Zero(d)), hn::Gt(hc, hn::Zero(d)));
            const auto counted = hn::FirstN(d, static_cast<std::size_t>(c.na - i));
            if (!hn::AllTrue(d, hn::Or(fits, hn::Not(counted)))) return false;
        }
    }
    return true;
}

void Similarity(const BoxLists& c, bool penalised, float* out) {
    using V = hn::Vec<D>;
    const D d;
    const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(hn::Lanes(d));
    for (std::ptrdiff_t j = 0; j < c.nb; ++j) {
        const float bx1 = c.b.x1[j], by1 = c.b.y1[j], bx2 = c.b.x2[j], by2 = c.b.y2[j];
        const float area_b = (bx2 - bx1) * (by2 - by1);
        float* const column = out + j * c.na;
        // Values left in the matrix from this column's first on.
        const std::ptrdiff_t left = (c.nb - j) * c.na;
        for (std::ptrdiff_t i = 0; i < c.na; i += N) {
            const V ax1 = hn::LoadU(d, c.a.x1 + i), ay1 = hn::LoadU(d, c.a.y1 + i);
            const V ax2 = hn::LoadU(d, c.a.x2 + i), ay2 = hn::LoadU(d, c.a.y2 + i);
            const V area_a = hn::Mul(hn::Sub(ax2, ax1), hn::Sub(ay2, ay1));
            const Overlap<V> o = PairOverlap(d, ax1, ay1, ax2, ay2, area_a, hn::Set(d, bx1), hn::Set(d, by1),
                                             hn::Set(d, bx2), hn::Set(d, by2), hn::Set(d, area_b));
            V value = o.iou;
            if (penalised) {
                const V wc = hn::Sub(StdMax(ax2, hn::Set(d, bx2)), StdMin(ax1, hn::Set(d, bx1)));
                const V hc = hn::Sub(StdMax(ay2, hn::Set(d, by2)), StdMin(ay1, hn::Set(d, by1)));
                const V enclose = hn::Mul(wc, hc);
                // x / 2 and x * 0.5 round alike.
                value = hn::Mul(hn::Add(hn::Sub(o.iou, hn::Div(hn::Sub(enclose, o.inter), enclose)), hn::Set(d, 1.0f)),
                                hn::Set(d, 0.5f));
            }
            // A column's last vector may run on into the next columns, which overwrite it; past
            // the matrix there is no room.
            const std::size_t rest = static_cast<std::size_t>(left - i);
            if (rest < hn::Lanes(d)) {
                StoreTail(value, d, column + i, rest);
            } else {
                hn::StoreU(value, d, column + i);
            }
        }
    }
}

std::int64_t DispatchedTarget() { return HWY_TARGET; }

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace internal
}  // namespace ocsort
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ocsort {
namespace internal {

HWY_EXPORT(DispatchedTarget);
HWY_EXPORT(AcosArray);
HWY_EXPORT(IouRows);
HWY_EXPORT(CostRows);
HWY_EXPORT(Enclosed);
HWY_EXPORT(Similarity);

std::int64_t dispatched_target() { return HWY_DYNAMIC_DISPATCH(DispatchedTarget)(); }

void acos_array(const float* in, float* out, std::size_t n) { HWY_DYNAMIC_DISPATCH(AcosArray)(in, out, n); }

void iou_rows(const PairColumns& c, float threshold, float* iou, int* per_det, int* partner, int* per_trk) {
    HWY_DYNAMIC_DISPATCH(IouRows)(c, threshold, iou, per_det, partner, per_trk);
}

void cost_rows(const PairColumns& c, float direction_weight, const float* iou, float* cost) {
    HWY_DYNAMIC_DISPATCH(CostRows)(c, direction_weight, iou, cost);
}

bool enclosed(const BoxLists& c) { return HWY_DYNAMIC_DISPATCH(Enclosed)(c); }

void similarity(const BoxLists& c, bool penalised, float* out) {
    HWY_DYNAMIC_DISPATCH(Similarity)(c, penalised, out);
}

}  // namespace internal
}  // namespace ocsort
#endif
