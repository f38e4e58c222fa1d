#ifndef TAVRIN_ACOS_DETAIL_H
#define TAVRIN_ACOS_DETAIL_H

// Library-internal; not installed. Single-precision arc cosine of a whole array, four lanes at
// a time, giving the same bits as the C library's acosf on this platform. The scheme: one
// rational approximation in z, where z is x*x for |x| < 0.5 and (1 -+ x)/2 beyond, finished
// per range. scripts/check_acos.sh compares it with acosf on every float in [-1, 1].

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ocsort {
namespace detail {

struct AcosConstants {
    static float from_bits(std::uint32_t u) {
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    }
    const float pi = from_bits(0x40490fdau);
    const float pio2_hi = from_bits(0x3fc90fdau);
    const float pio2_lo = from_bits(0x33a22168u);
    const float p0 = from_bits(0x3e2aaaabu);
    const float p1 = from_bits(0xbea6b090u);
    const float p2 = from_bits(0x3e4e0aa8u);
    const float p3 = from_bits(0xbd241146u);
    const float p4 = from_bits(0x3a4f7f04u);
    const float p5 = from_bits(0x3811ef08u);
    const float q1 = from_bits(0xc019d139u);
    const float q2 = from_bits(0x4001572du);
    const float q3 = from_bits(0xbf303361u);
    const float q4 = from_bits(0x3d9dc62eu);
};

// out[k] = acosf(in[k]) for k < n; in and out may be the same array.
inline void acos_array(const float* in, float* out, std::size_t n) {
    std::size_t k = 0;
#if defined(__SSE2__)
    static const AcosConstants c;
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 pi = _mm_set1_ps(c.pi);
    const __m128 pio2_hi = _mm_set1_ps(c.pio2_hi);
    const __m128 pio2_lo = _mm_set1_ps(c.pio2_lo);
    const __m128 tiny_result = _mm_set1_ps(c.pio2_hi + c.pio2_lo);
    const __m128 minus_one_result = _mm_set1_ps(c.pi + 2.0f * c.pio2_lo);
    const __m128i abs_mask = _mm_set1_epi32(0x7fffffff);
    const __m128i high_bits = _mm_set1_epi32(static_cast<int>(0xfffff000u));
    const __m128i one_bits = _mm_set1_epi32(0x3f800000);
    const __m128i half_bits = _mm_set1_epi32(0x3f000000);
    const __m128i tiny_bits = _mm_set1_epi32(0x23000001);
    const auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    for (; k + 4 <= n; k += 4) {
        const __m128 x = _mm_loadu_ps(in + k);
        const __m128i hx = _mm_castps_si128(x);
        const __m128i ix = _mm_and_si128(hx, abs_mask);
        // Beyond one in magnitude, or NaN: the library decides.
        const int outside = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(ix, one_bits)));
        const __m128 small = _mm_castsi128_ps(_mm_cmplt_epi32(ix, half_bits));
        const __m128 tiny = _mm_castsi128_ps(_mm_cmplt_epi32(ix, tiny_bits));
        const __m128 negative = _mm_castsi128_ps(_mm_cmplt_epi32(hx, _mm_setzero_si128()));
        const __m128 unit = _mm_castsi128_ps(_mm_cmpeq_epi32(ix, one_bits));

        const __m128 z_small = _mm_mul_ps(x, x);
        const __m128 z_neg = _mm_mul_ps(_mm_add_ps(one, x), half);
        const __m128 z_pos = _mm_mul_ps(_mm_sub_ps(one, x), half);
        const __m128 z = select(small, z_small, select(negative, z_neg, z_pos));
        __m128 p = _mm_add_ps(_mm_set1_ps(c.p4), _mm_mul_ps(z, _mm_set1_ps(c.p5)));
        p = _mm_add_ps(_mm_set1_ps(c.p3), _mm_mul_ps(z, p));
        p = _mm_add_ps(_mm_set1_ps(c.p2), _mm_mul_ps(z, p));
        p = _mm_add_ps(_mm_set1_ps(c.p1), _mm_mul_ps(z, p));
        p = _mm_mul_ps(z, _mm_add_ps(_mm_set1_ps(c.p0), _mm_mul_ps(z, p)));
        __m128 q = _mm_add_ps(_mm_set1_ps(c.q3), _mm_mul_ps(z, _mm_set1_ps(c.q4)));
        q = _mm_add_ps(_mm_set1_ps(c.q2), _mm_mul_ps(z, q));
        q = _mm_add_ps(_mm_set1_ps(c.q1), _mm_mul_ps(z, q));
        q = _mm_add_ps(one, _mm_mul_ps(z, q));
        const __m128 r = _mm_div_ps(p, q);
        const __m128 s = _mm_sqrt_ps(z);

        const __m128 res_small = _mm_sub_ps(pio2_hi, _mm_sub_ps(x, _mm_sub_ps(pio2_lo, _mm_mul_ps(x, r))));
        const __m128 res_neg =
            _mm_sub_ps(pi, _mm_mul_ps(two, _mm_add_ps(s, _mm_sub_ps(_mm_mul_ps(r, s), pio2_lo))));
        const __m128 df = _mm_and_ps(s, _mm_castsi128_ps(high_bits));
        const __m128 corr = _mm_div_ps(_mm_sub_ps(z, _mm_mul_ps(df, df)), _mm_add_ps(s, df));
        const __m128 res_pos = _mm_mul_ps(two, _mm_add_ps(df, _mm_add_ps(_mm_mul_ps(r, s), corr)));

        __m128 res = select(small, select(tiny, tiny_result, res_small), select(negative, res_neg, res_pos));
        res = select(unit, select(negative, minus_one_result, _mm_setzero_ps()), res);
        _mm_storeu_ps(out + k, res);
        if (outside != 0) {
            for (int lane = 0; lane < 4; ++lane) {
                if (outside & (1 << lane)) out[k + lane] = std::acos(in[k + lane]);
            }
        }
    }
#endif
    for (; k < n; ++k) out[k] = std::acos(in[k]);
}

}  // namespace detail
}  // namespace ocsort

#endif
