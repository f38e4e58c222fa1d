#include <tavrin/kalmanfilter.h>

#include "cpu_features.h"
#include "kalmanboxtracker_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <emmintrin.h>

#define TAVRIN_INLINE inline __attribute__((always_inline))

namespace ocsort {

namespace kalman_detail {

namespace {
// Read directly by every predict and update: wide_lanes() is exported, so a call to it
// goes through the PLT.
bool g_wide_lanes = detail::cpu_has_avx2();
}  // namespace

bool wide_lanes() { return g_wide_lanes; }

bool set_wide_lanes(bool on) {
    g_wide_lanes = on && detail::cpu_has_avx2();
    return g_wide_lanes;
}

namespace {

// Whether restore_shapes has nothing to do; one branch on the usual path, inline because every
// predict and update passes here.
inline __attribute__((always_inline)) bool shapes_intact(const KalmanFilterNew& f) {
    const Eigen::Index off = (f.x.size() ^ 7) | (f.P.rows() ^ 7) | (f.P.cols() ^ 7) | (f.Q.rows() ^ 7) |
                             (f.Q.cols() ^ 7) | (f.z.size() ^ 4) | (f.K.rows() ^ 7) | (f.K.cols() ^ 4) |
                             (f.y.rows() ^ 4) | (f.y.cols() ^ 1) | (f.S.rows() ^ 4) | (f.S.cols() ^ 4) |
                             (f.S_inv.rows() ^ 4) | (f.S_inv.cols() ^ 4) | (f.identity.rows() ^ 7) |
                             (f.identity.cols() ^ 7);
    return off == 0;
}

// restore_shapes for the filter's own entry points.
inline __attribute__((always_inline)) void fit_shapes(KalmanFilterNew& f) {
    if (!shapes_intact(f)) restore_shapes(f);
}

}  // namespace

void restore_shapes(KalmanFilterNew& f) {
    if (shapes_intact(f)) return;
    const auto fit = [](auto& m, Eigen::Index rows, Eigen::Index cols) {
        if (m.rows() == rows && m.cols() == cols) return;
        m.resize(rows, cols);
        m.setConstant(std::numeric_limits<float>::quiet_NaN());
    };
    fit(f.x, 7, 1);
    fit(f.P, 7, 7);
    fit(f.Q, 7, 7);
    fit(f.z, 4, 1);
    fit(f.K, 7, 4);
    fit(f.y, 4, 1);
    fit(f.S, 4, 4);
    fit(f.S_inv, 4, 4);
    if (f.identity.rows() != 7 || f.identity.cols() != 7) f.identity.setIdentity(7, 7);
}

}  // namespace kalman_detail

namespace {

using Vec7 = Eigen::Matrix<float, 7, 1>;
using Vec8 = Eigen::Matrix<float, 8, 1>;
using Vec4 = Eigen::Matrix<float, 4, 1>;
using Mat7 = Eigen::Matrix<float, 7, 7>;
using Mat4 = Eigen::Matrix<float, 4, 4>;
using Mat87 = Eigen::Matrix<float, 8, 7>;
using Mat84 = Eigen::Matrix<float, 8, 4>;

constexpr int kDimX = 7;
constexpr int kDimZ = 4;

// Products whose left factor has 7 rows are computed with an eighth, zero row: Eigen then
// runs whole SIMD packets down each column. The padding row only ever multiplies into the
// padding row of the result, so every real element is the same 7-term sum, in order.
template <typename Derived>
Eigen::Matrix<float, 8, Derived::ColsAtCompileTime> pad_rows(const Eigen::MatrixBase<Derived>& m) {
    Eigen::Matrix<float, 8, Derived::ColsAtCompileTime> out;
    out.template topRows<7>() = m;
    out.row(7).setZero();
    return out;
}

// Inverse through an LU factorisation with partial pivoting, element for element the
// operations of Eigen's general (dynamic-size) inverse: pivot = first largest magnitude,
// column divided by the pivot, rank-one update; then P * I solved with the unit-lower
// factor by row sweeps and with the upper factor multiplying by the pivot's reciprocal.
// Written out for 4 x 4 on SSE rows because the general route costs more than the rest of
// an update. Every lane operation is the one IEEE operation the scalar algorithm does on
// that element; lanes an operation must not touch are taken back by a select.
namespace lu4 {

TAVRIN_INLINE __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

template <int k>
TAVRIN_INLINE __m128 splat(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
}

template <int k>
TAVRIN_INLINE float lane(__m128 v) {
    return _mm_cvtss_f32(splat<k>(v));
}

// Lanes j > k, and lane k alone.
template <int k>
TAVRIN_INLINE __m128 right_of() {
    return _mm_castsi128_ps(_mm_setr_epi32(0 > k ? -1 : 0, 1 > k ? -1 : 0, 2 > k ? -1 : 0, 3 > k ? -1 : 0));
}
template <int k>
TAVRIN_INLINE __m128 at() {
    return _mm_castsi128_ps(_mm_setr_epi32(k == 0 ? -1 : 0, k == 1 ? -1 : 0, k == 2 ? -1 : 0, k == 3 ? -1 : 0));
}

// Column k of the factorisation: r holds the rows of the matrix being factored, e the rows of
// the permutation (the identity's rows, swapped along with r).
template <int k>
TAVRIN_INLINE void factor_column(__m128 (&r)[4], __m128 (&e)[4]) {
    int pivot = k;
    float biggest = std::abs(lane<k>(r[k]));
    for (int i = k + 1; i < 4; ++i) {
        const float v = std::abs(lane<k>(r[i]));
        if (v > biggest) {
            biggest = v;
            pivot = i;
        }
    }
    float l[4];
    if (biggest != 0.0f) {
        // Branches rather than selects: the pivot row seldom changes from one update to the
        // next, and a predicted branch does not hold up what follows.
        for (int i = k + 1; i < 4; ++i) {
            if (pivot == i) {
                std::swap(r[k], r[i]);
                std::swap(e[k], e[i]);
            }
        }
        const float d = lane<k>(r[k]);
        for (int i = k + 1; i < 4; ++i) l[i] = lane<k>(r[i]) / d;
    } else {
        for (int i = k + 1; i < 4; ++i) l[i] = lane<k>(r[i]);
    }
    // Rank-one update right of column k; column k takes the multipliers.
    for (int i = k + 1; i < 4; ++i) {
        const __m128 li = _mm_set1_ps(l[i]);
        const __m128 updated = _mm_sub_ps(r[i], _mm_mul_ps(r[k], li));
        r[i] = select(right_of<k>(), updated, select(at<k>(), li, r[i]));
    }
}

// Rows of the unit-lower solve: e[i] -= e[k] * L(i, k) for the rows below k.
template <int k>
TAVRIN_INLINE void lower_sweep(const __m128 (&r)[4], __m128 (&e)[4]) {
    for (int i = k + 1; i < 4; ++i) e[i] = _mm_sub_ps(e[i], _mm_mul_ps(e[k], splat<k>(r[i])));
}

// Row k of the upper solve: scaled by the pivot's reciprocal, then taken off the rows above.
template <int k>
TAVRIN_INLINE void upper_sweep(const __m128 (&r)[4], __m128 reciprocals, __m128 (&e)[4]) {
    e[k] = _mm_mul_ps(e[k], splat<k>(reciprocals));
    for (int i = 0; i < k; ++i) e[i] = _mm_sub_ps(e[i], _mm_mul_ps(e[k], splat<k>(r[i])));
}

// A diagonal matrix, the box model's usual innovation covariance, needs none of that. With
// +0 (as bits) off the diagonal and each diagonal element d above zero with a finite 1 / d,
// the factorisation swaps no row (|+0| is not above |d|), every multiplier is +0 / d = +0,
// and every element an update keeps loses a product of +0 and a finite value, which leaves
// its bits as they were (x - +0 is x, and +0 - +0 is +0); the upper solve then scales row k
// by 1 / d, leaving +0 off the diagonal because 1 / d > 0. So the inverse is the diagonal of
// the same reciprocals with +0 elsewhere. Returns false, writing nothing, otherwise.
TAVRIN_INLINE bool diagonal_inverse(const __m128 (&c)[4], __m128 (&inv)[4]) {
    const __m128 off = _mm_or_ps(_mm_or_ps(_mm_andnot_ps(at<0>(), c[0]), _mm_andnot_ps(at<1>(), c[1])),
                                 _mm_or_ps(_mm_andnot_ps(at<2>(), c[2]), _mm_andnot_ps(at<3>(), c[3])));
    // The diagonal, wherever the other bits are zero.
    const __m128 d = _mm_or_ps(_mm_or_ps(c[0], c[1]), _mm_or_ps(c[2], c[3]));
    const __m128 reciprocals = _mm_div_ps(_mm_set1_ps(1.0f), d);
    const __m128 fits = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(d, _mm_setzero_ps()),
                                              _mm_cmplt_ps(reciprocals, _mm_set1_ps(std::numeric_limits<float>::infinity()))),
                                   _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(off), _mm_setzero_si128())));
    if (_mm_movemask_ps(fits) != 0xF) return false;
    inv[0] = _mm_and_ps(at<0>(), reciprocals);
    inv[1] = _mm_and_ps(at<1>(), reciprocals);
    inv[2] = _mm_and_ps(at<2>(), reciprocals);
    inv[3] = _mm_and_ps(at<3>(), reciprocals);
    return true;
}

