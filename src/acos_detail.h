#ifndef TAVRIN_ACOS_DETAIL_H
#define TAVRIN_ACOS_DETAIL_H

// Library-internal; not installed. Vector lanes of one, four (SSE2), eight (AVX2) and sixteen
// (AVX-512) floats, and the kernels of lane_kernels.inc built once for each: an arc cosine
// giving the same bits as the C library's acosf on this platform, the pair-matrix loops of
// first-stage matching and the IoU and GIoU matrices.
// Every width does the same single-precision operations per element, so all give the same
// bits; the eight- and sixteen-lane builds run only where the processor has AVX2 or AVX-512
// (never FMA, which would fuse a product and a sum into a differently rounded result). scripts/check_acos.sh compares
// the arc cosine of every width with acosf on every float in [-1, 1].

#include "cpu_features.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Everything here is built into each binary that includes it; kept out of the library's
// exported symbols, so that a program built with these headers never takes over the
// library's own kernels (their table is an inline variable, which hidden inline functions
// alone would not cover).
#pragma GCC visibility push(hidden)

namespace ocsort {
namespace detail {

enum class Lanes : int { one = 1, four = 4, eight = 8, sixteen = 16 };

inline bool lanes_supported(Lanes lanes) {
    switch (lanes) {
        case Lanes::one:
            return true;
#if defined(__SSE2__)
        case Lanes::four:
            return true;
        case Lanes::eight:
            return cpu_has_avx2();
        case Lanes::sixteen:
            return cpu_has_avx512();
#endif
        default:
            return false;
    }
}

inline Lanes widest_lanes() {
    if (lanes_supported(Lanes::sixteen)) return Lanes::sixteen;
    if (lanes_supported(Lanes::eight)) return Lanes::eight;
    if (lanes_supported(Lanes::four)) return Lanes::four;
    return Lanes::one;
}

// The arc cosine's scheme: one rational approximation in z, where z is x*x for |x| < 0.5 and
// (1 -+ x)/2 beyond, finished per range.
struct AcosConstants {
    static constexpr float pi = 0x1.921fb4p+1f;
    static constexpr float pio2_hi = 0x1.921fb4p+0f;
    static constexpr float pio2_lo = 0x1.4442dp-24f;
    static constexpr float p0 = 0x1.555556p-3f;
    static constexpr float p1 = -0x1.4d612p-2f;
    static constexpr float p2 = 0x1.9c155p-3f;
    static constexpr float p3 = -0x1.48228cp-5f;
    static constexpr float p4 = 0x1.9efe08p-11f;
    static constexpr float p5 = 0x1.23de1p-15f;
    static constexpr float q1 = -0x1.33a272p+1f;
    static constexpr float q2 = 0x1.02ae5ap+1f;
    static constexpr float q3 = -0x1.6066c2p-1f;
    static constexpr float q4 = 0x1.3b8c5cp-4f;
};

// Corners of a list of boxes, each a contiguous column.
struct BoxColumns {
    const float* x1;
    const float* y1;
    const float* x2;
    const float* y2;
};

// Columns of one first-stage matching, as the pair loops read them.
struct PairColumns {
    std::ptrdiff_t nd;
    std::ptrdiff_t nt;
    // Detections: one value per detection.
    BoxColumns det;
    const float* det_score;
    // Box centres of the detections, made once with the operations the pair formula would
    // repeat.
    const float* det_cx;
    const float* det_cy;
    // Tracks: the box corners and area hold their nt values, the cost's columns below their nt
    // values and then the same nt values again, so that a vector running past the last track
    // goes on with the first ones. Every array then has room up to a whole number of sixteen
    // lanes (zeros in the library's own), so the loops never need a scalar tail; what lanes
    // past those values read is dropped.
    BoxColumns trk;
    const float* area;
    const float* prev_cx;  // centre of the look-back observation
    const float* prev_cy;
    const float* vel_x;
    const float* vel_y;
    const float* valid;  // 1 with a look-back observation, else 0
};

// Lane k holds k, for masks of the lanes before a row's end.
alignas(64) inline constexpr float kLaneIndex[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Two box lists of na and nb boxes.
struct BoxLists {
    std::ptrdiff_t na;
    std::ptrdiff_t nb;
    BoxColumns a;
    BoxColumns b;
};

// The kernels of one vector width, for choosing a width at run time; each is described in
// lane_kernels.inc.
struct LaneKernels {
    void (*acos_span)(const float* in, float* out, std::size_t n);
    void (*iou_rows)(const PairColumns& c, float threshold, float* iou, int* per_det, int* partner, int* per_trk);
    void (*cost_rows)(const PairColumns& c, float direction_weight, const float* iou, float* cost);
    bool (*enclosed_rows)(const BoxLists& c, std::ptrdiff_t begin, std::ptrdiff_t end);
    void (*similarity_rows)(const BoxLists& c, std::ptrdiff_t begin, std::ptrdiff_t end, bool penalised, float* out);
};

// One float per lane; masks are all-ones or all-zero bit patterns, as in the vector sets.
struct ScalarLanes {
    using F = float;
    using I = std::int32_t;
    static constexpr int width = 1;
    static I bits(F a) {
        I i;
        std::memcpy(&i, &a, sizeof i);
        return i;
    }
    static F from_bits(I i) {
        F a;
        std::memcpy(&a, &i, sizeof a);
        return a;
    }
    static F mask_of(bool b) { return from_bits(b ? -1 : 0); }
    static F load(const float* p) { return *p; }
    static void store(float* p, F a) { *p = a; }
    static F set1(float a) { return a; }
    static F add(F a, F b) { return a + b; }
    static F sub(F a, F b) { return a - b; }
    static F mul(F a, F b) { return a * b; }
    static F div(F a, F b) { return a / b; }
    static F sqrt(F a) { return std::sqrt(a); }
    // The vector instructions' rules: the second operand on a tie or a NaN.
    static F min(F a, F b) { return a < b ? a : b; }
    static F max(F a, F b) { return a > b ? a : b; }
    static F bit_and(F a, F b) { return from_bits(bits(a) & bits(b)); }
    static F bit_or(F a, F b) { return from_bits(bits(a) | bits(b)); }
    static F bit_andnot(F a, F b) { return from_bits(~bits(a) & bits(b)); }
    static F bit_xor(F a, F b) { return from_bits(bits(a) ^ bits(b)); }
    static F greater(F a, F b) { return mask_of(a > b); }
    static F greater_equal(F a, F b) { return mask_of(a >= b); }
    static F equal(F a, F b) { return mask_of(a == b); }
    // a where mask is set, else b
    static F blend(F mask, F a, F b) { return bit_or(bit_and(mask, a), bit_andnot(mask, b)); }
    static int sign_mask(F a) { return bits(a) < 0 ? 1 : 0; }
    static I as_int(F a) { return bits(a); }
    static F as_float(I a) { return from_bits(a); }
    static I set1_int(std::int32_t a) { return a; }
    static I int_and(I a, I b) { return a & b; }
    static I int_greater(I a, I b) { return a > b ? -1 : 0; }
    static I int_equal(I a, I b) { return a == b ? -1 : 0; }
};

namespace one_lane {
using L = ScalarLanes;
#include "lane_kernels.inc"
}  // namespace one_lane

#if defined(__SSE2__)
struct Sse2Lanes {
    using F = __m128;
    using I = __m128i;
    static constexpr int width = 4;
    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F a) { _mm_storeu_ps(p, a); }
    static F set1(float a) { return _mm_set1_ps(a); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    static F sqrt(F a) { return _mm_sqrt_ps(a); }
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    static F bit_and(F a, F b) { return _mm_and_ps(a, b); }
    static F bit_or(F a, F b) { return _mm_or_ps(a, b); }
    static F bit_andnot(F a, F b) { return _mm_andnot_ps(a, b); }
    static F bit_xor(F a, F b) { return _mm_xor_ps(a, b); }
    static F greater(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F greater_equal(F a, F b) { return _mm_cmpge_ps(a, b); }
    static F equal(F a, F b) { return _mm_cmpeq_ps(a, b); }
    static F blend(F mask, F a, F b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    static int sign_mask(F a) { return _mm_movemask_ps(a); }
    static I as_int(F a) { return _mm_castps_si128(a); }
    static F as_float(I a) { return _mm_castsi128_ps(a); }
    static I set1_int(std::int32_t a) { return _mm_set1_epi32(a); }
    static I int_and(I a, I b) { return _mm_and_si128(a, b); }
    static I int_greater(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    static I int_equal(I a, I b) { return _mm_cmpeq_epi32(a, b); }
};

namespace four_lanes {
using L = Sse2Lanes;
#include "lane_kernels.inc"
}  // namespace four_lanes

// Everything up to the closing pragma is built for AVX2 and runs only after lanes_supported
// says so.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
struct Avx2Lanes {
    using F = __m256;
    using I = __m256i;
    static constexpr int width = 8;
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F a) { _mm256_storeu_ps(p, a); }
    static F set1(float a) { return _mm256_set1_ps(a); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F sqrt(F a) { return _mm256_sqrt_ps(a); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F bit_and(F a, F b) { return _mm256_and_ps(a, b); }
    static F bit_or(F a, F b) { return _mm256_or_ps(a, b); }
    static F bit_andnot(F a, F b) { return _mm256_andnot_ps(a, b); }
    static F bit_xor(F a, F b) { return _mm256_xor_ps(a, b); }
    static F greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static F greater_equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static F equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static F blend(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }
    static int sign_mask(F a) { return _mm256_movemask_ps(a); }
    static I as_int(F a) { return _mm256_castps_si256(a); }
    static F as_float(I a) { return _mm256_castsi256_ps(a); }
    static I set1_int(std::int32_t a) { return _mm256_set1_epi32(a); }
    static I int_and(I a, I b) { return _mm256_and_si256(a, b); }
    static I int_greater(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    static I int_equal(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
};

namespace eight_lanes {
using L = Avx2Lanes;
#include "lane_kernels.inc"
}  // namespace eight_lanes
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Sixteen lanes where the processor has AVX-512 (foundation and DQ): the pair loops are bound
// by division and square root, which these processors run on twice the floats at a time.
// Masks stay whole vectors, as in the narrower sets, so the kernels read alike.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
#endif
struct Avx512Lanes {
    using F = __m512;
    using I = __m512i;
    static constexpr int width = 16;
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F a) { _mm512_storeu_ps(p, a); }
    static F set1(float a) { return _mm512_set1_ps(a); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F div(F a, F b) { return _mm512_div_ps(a, b); }
    // The masked forms with every lane set are the plain instructions; g++ 12 warns about the
    // unmasked intrinsics' own placeholder operand.
    static constexpr __mmask16 all = 0xFFFF;
    static F sqrt(F a) { return _mm512_maskz_sqrt_ps(all, a); }
    // Same rule as the narrower sets: the second operand on a tie or a NaN.
    static F min(F a, F b) { return _mm512_maskz_min_ps(all, a, b); }
    static F max(F a, F b) { return _mm512_maskz_max_ps(all, a, b); }
    static F bit_and(F a, F b) { return _mm512_and_ps(a, b); }
    static F bit_or(F a, F b) { return _mm512_or_ps(a, b); }
    static F bit_andnot(F a, F b) { return _mm512_andnot_ps(a, b); }
    static F bit_xor(F a, F b) { return _mm512_xor_ps(a, b); }
    static F mask_of(__mmask16 k) { return _mm512_castsi512_ps(_mm512_movm_epi32(k)); }
    static F greater(F a, F b) { return mask_of(_mm512_cmp_ps_mask(a, b, _CMP_GT_OQ)); }
    static F greater_equal(F a, F b) { return mask_of(_mm512_cmp_ps_mask(a, b, _CMP_GE_OQ)); }
    static F equal(F a, F b) { return mask_of(_mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ)); }
    static F blend(F mask, F a, F b) { return _mm512_mask_blend_ps(_mm512_movepi32_mask(as_int(mask)), b, a); }
    static int sign_mask(F a) { return static_cast<int>(_mm512_movepi32_mask(as_int(a))); }
    static I as_int(F a) { return _mm512_castps_si512(a); }
    static F as_float(I a) { return _mm512_castsi512_ps(a); }
    static I set1_int(std::int32_t a) { return _mm512_set1_epi32(a); }
    static I int_and(I a, I b) { return _mm512_and_si512(a, b); }
    static I int_greater(I a, I b) { return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b)); }
    static I int_equal(I a, I b) { return _mm512_movm_epi32(_mm512_cmpeq_epi32_mask(a, b)); }
};

namespace sixteen_lanes {
using L = Avx512Lanes;
#include "lane_kernels.inc"
}  // namespace sixteen_lanes
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The kernels of a width that lanes_supported accepts.
inline const LaneKernels& kernels_for(Lanes lanes) {
    switch (lanes) {
#if defined(__SSE2__)
        case Lanes::sixteen:
            return sixteen_lanes::kernels;
        case Lanes::eight:
            return eight_lanes::kernels;
        case Lanes::four:
            return four_lanes::kernels;
#endif
        default:
            return one_lane::kernels;
    }
}

// out[k] = acosf(in[k]) for k < n; in and out may be the same array. `lanes` must be supported.
inline void acos_array(const float* in, float* out, std::size_t n, Lanes lanes = widest_lanes()) {
    kernels_for(lanes).acos_span(in, out, n);
}

}  // namespace detail
}  // namespace ocsort

#pragma GCC visibility pop

#endif