// The columns of the inverse of the matrix with columns c.
TAVRIN_INLINE void general_inverse(const __m128 (&c)[4], __m128 (&inv)[4]) {
    __m128 r[4] = {c[0], c[1], c[2], c[3]};
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
    __m128 e[4] = {_mm_setr_ps(1, 0, 0, 0), _mm_setr_ps(0, 1, 0, 0), _mm_setr_ps(0, 0, 1, 0), _mm_setr_ps(0, 0, 0, 1)};
    factor_column<0>(r, e);
    factor_column<1>(r, e);
    factor_column<2>(r, e);
    // Column 3 has no rows below its pivot: nothing to swap, divide or update.

    const __m128 diagonal = _mm_or_ps(_mm_or_ps(_mm_and_ps(at<0>(), r[0]), _mm_and_ps(at<1>(), r[1])),
                                      _mm_or_ps(_mm_and_ps(at<2>(), r[2]), _mm_and_ps(at<3>(), r[3])));
    const __m128 reciprocals = _mm_div_ps(_mm_set1_ps(1.0f), diagonal);
    lower_sweep<0>(r, e);
    lower_sweep<1>(r, e);
    lower_sweep<2>(r, e);
    upper_sweep<3>(r, reciprocals, e);
    upper_sweep<2>(r, reciprocals, e);
    upper_sweep<1>(r, reciprocals, e);
    upper_sweep<0>(r, reciprocals, e);

    _MM_TRANSPOSE4_PS(e[0], e[1], e[2], e[3]);
    for (int j = 0; j < 4; ++j) inv[j] = e[j];
}

}  // namespace lu4

// The inverse of the matrix with columns c into out (column-major); whether it was diagonal.
TAVRIN_INLINE bool inverse_into(const __m128 (&c)[4], float* out) {
    __m128 inv[4];
    const bool diagonal = lu4::diagonal_inverse(c, inv);
    if (!diagonal) lu4::general_inverse(c, inv);
    for (int j = 0; j < 4; ++j) _mm_storeu_ps(out + 4 * j, inv[j]);
    return diagonal;
}

TAVRIN_INLINE Mat4 lu_inverse(const Mat4& a) {
    const __m128 c[4] = {_mm_loadu_ps(a.data()), _mm_loadu_ps(a.data() + 4), _mm_loadu_ps(a.data() + 8),
                         _mm_loadu_ps(a.data() + 12)};
    Mat4 inv;
    inverse_into(c, inv.data());
    return inv;
}

// The box track's transition (each of cx, cy, s plus its rate) and measurement (the first
// four state elements). With these, most terms of the products are exact zeros or exact
// multiplications by one; skipping them leaves each remaining sum, in its order, unchanged
// as long as the factors they would have multiplied are finite.
const Mat7 kBoxF = [] {
    Mat7 m = Mat7::Identity();
    m(0, 4) = m(1, 5) = m(2, 6) = 1.0f;
    return m;
}();
const Eigen::Matrix<float, 4, 7> kBoxH = [] {
    Eigen::Matrix<float, 4, 7> m = Eigen::Matrix<float, 4, 7>::Zero();
    m.leftCols<4>().setIdentity();
    return m;
}();

const Mat7 kIdentity = Mat7::Identity();
// Columns 0..3 of the identity, padded so that a column can be read as eight floats.
alignas(32) const float kUnitColumns[4][8] = {{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0},
                                              {0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0}};

// Float and int vectors of W lanes, for code written once for SSE2 (4) and AVX2 (8): the
// eight-lane form compiles to AVX2 inside a function built for it.
template <int W>
struct FlatLanes;
template <>
struct FlatLanes<4> {
    typedef float V __attribute__((vector_size(16)));
    typedef std::int32_t I __attribute__((vector_size(16)));
};
template <>
struct FlatLanes<8> {
    typedef float V __attribute__((vector_size(32)));
    typedef std::int32_t I __attribute__((vector_size(32)));
};

// Adds to diff, by OR into W lanes, the bits in which a[0..n) and b[0..n) differ (n >= W).
// The last block overlaps the one before it rather than leaving a few elements to scalar code.
template <std::size_t n, int W>
TAVRIN_INLINE void add_bit_difference(typename FlatLanes<W>::I& diff, const float* a, const float* b) {
    static_assert(n >= W, "at least one whole block");
    typedef typename FlatLanes<W>::I I;
    for (std::size_t i = 0;; i += W) {
        const std::size_t at = std::min(i, n - W);
        I va, vb;
        std::memcpy(&va, a + at, sizeof va);
        std::memcpy(&vb, b + at, sizeof vb);
        diff |= va ^ vb;
        if (at == n - W) break;
    }
}

TAVRIN_INLINE bool all_zero(const FlatLanes<4>::I& v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(reinterpret_cast<__m128i>(v), _mm_setzero_si128())) == 0xFFFF;
}
TAVRIN_INLINE bool all_zero(const FlatLanes<8>::I& v) {
    return all_zero(__builtin_shufflevector(v, v, 0, 1, 2, 3) | __builtin_shufflevector(v, v, 4, 5, 6, 7));
}

// Whether a[0..n) and b[0..n) hold the same bits, W lanes at a time; inline because it runs
// on every predict and update.
template <std::size_t n, int W = 4>
TAVRIN_INLINE bool same_bits(const float* a, const float* b) {
    typename FlatLanes<W>::I diff = {};
    add_bit_difference<n, W>(diff, a, b);
    return all_zero(diff);
}

// to_x = x; to_P = P, as fixed-size copies while the targets have their size.
void copy_state(const KalmanFilterNew& f, Eigen::VectorXf& to_x, Eigen::MatrixXf& to_P) {
    if (to_x.size() == kDimX && to_P.rows() == kDimX && to_P.cols() == kDimX) {
        Eigen::Map<Vec7>(to_x.data()) = Eigen::Map<const Vec7>(f.x.data());
        Eigen::Map<Mat7>(to_P.data()) = Eigen::Map<const Mat7>(f.P.data());
    } else {
        to_x = f.x;
        to_P = f.P;
    }
}

void copy_post(KalmanFilterNew& f) { copy_state(f, f.x_post, f.P_post); }
void copy_prior(KalmanFilterNew& f) { copy_state(f, f.x_prior, f.P_prior); }

void store_measured(KalmanFilterNew& f, const Vec4& z) {
    Eigen::Map<Vec4>(f.z.data()) = z;
    copy_post(f);
}

// Two ways to hold a matrix column of seven floats, with the same operations: SSE2 (part
// of every x86-64 CPU) as rows 0..3 and rows 4..6 plus a zero lane, and eight lanes of one
// AVX register where the CPU has AVX2. Each operation is one IEEE single-precision
// operation per lane (no fused multiply-add), so every lane holds exactly what the scalar
// expression gives, on either path.

struct SseLanes {
    struct Col {
        __m128 lo, hi;
    };
    static TAVRIN_INLINE Col load_col(const float* p) { return {_mm_loadu_ps(p), _mm_setr_ps(p[4], p[5], p[6], 0.0f)}; }
    static TAVRIN_INLINE void store_col(float* p, const Col& c) {
        _mm_storeu_ps(p, c.lo);
        _mm_storel_pi(reinterpret_cast<__m64*>(p + 4), c.hi);
        _mm_store_ss(p + 6, _mm_movehl_ps(c.hi, c.hi));
    }
    static TAVRIN_INLINE void store_col8(float* p, const Col& c) {
        _mm_storeu_ps(p, c.lo);
        _mm_storeu_ps(p + 4, c.hi);
    }
    // load_col where p[7] may be read too.
    static TAVRIN_INLINE Col load_col_within(const float* p) {
        return {_mm_loadu_ps(p), _mm_and_ps(_mm_loadu_ps(p + 4), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)))};
    }
    // Eight floats as they are, for a column this code stored with store_col8.
    static TAVRIN_INLINE Col load8(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
    // store_col that may also write p[7], for a column that the next store overwrites there.
    static TAVRIN_INLINE void store_col_spill(float* p, const Col& c) { store_col8(p, c); }
    static TAVRIN_INLINE Col add(const Col& a, const Col& b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
    static TAVRIN_INLINE Col sub(const Col& a, const Col& b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
    static TAVRIN_INLINE Col mul(const Col& a, float s) {
        const __m128 v = _mm_set1_ps(s);
        return {_mm_mul_ps(a.lo, v), _mm_mul_ps(a.hi, v)};
    }
    // Rows 4..6 of b added to those of a; rows 0..3 untouched.
    static TAVRIN_INLINE Col add_tail(const Col& a, const Col& b) { return {a.lo, _mm_add_ps(a.hi, b.hi)}; }

    // Running checks over the values a shortcut depends on. Finiteness is checked on a running
    // sum: a non-finite value leaves any sum it enters non-finite, and a sum of finite values
    // that overflows only sends the rare case to the full products.
    struct Guard {
        __m128i neg_zero = _mm_setzero_si128();
        __m128 sum = _mm_setzero_ps();

        TAVRIN_INLINE void no_neg_zero(__m128 v) {
            neg_zero = _mm_or_si128(neg_zero, _mm_cmpeq_epi32(_mm_castps_si128(v), _mm_set1_epi32(INT32_MIN)));
        }
        TAVRIN_INLINE void no_neg_zero_head(const Col& c) { no_neg_zero(c.lo); }
        TAVRIN_INLINE void no_neg_zero(const Col& c) {
            no_neg_zero(c.lo);
            no_neg_zero(c.hi);
        }
        TAVRIN_INLINE void finite(__m128 v) { sum = _mm_add_ps(sum, v); }
        TAVRIN_INLINE void finite(const Col& c) {
            finite(c.lo);
            finite(c.hi);
        }
        TAVRIN_INLINE bool passed() const {
            const __m128 nonfinite = _mm_cmpneq_ps(_mm_mul_ps(sum, _mm_setzero_ps()), _mm_setzero_ps());
            const __m128i bad = _mm_or_si128(neg_zero, _mm_castps_si128(nonfinite));
            return _mm_movemask_epi8(bad) == 0;
        }
    };
};

// Written with the compiler's vector types rather than intrinsics so that the same inline
// code compiles for whichever instruction set the calling function is built for.
struct WideLanes {
    typedef FlatLanes<8>::V V8;
    typedef FlatLanes<8>::I I8;
    struct Col {
        V8 v;
    };
    typedef FlatLanes<4>::V V4;
    static TAVRIN_INLINE Col load_col(const float* p) {
        V4 lo, mid;
        std::memcpy(&lo, p, sizeof lo);
        std::memcpy(&mid, p + 3, sizeof mid);  // rows 3..6
        const V4 hi = __builtin_shufflevector(mid, V4{}, 1, 2, 3, 4);
        return {__builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7)};
    }
    // Rows 0..3, then rows 3..6 over them (row 3 written twice, with the same bits).
    static TAVRIN_INLINE void store_col(float* p, const Col& c) {
        const V4 lo = __builtin_shufflevector(c.v, c.v, 0, 1, 2, 3);
        const V4 hi = __builtin_shufflevector(c.v, c.v, 4, 5, 6, 7);
        const V4 mid = __builtin_shufflevector(lo, hi, 3, 4, 5, 6);
        std::memcpy(p, &lo, sizeof lo);
        std::memcpy(p + 3, &mid, sizeof mid);
    }
    static TAVRIN_INLINE void store_col8(float* p, const Col& c) { std::memcpy(p, &c.v, sizeof c.v); }
    static TAVRIN_INLINE Col load_col_within(const float* p) {
        V8 v;
        std::memcpy(&v, p, sizeof v);
        return {reinterpret_cast<V8>(reinterpret_cast<I8>(v) & I8{-1, -1, -1, -1, -1, -1, -1, 0})};
    }
    static TAVRIN_INLINE Col load8(const float* p) {
        V8 v;
        std::memcpy(&v, p, sizeof v);
        return {v};
    }
    static TAVRIN_INLINE void store_col_spill(float* p, const Col& c) { store_col8(p, c); }
    static TAVRIN_INLINE Col add(const Col& a, const Col& b) { return {a.v + b.v}; }
    static TAVRIN_INLINE Col sub(const Col& a, const Col& b) { return {a.v - b.v}; }
    static TAVRIN_INLINE Col mul(const Col& a, float s) { return {a.v * s}; }
    static TAVRIN_INLINE Col add_tail(const Col& a, const Col& b) {
        return {__builtin_shufflevector(a.v, a.v + b.v, 0, 1, 2, 3, 12, 13, 14, 15)};
    }

    // As SseLanes::Guard. The bits of -0 read as an int are the least int, so one lane-wise
    // minimum per value keeps what a compare and an OR would.
    struct Guard {
        I8 least = {};
        V8 sum = {};

        TAVRIN_INLINE void no_neg_zero(const Col& c) {
            const I8 bits = reinterpret_cast<I8>(c.v);
            least = bits < least ? bits : least;
        }
        TAVRIN_INLINE void no_neg_zero_head(const Col& c) {
            no_neg_zero({reinterpret_cast<V8>(reinterpret_cast<I8>(c.v) & I8{-1, -1, -1, -1, 0, 0, 0, 0})});
        }
        TAVRIN_INLINE void finite(const Col& c) { sum += c.v; }
        TAVRIN_INLINE bool passed() const {
            return all_zero((least == std::numeric_limits<std::int32_t>::min()) | (sum * 0.0f != 0.0f));
        }
    };
};

// Why skipping a term 0 * v (v finite) is exact: it adds a zero. A zero never changes a
// nonzero partial sum, and a zero partial sum followed by a nonzero term gives that term,
// so the skipped and the full sum agree wherever the result is not zero. An IEEE sum that
// ends at zero is -0 only when every term is -0; so the two can differ only when the kept
// terms sum to -0. Each shortcut below therefore checks that no kept sum is -0 and that
// every factor it multiplies by an exact zero is finite (0 * inf would have been NaN),
// and otherwise leaves the work to the full products.

// Masks over the flat column-major storage of P, padded to whole eight-lane blocks. gain:
// rows 0..2 of F P gain rows 4..6, i.e. element e + 4 added to element e where e % 7 < 3.
// column: columns 0..2 of (F P) F^T gain columns 4..6, i.e. element e + 28 added to e < 21.
struct PredictMasks {
    alignas(32) std::int32_t gain[56];
    alignas(32) std::int32_t column[24];
    PredictMasks() {
        for (int e = 0; e < 56; ++e) gain[e] = e < 49 && e % 7 < 3 ? -1 : 0;
        for (int e = 0; e < 24; ++e) column[e] = e < 21 ? -1 : 0;
    }
};
const PredictMasks kPredictMasks;

// Over P's flat storage (the first 48 elements; the 49th is P(6, 6)): the elements that
// couple one axis with another's rate, P(k, j) and P(j, k) for k < 4 <= j, k != j - 4.
struct CrossAxisMask {
    alignas(32) std::int32_t lanes[48];
    CrossAxisMask() {
        for (int e = 0; e < 48; ++e) {
            const int i = e % 7, j = e / 7;
            const bool cross = (i < 4 && j >= 4 && i != j - 4) || (j < 4 && i >= 4 && j != i - 4);
            lanes[e] = cross ? -1 : 0;
        }
    }
};
const CrossAxisMask kCrossAxis;

// Whether every element of P that couples one axis with another's rate holds +0.
template <int W>
TAVRIN_INLINE bool axes_uncoupled(const float* P) {
    typedef typename FlatLanes<W>::I I;
    I any = {};
    for (int e = 0; e < 48; e += W) {
        I v, mask;
        std::memcpy(&v, P + e, sizeof v);
        std::memcpy(&mask, kCrossAxis.lanes + e, sizeof mask);
        any |= v & mask;
    }
    return all_zero(any);
}

// The box track's predict on blocks of W elements of the flat storage (4 on SSE2, 8 where
// the caller is built for AVX2): each element takes the same operations whatever W is.
template <int W>
TAVRIN_INLINE bool structured_predict_with(KalmanFilterNew& f) {
    typedef typename FlatLanes<W>::V V;
    typedef typename FlatLanes<W>::I I;
    typedef typename FlatLanes<4>::V V4;
    const float* p = f.P.data();
    const float* xs = f.x.data();
    const __m128 x_lo = _mm_loadu_ps(xs);
    // Rows 4..6 and a zero lane: x[3..6] moved down one lane.
    const __m128 x_hi = _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(_mm_loadu_ps(xs + 3)), 4));

    // With no -0 in P and x, adding +0 where a row gains nothing is exact, and no kept sum
    // can be -0 (only -0 + -0 is). -0 as an int is the least int: on eight lanes (AVX2) a
    // lane-wise minimum records it in one operation; SSE2 has no such minimum, so there a
    // compare and an OR. Finiteness is checked on a running sum, as in SseLanes::Guard.
    I neg_zero = {};
    V sum = {};
    const auto note_sign = [&neg_zero](const V& v) {
        const I bits = reinterpret_cast<I>(v);
        if constexpr (W == 8) {
            neg_zero = bits < neg_zero ? bits : neg_zero;
        } else {
            neg_zero |= bits == std::numeric_limits<std::int32_t>::min();
        }
    };
    // F P, W elements a block; the last block holds P(6, 6), which gains nothing, and zeros.
    // Kept in registers: the blocks at fp + 28 and on, which the columns 0..2 gain, are on
    // eight lanes the halves of two neighbouring blocks, not a reload across two stores.
    V fp[48 / W + 1];
    for (int e = 0; e < 48; e += W) {
        V v, shifted;
        I gain_mask;
        std::memcpy(&v, p + e, sizeof v);
        if (e + 4 + W <= 49) {
            std::memcpy(&shifted, p + e + 4, sizeof shifted);
        } else {
            // The last block: its gaining lanes read no further than P's end, the others
            // are masked; read the block ending there and move it down three lanes.
            V tail;
            std::memcpy(&tail, p + 49 - W, sizeof tail);
            if constexpr (W == 8) {
                shifted = __builtin_shufflevector(tail, tail, 3, 4, 5, 6, 7, 7, 7, 7);
            } else {
                shifted = __builtin_shufflevector(tail, tail, 3, 3, 3, 3);
            }
        }
        std::memcpy(&gain_mask, kPredictMasks.gain + e, sizeof gain_mask);
        note_sign(v);
        const V gained = v + reinterpret_cast<V>(reinterpret_cast<I>(shifted) & gain_mask);
        sum += gained;  // F P finite implies P finite
        fp[e / W] = gained;
    }
    const float p66 = p[48];
    const V4 last = reinterpret_cast<V4>(_mm_set_ss(p66));
    const __m128 x_new_lo = _mm_add_ps(x_lo, _mm_and_ps(x_hi, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))));
    // P(6, 6) and x join the same checks; the zero lanes beside them pass both.
    if constexpr (W == 8) {
        fp[6] = __builtin_shufflevector(last, V4{}, 0, 1, 2, 3, 4, 5, 6, 7);
        note_sign(fp[6]);
        note_sign(__builtin_shufflevector(reinterpret_cast<V4>(x_lo), reinterpret_cast<V4>(x_hi), 0, 1, 2, 3, 4, 5, 6, 7));
        sum += fp[6] + __builtin_shufflevector(reinterpret_cast<V4>(x_new_lo), reinterpret_cast<V4>(x_hi), 0, 1, 2, 3, 4, 5, 6, 7);
    } else {
        fp[12] = last;
        note_sign(last);
        note_sign(reinterpret_cast<V4>(x_lo));
        note_sign(reinterpret_cast<V4>(x_hi));
        sum += last + reinterpret_cast<V4>(x_new_lo) + reinterpret_cast<V4>(x_hi);
    }
    I bad = sum * 0.0f != 0.0f;
    if constexpr (W == 8) {
        bad |= neg_zero == std::numeric_limits<std::int32_t>::min();
    } else {
        bad |= neg_zero;
    }
    if (!all_zero(bad)) return false;

    float* P = f.P.data();
    const float* Q = f.Q.data();
    const float alpha_sq = f.alpha_sq;
    V alpha;
    for (int k = 0; k < W; ++k) alpha[k] = alpha_sq;
    // The prior copies are written along with P and x while they have their size.
    const bool prior_sized = f.x_prior.size() == kDimX && f.P_prior.rows() == kDimX && f.P_prior.cols() == kDimX;
    float* P_prior = f.P_prior.data();
    for (int e = 0; e < 48; e += W) {
        V t = fp[e / W], q;
        std::memcpy(&q, Q + e, sizeof q);
        if (e < 21) {
            V gained;
            if constexpr (W == 8) {
                gained = __builtin_shufflevector(fp[(e + 24) / 8], fp[(e + 32) / 8], 4, 5, 6, 7, 8, 9, 10, 11);
            } else {
                gained = fp[(e + 28) / 4];
            }
            I column_mask;
            std::memcpy(&column_mask, kPredictMasks.column + e, sizeof column_mask);
            t = t + reinterpret_cast<V>(reinterpret_cast<I>(gained) & column_mask);
        }
        const V p_new = alpha * t + q;
        std::memcpy(P + e, &p_new, sizeof p_new);
        if (prior_sized) std::memcpy(P_prior + e, &p_new, sizeof p_new);
    }
    P[48] = alpha_sq * p66 + Q[48];
    float* x = f.x.data();
    _mm_storeu_ps(x, x_new_lo);  // rows 4..6 of F x are x itself
    if (prior_sized) {
        P_prior[48] = P[48];
        std::memcpy(f.x_prior.data(), x, kDimX * sizeof(float));
    } else {
        copy_prior(f);
    }
    return true;
}

__attribute__((target("avx2"))) bool structured_predict_avx2(KalmanFilterNew& f) {
    return same_bits<49, 8>(f.F.data(), kBoxF.data()) && structured_predict_with<8>(f);
}

bool structured_predict(KalmanFilterNew& f) {
    if (kalman_detail::g_wide_lanes) return structured_predict_avx2(f);
    return same_bits<49>(f.F.data(), kBoxF.data()) && structured_predict_with<4>(f);
}

void dense_predict(KalmanFilterNew& f) {
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    const Mat87 F8 = pad_rows(f.F);
    const Vec8 Fx = F8 * x;
    x = Fx.head<7>();
    const Mat87 FP = F8 * P;
    const Mat87 FPFt = FP * f.F.transpose();
    P = f.alpha_sq * FPFt.topRows<7>() + Eigen::Map<const Mat7>(f.Q.data());
    copy_prior(f);
}


// Whether every element of m off its diagonal compares equal to zero (either sign; NaN does not).
TAVRIN_INLINE bool off_diagonal_zero(const Mat4& m) {
    typedef FlatLanes<8>::I I8;
    constexpr std::int32_t mag = 0x7fffffff;
    I8 left, right;  // columns 0..1 and 2..3
    std::memcpy(&left, m.data(), sizeof left);
    std::memcpy(&right, m.data() + 8, sizeof right);
    return all_zero((left & I8{0, mag, mag, mag, mag, 0, mag, mag}) | (right & I8{mag, mag, 0, mag, mag, mag, mag, 0}));
}

// From here on the compiler reads the object's elements from memory: a scalar factor taken
// from it becomes one broadcast load rather than shuffles out of the register it was in.
template <typename T>
TAVRIN_INLINE void reread(T& object) {
    asm("" : "+m"(object));
}

template <typename L>
TAVRIN_INLINE bool structured_update_with(KalmanFilterNew& f, const Vec4& z) {
    using Col = typename L::Col;
    const float* Pm = f.P.data();
    const float* xm = f.x.data();
    // Columns 0..5 of P have the next column's first element after them, which a load may
    // read (and drop); only column 6 ends the storage.
    Col Pc[4];
    for (int j = 0; j < 4; ++j) Pc[j] = L::load_col_within(Pm + 7 * j);
    const Col xv = L::load_col(xm);

    // H x is x[0..3] and P H^T the first four columns of P: kept sums of one term each.
    typename L::Guard guard;
    for (int j = 0; j < 4; ++j) guard.no_neg_zero(Pc[j]);
    guard.no_neg_zero_head(xv);

    // y, S and S^-1 go straight to their fields: where the checks below fail, the full update
    // writes them again without reading them first.
    float (&y)[4] = *reinterpret_cast<float(*)[4]>(f.y.data());
    float* const S_out = f.S.data();
    float (&S_inv)[16] = *reinterpret_cast<float(*)[16]>(f.S_inv.data());
    float* const K_out = f.K.data();
    _mm_storeu_ps(y, _mm_sub_ps(_mm_loadu_ps(z.data()), _mm_loadu_ps(xm)));
    __m128 S[4];
    for (int j = 0; j < 4; ++j) {
        S[j] = _mm_add_ps(_mm_loadu_ps(Pm + 7 * j), _mm_loadu_ps(f.R.data() + 4 * j));
        _mm_storeu_ps(S_out + 4 * j, S[j]);
    }
    const bool diagonal_S = inverse_into(S, S_inv);
    reread(S_inv);
    reread(y);

    // K = P H^T S^-1, column by column, terms in index order. With S^-1 diagonal, column j
    // is P's column j times S^-1(j, j): the other terms are P(i, k) * +0, zeros that cannot
    // change the sum unless the kept term is -0 (P is finite wherever the checks pass: B
    // and J below would not be). Kept in memory: its elements are the factors of the noise
    // term, and its columns are read where they are needed rather than held in registers.
    alignas(32) float k_mem[4][8];
    if (diagonal_S) {
        for (int j = 0; j < 4; ++j) {
            const Col k = L::mul(Pc[j], S_inv[5 * j]);
            guard.no_neg_zero(k);
            L::store_col8(k_mem[j], k);
        }
    } else {
        for (int j = 0; j < 4; ++j) {
            Col acc = L::mul(Pc[0], S_inv[4 * j]);
            for (int k = 1; k < 4; ++k) acc = L::add(L::mul(Pc[k], S_inv[4 * j + k]), acc);
            L::store_col8(k_mem[j], acc);
        }
    }
    reread(k_mem);
    const auto Kc = [&k_mem](int k) { return L::load8(k_mem[k]); };
    Col Ky = L::mul(Kc(0), y[0]);
    for (int k = 1; k < 4; ++k) Ky = L::add(L::mul(Kc(k), y[k]), Ky);
    const Col x_new = L::add(xv, Ky);
    // A non-finite K would make x_new so (inf * 0 is NaN); that also rules out a non-finite
    // x behind H x.
    guard.finite(x_new);

    // I - K H: columns 0..3 are e_k - K[:, k] (the sign of a zero in K H cannot reach
    // 0 - kh or 1 - kh); columns 4..6 are those of the identity whatever K H held there.
    alignas(32) float a_mem[4][8];
    for (int k = 0; k < 4; ++k) L::store_col8(a_mem[k], L::sub(L::load8(kUnitColumns[k]), Kc(k)));
    reread(a_mem);

    // K R, one term per element when R is diagonal.
    alignas(32) float kr_mem[4][8];
    const bool diagonal_R = off_diagonal_zero(f.R);
    // With S and R both diagonal, so is P's measured block wherever the checks pass: there
    // P(k, j) + R(k, j) = +0 with R(k, j) a zero of either sign and P(k, j) not -0, so
    // P(k, j) = +0 for k != j < 4. Then K(k, j) = P(k, j) / S(j, j) and (I - K H)(k, j) are
    // +0 as well, and in B's columns 0..3, J's and the noise term's, every term but the
    // one on the diagonal multiplies one of these zeros. Skipped, they leave the kept term
    // unless it is -0: B and J are checked for that, and a -0 noise term added to J (not
    // -0, not NaN) gives what +0 would. The factors they multiply are finite: A because K
    // is, B because the kept term B(:, k) * A(k, k) of J's column k would show it, and K R
    // by its own check below.
    const bool separate = diagonal_S && diagonal_R;
    // Where moreover P(k, j) = P(j, k) = +0 for k < 4 <= j, k != j - 4 (the box model keeps
    // the axes apart), K(j, k) and (I - K H)(j, k) are +0 for those j and k too, and the
    // columns 4..6 of B, J and the noise term also take one term each: the same argument.
    const bool axes = separate && axes_uncoupled<sizeof(Col) / sizeof(float)>(Pm);
    for (int j = 0; j < 4; ++j) {
        Col kr;
        if (diagonal_R) {
            kr = L::mul(Kc(j), f.R(j, j));
            guard.no_neg_zero(kr);
            if (separate) guard.finite(kr);
        } else {
            kr = L::mul(Kc(0), f.R(0, j));
            for (int k = 1; k < 4; ++k) kr = L::add(L::mul(Kc(k), f.R(k, j)), kr);
        }
        L::store_col8(kr_mem[j], kr);
    }
    for (int j = 0; j < 3; ++j) L::store_col_spill(K_out + 7 * j, Kc(j));
    L::store_col(K_out + 21, Kc(3));

    // (I - K H) P: four terms, then rows 4..6 take 1 * P[i][j] as their term k = i.
    const auto left_product = [&a_mem, Pm](int j, const Col& pc) {
        const float* pj = Pm + 7 * j;
        Col acc = L::mul(L::load8(a_mem[0]), pj[0]);
        for (int k = 1; k < 4; ++k) acc = L::add(L::mul(L::load8(a_mem[k]), pj[k]), acc);
        return L::add_tail(acc, pc);
    };
    Col B[4];
    for (int j = 0; j < 4; ++j) {
        B[j] = separate ? L::add_tail(L::mul(L::load8(a_mem[j]), Pm[8 * j]), Pc[j]) : left_product(j, Pc[j]);
        guard.no_neg_zero(B[j]);
    }
    // ((I - K H) P) (I - K H)^T: four terms, then columns 4..6 take 1 * B[:, j], a column
    // made only here so that fewer columns are live at once. Any non-finite element of B
    // would make a whole row of J non-finite, so J's check covers B and, through B, P.
    alignas(32) float j_mem[7][8];
#pragma GCC unroll 7
    for (int j = 0; j < 7; ++j) {
        Col acc;
        if (separate && j < 4) {
            acc = L::mul(B[j], a_mem[j][j]);
        } else if (axes && j >= 4) {
            acc = L::mul(B[j - 4], a_mem[j - 4][j]);
        } else {
            acc = L::mul(B[0], a_mem[0][j]);
            for (int k = 1; k < 4; ++k) acc = L::add(L::mul(B[k], a_mem[k][j]), acc);
        }
        if (j >= 4) {
            const Col pc = j < 6 ? L::load_col_within(Pm + 7 * j) : L::load_col(Pm + 7 * j);
            const Col b = axes ? L::add_tail(L::mul(L::load8(a_mem[j - 4]), Pm[7 * j + j - 4]), pc) : left_product(j, pc);
            guard.no_neg_zero(b);
            acc = L::add(b, acc);
        }
        guard.no_neg_zero(acc);
        guard.finite(acc);
        L::store_col8(j_mem[j], acc);
    }
    if (!guard.passed()) return false;

    // The posterior copies are written along with P while they have their size.
    const bool post_sized = f.P_post.rows() == kDimX && f.P_post.cols() == kDimX && f.x_post.size() == kDimX;
    float* P = f.P.data();
    float* P_post = f.P_post.data();
    // terms: 0 all four, 1 one for columns 0..3, 2 one for every column.
    const auto write_P = [&](auto with_post, auto terms) {
#pragma GCC unroll 7
        for (int j = 0; j < 7; ++j) {
            Col noise;
            if (terms >= 1 && j < 4) {
                noise = L::mul(L::load8(kr_mem[j]), k_mem[j][j]);
            } else if (terms == 2 && j >= 4) {
                noise = L::mul(L::load8(kr_mem[j - 4]), k_mem[j - 4][j]);
            } else {
                noise = L::mul(L::load8(kr_mem[0]), k_mem[0][j]);
                for (int k = 1; k < 4; ++k) noise = L::add(L::mul(L::load8(kr_mem[k]), k_mem[k][j]), noise);
            }
            const Col p_new = L::add(L::load8(j_mem[j]), noise);
            // Columns in storage order: what a column writes past its end, the next one replaces.
            if (j < 6) {
                L::store_col_spill(P + 7 * j, p_new);
                if (with_post) L::store_col_spill(P_post + 7 * j, p_new);
            } else {
                L::store_col(P + 7 * j, p_new);
                if (with_post) L::store_col(P_post + 7 * j, p_new);
            }
        }
    };
    if (post_sized && axes) {
        write_P(std::true_type(), std::integral_constant<int, 2>());
    } else if (post_sized) {
        write_P(std::true_type(), separate ? 1 : 0);
    } else {
        write_P(std::false_type(), axes ? 2 : separate ? 1 : 0);
    }
    L::store_col(f.x.data(), x_new);
    Eigen::Map<Vec4>(f.z.data()) = z;
    if (post_sized) {
        L::store_col(f.x_post.data(), x_new);
    } else {
        f.x_post = f.x;
        f.P_post = f.P;
    }
    return true;
}

// Whether H and the identity field hold the box model's bits, the condition of every shortcut
// in an update.
template <int W>
TAVRIN_INLINE bool box_measurement(const KalmanFilterNew& f) {
    typename FlatLanes<W>::I diff = {};
    add_bit_difference<28, W>(diff, f.H.data(), kBoxH.data());
    add_bit_difference<49, W>(diff, f.identity.data(), kIdentity.data());
    return all_zero(diff);
}

__attribute__((target("avx2"))) bool structured_update_avx2(KalmanFilterNew& f, const Vec4& z) {
    return box_measurement<8>(f) && structured_update_with<WideLanes>(f, z);
}

bool structured_update_sse(KalmanFilterNew& f, const Vec4& z) {
    return box_measurement<4>(f) && structured_update_with<SseLanes>(f, z);
}

bool structured_update(KalmanFilterNew& f, const Vec4& z) {
    return kalman_detail::g_wide_lanes ? structured_update_avx2(f, z) : structured_update_sse(f, z);
}

void dense_update(KalmanFilterNew& f, const Vec4& z) {
    Eigen::Map<Vec7> x(f.x.data());
    Eigen::Map<Mat7> P(f.P.data());
    Eigen::Map<Vec4> y(f.y.data());
    Eigen::Map<Mat4> S(f.S.data());
    Eigen::Map<Mat4> S_inv(f.S_inv.data());
    const Eigen::Map<const Mat7> I(f.identity.data());

    y = z - f.H * x;
    const Mat84 PHT = pad_rows(P) * f.H.transpose();
    S = f.H * PHT.topRows<7>() + f.R;
    S_inv = lu_inverse(S);
    const Mat84 K = PHT * S_inv;
    Eigen::Map<Eigen::Matrix<float, 7, 4>>(f.K.data()) = K.topRows<7>();
    const Vec8 Ky = K * y;
    x = x + Ky.head<7>();
    const Mat87 I_KH = pad_rows(I) - K * f.H;
    const Mat87 I_KH_P = I_KH * P;
    const Mat87 joseph = I_KH_P * I_KH.topRows<7>().transpose();
    const Mat84 KR = K * f.R;
    const Mat87 noise = KR * K.topRows<7>().transpose();
    P = joseph.topRows<7>() + noise.topRows<7>();
    store_measured(f, z);
}

// The measured part of an update, on storage that is always 7 / 4 wide.
void apply_measurement(KalmanFilterNew& f, const Vec4& z) {
    if (!structured_update(f, z)) dense_update(f, z);
}

// A log entry a caller shortened would be read past its end; like a measurement of the
// wrong size, it counts as none.
bool is_real(const Eigen::VectorXf& entry) { return entry.size() == kDimZ; }

}  // namespace

Eigen::Matrix4f kalman_detail::inverse4(const Eigen::Matrix4f& a) { return lu_inverse(a); }

KalmanFilterNew::KalmanFilterNew() : KalmanFilterNew(kDimX, kDimZ) {}

KalmanFilterNew::KalmanFilterNew(int, int)
    : dim_z(kDimZ),
      dim_x(kDimX),
      x(Eigen::VectorXf::Zero(kDimX)),
      P(Eigen::MatrixXf::Identity(kDimX, kDimX)),
      Q(Eigen::MatrixXf::Identity(kDimX, kDimX)),
      F(Eigen::Matrix<float, 7, 7>::Identity()),
      H(Eigen::Matrix<float, 4, 7>::Zero()),
      R(Eigen::Matrix<float, 4, 4>::Identity()),
      alpha_sq(1.0f),
      z(Eigen::VectorXf::Zero(kDimZ)),
      K(Eigen::MatrixXf::Zero(kDimX, kDimZ)),
      y(Eigen::MatrixXf::Zero(kDimZ, 1)),
      S(Eigen::MatrixXf::Zero(kDimZ, kDimZ)),
      S_inv(Eigen::MatrixXf::Zero(kDimZ, kDimZ)),
      identity(Eigen::MatrixXf::Identity(kDimX, kDimX)),
      x_prior(x),
      P_prior(P),
      x_post(x),
      P_post(P),
      last_update_observed(false) {}

void KalmanFilterNew::predict() {
    kalman_detail::fit_shapes(*this);
    if (!structured_predict(*this)) dense_predict(*this);
}

void kalman_detail::predict_box_model(KalmanFilterNew& f) {
    fit_shapes(f);
    if (f.x[6] + f.x[2] <= 0.0f) f.x[6] *= 0.0f;
    if (!structured_predict(f)) dense_predict(f);
}

namespace {

// Steps of update() after the entry is built: z holds the entry's four values.
TAVRIN_INLINE void measured_update(KalmanFilterNew& f, const Vec4& z, Eigen::VectorXf&& entry,
                                   std::vector<Eigen::VectorXf>* spare, std::size_t limit) {
    std::vector<Eigen::VectorXf>& log = f.measurement_log;
    kalmanboxtracker_detail::push_moved(log, std::move(entry));
    if (!f.last_update_observed) f.unfreeze();
    f.last_update_observed = true;
    apply_measurement(f, z);

    if (log.size() > KalmanFilterNew::kMeasurementLogLimit) {
        // Keep the newest real measurement and what follows it; a re-update reads no further back.
        auto newest = log.end();
        while (newest != log.begin() && !is_real(*(newest - 1))) --newest;
        if (newest == log.begin()) return;
        const auto dropped = newest - 1;
        if (spare != nullptr) {
            const std::size_t room = std::min(limit, spare->capacity());
            for (auto it = log.begin(); it != dropped && spare->size() < room; ++it) {
                if (it->size() != 0) kalmanboxtracker_detail::push_moved(*spare, std::move(*it));
            }
        }
        log.erase(log.begin(), dropped);
    }
}

}  // namespace

namespace {

// update_measured after the shapes are known to be whole.
TAVRIN_INLINE void update_measured_shaped(KalmanFilterNew& f, const Eigen::Vector4f& z,
                                          std::vector<Eigen::VectorXf>* spare, std::size_t limit) {
    Eigen::VectorXf entry;
    if (spare != nullptr && !spare->empty()) {
        entry.swap(spare->back());
        spare->pop_back();
    }
    entry = z;
    measured_update(f, z, std::move(entry), spare, limit);
}

}  // namespace

void kalman_detail::update_measured(KalmanFilterNew& f, const Eigen::Vector4f& z, std::vector<Eigen::VectorXf>* spare,
                                    std::size_t limit) {
    fit_shapes(f);
    update_measured_shaped(f, z, spare, limit);
}

void kalman_detail::update_measured_fitted(KalmanFilterNew& f, const Eigen::Vector4f& z,
                                           std::vector<Eigen::VectorXf>* spare, std::size_t limit) {
    update_measured_shaped(f, z, spare, limit);
}

namespace {

// update() for a frame without measurement, on storage that is always 7 / 4 wide.
TAVRIN_INLINE void unmeasured_update(KalmanFilterNew& f) {
    kalmanboxtracker_detail::push_moved(f.measurement_log, Eigen::VectorXf());
    if (f.last_update_observed) f.freeze();
    f.last_update_observed = false;
    Eigen::Map<Vec4>(f.z.data()).setZero();
    copy_post(f);
    Eigen::Map<Vec4>(f.y.data()).setZero();
}

}  // namespace

void kalman_detail::update_unmeasured(KalmanFilterNew& f, bool fitted) {
    if (!fitted) fit_shapes(f);
    unmeasured_update(f);
}

void KalmanFilterNew::update(Eigen::VectorXf z_in) {
    kalman_detail::fit_shapes(*this);
    if (z_in.size() != kDimZ) {
        unmeasured_update(*this);
        return;
    }
    const Vec4 zf = z_in;
    measured_update(*this, zf, std::move(z_in), nullptr, 0);
}

namespace {

// to = from for a field whose usual shape is rows x cols: a fixed-size copy where both have
// that shape (the usual case once a snapshot has been taken), Eigen's resizing copy otherwise.
// A fixed-size field cannot take another shape: a saved matrix a caller reshaped leaves it
// NaN, as restore_shapes leaves a reshaped field, rather than read past the saved storage.
template <int rows, int cols, typename To, typename From>
TAVRIN_INLINE void copy_field(To& to, const From& from) {
    typedef Eigen::Matrix<float, rows, cols> Fixed;
    if (to.rows() == rows && to.cols() == cols && from.rows() == rows && from.cols() == cols) {
        Eigen::Map<Fixed>(to.data()) = Eigen::Map<const Fixed>(from.data());
    } else if constexpr (To::SizeAtCompileTime != Eigen::Dynamic) {
        to.setConstant(std::numeric_limits<float>::quiet_NaN());
    } else {
        to = from;
    }
}

// to = from[0..n) for logs; entries of four values are copied as such.
void copy_log(std::vector<Eigen::VectorXf>& to, const std::vector<Eigen::VectorXf>& from, std::size_t n) {
    const std::size_t kept = std::min(to.size(), n);
    for (std::size_t i = 0; i < kept; ++i) copy_field<kDimZ, 1>(to[i], from[i]);
    if (to.size() > n) {
        to.erase(to.begin() + static_cast<std::ptrdiff_t>(n), to.end());
    } else {
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(kept), from.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

}  // namespace

void KalmanFilterNew::freeze() {
    snapshot.saved = true;
    copy_field<kDimX, 1>(snapshot.x, x);
    copy_field<kDimX, kDimX>(snapshot.P, P);
    copy_field<kDimX, kDimX>(snapshot.Q, Q);
    copy_field<kDimX, kDimX>(snapshot.F, F);
    copy_field<kDimZ, kDimX>(snapshot.H, H);
    copy_field<kDimZ, kDimZ>(snapshot.R, R);
    snapshot.alpha_sq = alpha_sq;
    copy_field<kDimZ, 1>(snapshot.z, z);
    copy_field<kDimX, kDimZ>(snapshot.K, K);
    copy_field<kDimZ, 1>(snapshot.y, y);
    copy_field<kDimZ, kDimZ>(snapshot.S, S);
    copy_field<kDimZ, kDimZ>(snapshot.S_inv, S_inv);
    copy_field<kDimX, 1>(snapshot.x_prior, x_prior);
    copy_field<kDimX, kDimX>(snapshot.P_prior, P_prior);
    copy_field<kDimX, 1>(snapshot.x_post, x_post);
    copy_field<kDimX, kDimX>(snapshot.P_post, P_post);
    copy_log(snapshot.measurement_log, measurement_log, measurement_log.size());
}

void KalmanFilterNew::unfreeze() {
    if (!snapshot.saved) return;

    // The live log becomes the working copy and is replaced by the saved one below.
    measurement_log_copy.swap(measurement_log);
    copy_field<kDimX, 1>(x, snapshot.x);
    copy_field<kDimX, kDimX>(P, snapshot.P);
    copy_field<kDimX, kDimX>(Q, snapshot.Q);
    copy_field<kDimX, kDimX>(F, snapshot.F);
    copy_field<kDimZ, kDimX>(H, snapshot.H);
    copy_field<kDimZ, kDimZ>(R, snapshot.R);
    alpha_sq = snapshot.alpha_sq;
    copy_field<kDimZ, 1>(z, snapshot.z);
    copy_field<kDimX, kDimZ>(K, snapshot.K);
    copy_field<kDimZ, 1>(y, snapshot.y);
    copy_field<kDimZ, kDimZ>(S, snapshot.S);
    copy_field<kDimZ, kDimZ>(S_inv, snapshot.S_inv);
    copy_field<kDimX, 1>(x_prior, snapshot.x_prior);
    copy_field<kDimX, kDimX>(P_prior, snapshot.P_prior);
    copy_field<kDimX, 1>(x_post, snapshot.x_post);
    copy_field<kDimX, kDimX>(P_post, snapshot.P_post);
    // The saved log less its last entry (the frame that froze the filter).
    const std::vector<Eigen::VectorXf>& saved_log = snapshot.measurement_log;
    copy_log(measurement_log, saved_log, saved_log.empty() ? 0 : saved_log.size() - 1);
    kalman_detail::restore_shapes(*this);

    const auto& log = measurement_log_copy;
    long i2 = static_cast<long>(log.size()) - 1;
    while (i2 >= 0 && !is_real(log[i2])) --i2;
    long i1 = i2 - 1;
    while (i1 >= 0 && !is_real(log[i1])) --i1;
    if (i1 < 0) return;  // nothing earlier to draw the trajectory from
    const Eigen::VectorXf& box1 = log[i1];
    const Eigen::VectorXf& box2 = log[i2];

    const double gap = static_cast<double>(i2 - i1);
    const double cx1 = box1[0], cy1 = box1[1];
    const double w1 = std::sqrt(box1[2] * box1[3]);
    const double h1 = std::sqrt(box1[2] / box1[3]);
    const double cx2 = box2[0], cy2 = box2[1];
    const double w2 = std::sqrt(box2[2] * box2[3]);
    const double h2 = std::sqrt(box2[2] / box2[3]);
    const double dx = (cx2 - cx1) / gap;
    const double dy = (cy2 - cy1) / gap;
    const double dw = (w2 - w1) / gap;
    const double dh = (h2 - h1) / gap;

    for (long n = 0; static_cast<double>(n) < gap; ++n) {
        const double t = static_cast<double>(n) + 1.0;
        const double cx = cx1 + t * dx;
        const double cy = cy1 + t * dy;
        const double w = w1 + t * dw;
        const double h = h1 + t * dh;
        const double s = w * h;
        const double r = w / h;
        apply_measurement(*this, Vec4(static_cast<float>(cx), static_cast<float>(cy),
                                      static_cast<float>(s), static_cast<float>(r)));
        if (static_cast<double>(n) != gap - 1.0) predict();
    }
}

}  // namespace ocsort
