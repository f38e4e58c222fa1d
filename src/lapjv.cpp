#include <tavrin/lapjv.h>
#include "lapjv_detail.h"

#include "cpu_features.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVRIN_LAPJV_AVX2 1
#endif

namespace {

// Stands in for infinity inside the solver; costs at or above it are outside its range.
constexpr float kLarge = 1000000.0f;
constexpr float kLowest = -std::numeric_limits<float>::max();

constexpr const char* kInvalidResult = "The result of lapjv_internal() is invalid.";

// What the solver can order: finite and below kLarge.
inline bool orderable(float c) { return c < kLarge && c >= kLowest; }

// A cost the caller's matrix does not make usable; its pair is never reported as assigned.
inline bool unusable(float c) { return !(c < kLarge); }

// The scans below run over whole rows of the working matrix and dominate the solver's time,
// so they use SSE2 where it exists, AVX2 where the processor has it, and AVX-512 (16 lanes)
// where it has that too. Every path does the same single-precision operations on each element
// (no fused multiply-add anywhere) and gives identical results.

#if defined(TAVRIN_LAPJV_AVX2)
bool g_wide_lanes = ocsort::detail::cpu_has_avx2();
// Only ever on together with g_wide_lanes: a scan without a 16-lane version takes the 8 lanes.
bool g_lanes16 = g_wide_lanes && ocsort::detail::cpu_has_avx512();
#define TAVRIN_LAPJV_512 __attribute__((target("avx2,avx512f,avx512dq")))
#else
bool g_wide_lanes = false;
bool g_lanes16 = false;
#endif

#if defined(TAVRIN_LAPJV_AVX2)
// All lanes below `count` set (count < 8): the lanes a masked load or store touches at the
// end of a row, which never reaches past it.
__attribute__((target("avx2"))) inline __m256i first_lanes(unsigned int count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// For each set of lanes as bits, the lane numbers in ascending order and how many there are.
struct LaneLists {
    std::uint8_t at[256][8];
    std::uint8_t count[256];
};

constexpr LaneLists make_lane_lists() {
    LaneLists t{};
    for (unsigned int bits = 0; bits < 256; ++bits) {
        unsigned int c = 0;
        for (unsigned int lane = 0; lane < 8; ++lane) {
            if ((bits >> lane) & 1u) t.at[bits][c++] = static_cast<std::uint8_t>(lane);
        }
        t.count[bits] = static_cast<std::uint8_t>(c);
    }
    return t;
}

constexpr LaneLists kLaneLists = make_lane_lists();

// Appends k + lane for the lanes in bits (< 256) to out[n_out...] in ascending order and
// returns the new length, without a branch on the bits. It stores eight words: out must have
// room for eight past n_out (the lists it serves hold at most one entry per column before k
// and get eight spare words).
__attribute__((target("avx2"))) inline unsigned int append_lanes(int* out, unsigned int n_out, unsigned int k,
                                                                 unsigned int bits) {
    const __m128i lanes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kLaneLists.at[bits]));
    const __m256i at = _mm256_add_epi32(_mm256_cvtepu8_epi32(lanes), _mm256_set1_epi32(static_cast<int>(k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n_out), at);
    return n_out + kLaneLists.count[bits];
}

// The lanes below count (<= 16) as a mask: the ones a masked load or store touches at the end
// of a row, which never reaches past it.
TAVRIN_LAPJV_512 inline __mmask16 first16(unsigned int count) {
    return static_cast<__mmask16>((1u << count) - 1u);
}

TAVRIN_LAPJV_512 inline __m512i lane_ids16() {
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// append_lanes for sixteen lanes (bits < 65536): stores sixteen words, so out must have room
// for sixteen past n_out.
TAVRIN_LAPJV_512 inline unsigned int append_lanes16(int* out, unsigned int n_out, unsigned int k, __mmask16 bits) {
    const __m512i at = _mm512_add_epi32(lane_ids16(), _mm512_set1_epi32(static_cast<int>(k)));
    _mm512_storeu_si512(out + n_out, _mm512_maskz_compress_epi32(bits, at));
    return n_out + static_cast<unsigned int>(__builtin_popcount(static_cast<unsigned int>(bits)));
}

// Least of the lanes. None is NaN where this is used, so the order they meet in only decides
// the sign of a zero.
TAVRIN_LAPJV_512 inline float least_lane16(__m512 lanes) {
    const __m256 m8 = _mm256_min_ps(_mm512_extractf32x8_ps(lanes, 0), _mm512_extractf32x8_ps(lanes, 1));
    __m128 m4 = _mm_min_ps(_mm256_castps256_ps128(m8), _mm256_extractf128_ps(m8, 1));
    m4 = _mm_min_ps(m4, _mm_movehl_ps(m4, m4));
    m4 = _mm_min_ss(m4, _mm_shuffle_ps(m4, m4, 1));
    return _mm_cvtss_f32(m4);
}

TAVRIN_LAPJV_512 std::size_t fill_words16(void* a, std::size_t n, std::uint32_t bits) {
    int* const at = static_cast<int*>(a);
    const __m512i lanes = _mm512_set1_epi32(static_cast<int>(bits));
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) _mm512_storeu_si512(at + k, lanes);
    if (k < n) _mm512_mask_storeu_epi32(at + k, first16(static_cast<unsigned int>(n - k)), lanes);
    return n;
}

// fill_lanes' stores, eight four-byte words at a time and one masked store for the rest;
// returns n.
__attribute__((target("avx2"))) std::size_t fill_words_wide(void* a, std::size_t n, std::uint32_t bits) {
    int* const at = static_cast<int*>(a);
    const __m256i lanes = _mm256_set1_epi32(static_cast<int>(bits));
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + k), lanes);
    if (k < n) _mm256_maskstore_epi32(at + k, first_lanes(static_cast<unsigned int>(n - k)), lanes);
    return n;
}
#endif

// Sets a[0..n) to value. The compiler leaves std::fill over these short stretches scalar, and
// the solver fills whole rows of prices and predecessors once per search.
template <typename T>
inline void fill_lanes(T* a, std::size_t n, T value) {
    static_assert(sizeof(T) == 4, "four-byte elements only");
    std::size_t k = 0;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        k = fill_words16(a, n, bits);
    } else if (g_wide_lanes) {
        k = fill_words_wide(a, n, bits);
    }
#endif
#if defined(__SSE2__)
    const __m128i lanes = _mm_set1_epi32(static_cast<int>(bits));
    for (; k + 4 <= n; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(a + k), lanes);
#endif
    for (; k < n; ++k) a[k] = value;
}

#if defined(TAVRIN_LAPJV_AVX2)

// column_minima's lanes for the blocks of eight columns from j on (`part` picks the lanes of
// a short last block): the minima and their rows stay in registers while the rows pass, in
// row order, so each column meets the same comparisons as row by row.
template <int kBlocks, bool masked>
__attribute__((target("avx2"))) inline void column_minima_blocks(float* const* cost, unsigned int n_rows, float* v,
                                                                 int* at, unsigned int j, __m256i part) {
    __m256 least[kBlocks];
    __m256 where[kBlocks];
    for (int b = 0; b < kBlocks; ++b) {
        least[b] = masked ? _mm256_maskload_ps(v + j + 8 * b, part) : _mm256_loadu_ps(v + j + 8 * b);
        where[b] = _mm256_castsi256_ps(masked ? _mm256_maskload_epi32(at + j + 8 * b, part)
                                              : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + j + 8 * b)));
    }
    for (unsigned int i = 0; i < n_rows; ++i) {
        const float* row = cost[i] + j;
        const __m256 index = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(i)));
        for (int b = 0; b < kBlocks; ++b) {
            const __m256 c = masked ? _mm256_maskload_ps(row + 8 * b, part) : _mm256_loadu_ps(row + 8 * b);
            const __m256 lower = _mm256_cmp_ps(c, least[b], _CMP_LT_OQ);
            least[b] = _mm256_blendv_ps(least[b], c, lower);
            where[b] = _mm256_blendv_ps(where[b], index, lower);
        }
    }
    for (int b = 0; b < kBlocks; ++b) {
        if (masked) {
            _mm256_maskstore_ps(v + j + 8 * b, part, least[b]);
            _mm256_maskstore_epi32(at + j + 8 * b, part, _mm256_castps_si256(where[b]));
        } else {
            _mm256_storeu_ps(v + j + 8 * b, least[b]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + j + 8 * b), _mm256_castps_si256(where[b]));
        }
    }
}

// column_minima_blocks for sixteen-lane blocks; only the last of them may be short (`part`).
template <int kBlocks>
TAVRIN_LAPJV_512 inline void column_minima_blocks16(float* const* cost, unsigned int n_rows, float* v, int* at,
                                                    unsigned int j, __mmask16 part) {
    __m512 least[kBlocks];
    __m512i where[kBlocks];
    for (int b = 0; b < kBlocks; ++b) {
        const __mmask16 m = b + 1 == kBlocks ? part : static_cast<__mmask16>(0xffff);
        least[b] = _mm512_maskz_loadu_ps(m, v + j + 16 * b);
        where[b] = _mm512_maskz_loadu_epi32(m, at + j + 16 * b);
    }
    for (unsigned int i = 0; i < n_rows; ++i) {
        const float* row = cost[i] + j;
        const __m512i index = _mm512_set1_epi32(static_cast<int>(i));
        for (int b = 0; b < kBlocks; ++b) {
            const __mmask16 m = b + 1 == kBlocks ? part : static_cast<__mmask16>(0xffff);
            const __m512 c = _mm512_maskz_loadu_ps(m, row + 16 * b);
            const __mmask16 lower = _mm512_cmp_ps_mask(c, least[b], _CMP_LT_OQ);
            least[b] = _mm512_mask_mov_ps(least[b], lower, c);
            where[b] = _mm512_mask_mov_epi32(where[b], lower, index);
        }
    }
    for (int b = 0; b < kBlocks; ++b) {
        const __mmask16 m = b + 1 == kBlocks ? part : static_cast<__mmask16>(0xffff);
        _mm512_mask_storeu_ps(v + j + 16 * b, m, least[b]);
        _mm512_mask_storeu_epi32(at + j + 16 * b, m, where[b]);
    }
}

// Up to 64 columns per pass over the rows.
TAVRIN_LAPJV_512 void column_minima16(float* const* cost, unsigned int n_rows, float* v, int* at, unsigned int n) {
    for (unsigned int j = 0; j < n;) {
        const unsigned int rest = n - j;
        const unsigned int blocks = rest >= 64 ? 4 : (rest + 15) / 16;
        const unsigned int width = blocks * 16 < rest ? blocks * 16 : rest;
        const __mmask16 part = first16(width - (blocks - 1) * 16);
        switch (blocks) {
            case 1: column_minima_blocks16<1>(cost, n_rows, v, at, j, part); break;
            case 2: column_minima_blocks16<2>(cost, n_rows, v, at, j, part); break;
            case 3: column_minima_blocks16<3>(cost, n_rows, v, at, j, part); break;
            default: column_minima_blocks16<4>(cost, n_rows, v, at, j, part); break;
        }
        j += width;
    }
}

__attribute__((target("avx2"))) void column_minima_wide(float* const* cost, unsigned int n_rows, float* v, int* at,
                                                        unsigned int n) {
    unsigned int j = 0;
    for (; j + 16 <= n; j += 16) column_minima_blocks<2, false>(cost, n_rows, v, at, j, _mm256_set1_epi32(-1));
    if (j + 8 <= n) {
        column_minima_blocks<1, false>(cost, n_rows, v, at, j, _mm256_set1_epi32(-1));
        j += 8;
    }
    if (j < n) column_minima_blocks<1, true>(cost, n_rows, v, at, j, first_lanes(n - j));
}
#endif

// Lowers each column minimum v[j] to row[j] where that is strictly smaller (NaN never is),
// recording the row for the column.
inline void lower_column_minima(const float* row, float* v, int* at, unsigned int n, int row_index) {
    unsigned int j = 0;
#if defined(__SSE2__)
    const __m128i index = _mm_set1_epi32(row_index);
    for (; j + 4 <= n; j += 4) {
        const __m128 c = _mm_loadu_ps(row + j);
        const __m128 least = _mm_loadu_ps(v + j);
        const __m128 lower = _mm_cmplt_ps(c, least);
        _mm_storeu_ps(v + j, _mm_or_ps(_mm_and_ps(lower, c), _mm_andnot_ps(lower, least)));
        const __m128i mask = _mm_castps_si128(lower);
        __m128i* const where = reinterpret_cast<__m128i*>(at + j);
        _mm_storeu_si128(where, _mm_or_si128(_mm_and_si128(mask, index), _mm_andnot_si128(mask, _mm_loadu_si128(where))));
    }
#endif
    for (; j < n; ++j) {
        if (row[j] < v[j]) {
            v[j] = row[j];
            at[j] = row_index;
        }
    }
}

// Lowers the column minima v[0..n) through rows 0..n_rows-1 of cost, in that order.
inline void column_minima(float* const* cost, unsigned int n_rows, float* v, int* at, unsigned int n) {
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        column_minima16(cost, n_rows, v, at, n);
        return;
    }
    if (g_wide_lanes) {
        column_minima_wide(cost, n_rows, v, at, n);
        return;
    }
#endif
    for (unsigned int i = 0; i < n_rows; ++i) lower_column_minima(cost[i], v, at, n, static_cast<int>(i));
}

// Least of row[k] - v[k] over k in [begin, end), and `start` when none is smaller; a NaN
// difference never wins. The order in which the differences meet only decides the sign of
// a zero result, which no later comparison can tell apart.
inline float least_reduced_cost(const float* row, const float* v, unsigned int begin, unsigned int end,
                                float start) {
    unsigned int k = begin;
    float m = start;
#if defined(__SSE2__)
    __m128 lanes = _mm_set1_ps(start);
    for (; k + 4 <= end; k += 4) lanes = _mm_min_ps(_mm_sub_ps(_mm_loadu_ps(row + k), _mm_loadu_ps(v + k)), lanes);
    alignas(16) float part[4];
    _mm_store_ps(part, lanes);
    for (float p : part) m = p < m ? p : m;
#endif
    for (; k < end; ++k) {
        const float c = row[k] - v[k];
        m = c < m ? c : m;
    }
    return m;
}

#if defined(TAVRIN_LAPJV_AVX2)
// least_reduced_cost_except's lanes: the skipped column and the lanes past the end stand in as
// `start`, which the minimum holds anyway.
__attribute__((target("avx2"))) float least_reduced_cost_except_wide(const float* row, const float* v, unsigned int n,
                                                                     unsigned int skip, float start) {
    const __m256 first = _mm256_set1_ps(start);
    const __m256i skipped = _mm256_set1_epi32(static_cast<int>(skip));
    const __m256i lane_ids = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256 lanes = first;
    unsigned int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 c = _mm256_sub_ps(_mm256_loadu_ps(row + k), _mm256_loadu_ps(v + k));
        const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(k)), lane_ids);
        const __m256 out = _mm256_castsi256_ps(_mm256_cmpeq_epi32(at, skipped));
        lanes = _mm256_min_ps(_mm256_blendv_ps(c, first, out), lanes);
    }
    if (k < n) {
        const __m256i part = first_lanes(n - k);
        const __m256 c = _mm256_sub_ps(_mm256_maskload_ps(row + k, part), _mm256_maskload_ps(v + k, part));
        const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(k)), lane_ids);
        const __m256i in = _mm256_andnot_si256(_mm256_cmpeq_epi32(at, skipped), part);
        lanes = _mm256_min_ps(_mm256_blendv_ps(first, c, _mm256_castsi256_ps(in)), lanes);
    }
    alignas(32) float part[8];
    _mm256_store_ps(part, lanes);
    float m = start;
    for (float p : part) m = p < m ? p : m;
    return m;
}
#endif

#if defined(TAVRIN_LAPJV_AVX2)
// least_reduced_cost_except_wide for sixteen lanes; the skipped column and the lanes past the
// end keep what the minimum holds.
TAVRIN_LAPJV_512 float least_reduced_cost_except16(const float* row, const float* v, unsigned int n,
                                                   unsigned int skip, float start) {
    const __m512i skipped = _mm512_set1_epi32(static_cast<int>(skip));
    __m512 lanes = _mm512_set1_ps(start);
    for (unsigned int k = 0; k < n; k += 16) {
        const __mmask16 part = n - k >= 16 ? static_cast<__mmask16>(0xffff) : first16(n - k);
        const __m512 c = _mm512_sub_ps(_mm512_maskz_loadu_ps(part, row + k), _mm512_maskz_loadu_ps(part, v + k));
        const __m512i at = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(k)), lane_ids16());
        const __mmask16 in = _mm512_mask_cmpneq_epi32_mask(part, at, skipped);
        lanes = _mm512_mask_min_ps(lanes, in, c, lanes);
    }
    const float m = least_lane16(lanes);
    return m < start ? m : start;
}
#endif

// Least of row[k] - v[k] over k in [0, n) but skip, and `start` when none is smaller; as
// least_reduced_cost, a NaN difference never wins and only the sign of a zero result depends
// on the order the differences meet.
inline float least_reduced_cost_except(const float* row, const float* v, unsigned int n, unsigned int skip,
                                       float start) {
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) return least_reduced_cost_except16(row, v, n, skip, start);
    if (g_wide_lanes) return least_reduced_cost_except_wide(row, v, n, skip, start);
#endif
    if (skip >= n) return least_reduced_cost(row, v, 0, n, start);
    return least_reduced_cost(row, v, skip + 1, n, least_reduced_cost(row, v, 0, skip, start));
}

// First k in [begin, end) with row[k] - v[k] < bound, or end.
inline unsigned int next_below(const float* row, const float* v, unsigned int begin, unsigned int end, float bound) {
    unsigned int k = begin;
#if defined(__SSE2__)
    const __m128 limit = _mm_set1_ps(bound);
    for (; k + 4 <= end; k += 4) {
        const __m128 c = _mm_sub_ps(_mm_loadu_ps(row + k), _mm_loadu_ps(v + k));
        const int below = _mm_movemask_ps(_mm_cmplt_ps(c, limit));
        if (below != 0) return k + static_cast<unsigned int>(__builtin_ctz(static_cast<unsigned int>(below)));
    }
#endif
    for (; k < end; ++k) {
        if (row[k] - v[k] < bound) return k;
    }
    return end;
}

// The least and the second least reduced cost of a row met so far, with their columns.
struct TwoLeast {
    int j1;
    float u1;
    int j2;
    float u2;
    // Column j with reduced cost c, which is below u2.
    void meet(unsigned int j, float c) {
        if (c >= u1) {
            u2 = c;
            j2 = static_cast<int>(j);
        } else {
            u2 = u1;
            j2 = j1;
            u1 = c;
            j1 = static_cast<int>(j);
        }
    }
};

#if defined(TAVRIN_LAPJV_AVX2)
// two_least's lanes, sixteen at a time, in one call per row: the lanes below u2 are met in
// column order, and after each the later lanes of the block are compared afresh with the new
// u2. It does not only fall: when the first column's reduced cost lies above the starting
// bound (kLarge), the first column met below that bound moves it up to u1, and lanes that
// were not below the old bound may be below the new one.
TAVRIN_LAPJV_512 void two_least16(const float* row, const float* v, unsigned int n, TwoLeast& t) {
    TwoLeast least = t;
    for (unsigned int k = 1; k < n; k += 16) {
        const __mmask16 part = n - k >= 16 ? static_cast<__mmask16>(0xffff) : first16(n - k);
        const __m512 c = _mm512_sub_ps(_mm512_maskz_loadu_ps(part, row + k), _mm512_maskz_loadu_ps(part, v + k));
        unsigned int below = _mm512_mask_cmp_ps_mask(part, c, _mm512_set1_ps(least.u2), _CMP_LT_OQ);
        if (below == 0) continue;
        alignas(64) float found[16];
        _mm512_store_ps(found, c);
        while (below != 0) {
            const unsigned int lane = static_cast<unsigned int>(__builtin_ctz(below));
            least.meet(k + lane, found[lane]);
            below = _mm512_mask_cmp_ps_mask(static_cast<__mmask16>(part & (~0u << (lane + 1))), c,
                                            _mm512_set1_ps(least.u2), _CMP_LT_OQ);
        }
    }
    t = least;
}
#endif

// Meets the columns 1..n-1 of a row in order; only those below the second least change t.
inline void two_least(const float* row, const float* v, unsigned int n, TwoLeast& t) {
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        two_least16(row, v, n, t);
        return;
    }
#endif
    for (unsigned int j = next_below(row, v, 1, n, t.u2); j < n; j = next_below(row, v, j + 1, n, t.u2)) {
        t.meet(j, row[j] - v[j]);
    }
}

// Widens [least, most] to the lanes' partial bounds.
inline void widen_bounds(const float* part_lo, const float* part_hi, int lanes, float& least, float& most) {
    for (int l = 0; l < lanes; ++l) {
        if (part_lo[l] < least) least = part_lo[l];
        if (part_hi[l] > most) most = part_hi[l];
    }
}

// Widens [least, most] to the orderable values among c[0..n) and flags any other value. The
// bounds are only compared and shifted by one later, so which zero a bound holds is immaterial
// and the lanes may meet the values in any order.
inline void note_range(const float* c, std::size_t n, float& least, float& most, bool& other) {
    std::size_t j = 0;
#if defined(__SSE2__)
    if (n >= 4) {
        const __m128 large = _mm_set1_ps(kLarge);
        const __m128 lowest = _mm_set1_ps(kLowest);
        const __m128 highest = _mm_set1_ps(std::numeric_limits<float>::max());
        __m128 lo = _mm_set1_ps(least);
        __m128 hi = _mm_set1_ps(most);
        __m128 bad = _mm_setzero_ps();
        for (; j + 4 <= n; j += 4) {
            const __m128 v = _mm_loadu_ps(c + j);
            const __m128 ok = _mm_and_ps(_mm_cmplt_ps(v, large), _mm_cmpge_ps(v, lowest));
            hi = _mm_max_ps(hi, _mm_or_ps(_mm_and_ps(ok, v), _mm_andnot_ps(ok, lowest)));
            lo = _mm_min_ps(lo, _mm_or_ps(_mm_and_ps(ok, v), _mm_andnot_ps(ok, highest)));
            bad = _mm_or_ps(bad, _mm_andnot_ps(ok, _mm_castsi128_ps(_mm_set1_epi32(-1))));
        }
        alignas(16) float lanes_lo[4];
        alignas(16) float lanes_hi[4];
        _mm_store_ps(lanes_lo, lo);
        _mm_store_ps(lanes_hi, hi);
        widen_bounds(lanes_lo, lanes_hi, 4, least, most);
        if (_mm_movemask_ps(bad) != 0) other = true;
    }
#endif
    for (; j < n; ++j) {
        if (orderable(c[j])) {
            if (c[j] > most) most = c[j];
            if (c[j] < least) least = c[j];
        } else {
            other = true;
        }
    }
}

// Widens [least, most] to the lanes' partial bounds when the result is orderable; otherwise
// returns false with the bounds untouched.
inline bool settle_bounds(const float* part_lo, const float* part_hi, int lanes, float& least, float& most) {
    float lo = least;
    float hi = most;
    widen_bounds(part_lo, part_hi, lanes, lo, hi);
    if (!orderable(lo) || !orderable(hi)) return false;
    least = lo;
    most = hi;
    return true;
}

#if defined(TAVRIN_LAPJV_AVX2)
// copy_orderable over the n_rows rows of n_cols values at c, to rows[i], with the lanes' bounds
// kept across rows. Returns false when a value is NaN or a bound is not orderable, with the
// bounds untouched and the copies partly done: copy_orderable row by row then decides alike.
__attribute__((target("avx2"))) bool copy_rows_orderable_wide(const float* c, float* const* rows, std::size_t n_rows,
                                                              std::size_t n_cols, float& least, float& most) {
    __m256 lanes_lo = _mm256_set1_ps(least);
    __m256 lanes_hi = _mm256_set1_ps(most);
    __m256 nan = _mm256_setzero_ps();
    const std::size_t tail = n_cols % 8;
    const __m256i part = first_lanes(static_cast<unsigned int>(tail));
    for (std::size_t i = 0; i < n_rows; ++i) {
        const float* src = c + i * n_cols;
        float* const out = rows[i];
        std::size_t j = 0;
        for (; j + 8 <= n_cols; j += 8) {
            const __m256 x = _mm256_loadu_ps(src + j);
            _mm256_storeu_ps(out + j, x);
            nan = _mm256_or_ps(nan, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
            lanes_lo = _mm256_min_ps(lanes_lo, x);
            lanes_hi = _mm256_max_ps(lanes_hi, x);
        }
        if (tail != 0) {
            // The lanes past the row load as zero; there the bounds stay as they are.
            const __m256 x = _mm256_maskload_ps(src + j, part);
            _mm256_maskstore_ps(out + j, part, x);
            nan = _mm256_or_ps(nan, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
            const __m256 in = _mm256_castsi256_ps(part);
            lanes_lo = _mm256_min_ps(lanes_lo, _mm256_blendv_ps(lanes_lo, x, in));
            lanes_hi = _mm256_max_ps(lanes_hi, _mm256_blendv_ps(lanes_hi, x, in));
        }
    }
    if (_mm256_movemask_ps(nan) != 0) return false;
    alignas(32) float part_lo[8];
    alignas(32) float part_hi[8];
    _mm256_store_ps(part_lo, lanes_lo);
    _mm256_store_ps(part_hi, lanes_hi);
    return settle_bounds(part_lo, part_hi, 8, least, most);
}
#endif

#if defined(TAVRIN_LAPJV_AVX2)
// copy_rows_orderable_wide for sixteen lanes.
TAVRIN_LAPJV_512 bool copy_rows_orderable16(const float* c, float* const* rows, std::size_t n_rows,
                                            std::size_t n_cols, float& least, float& most) {
    __m512 lanes_lo = _mm512_set1_ps(least);
    __m512 lanes_hi = _mm512_set1_ps(most);
    __mmask16 nan = 0;
    for (std::size_t i = 0; i < n_rows; ++i) {
        const float* src = c + i * n_cols;
        float* const out = rows[i];
        for (std::size_t j = 0; j < n_cols; j += 16) {
            const __mmask16 part =
                n_cols - j >= 16 ? static_cast<__mmask16>(0xffff) : first16(static_cast<unsigned int>(n_cols - j));
            const __m512 x = _mm512_maskz_loadu_ps(part, src + j);
            _mm512_mask_storeu_ps(out + j, part, x);
            nan = static_cast<__mmask16>(nan | _mm512_mask_cmp_ps_mask(part, x, x, _CMP_UNORD_Q));
            lanes_lo = _mm512_mask_min_ps(lanes_lo, part, lanes_lo, x);
            lanes_hi = _mm512_mask_max_ps(lanes_hi, part, lanes_hi, x);
        }
    }
    if (nan != 0) return false;
    alignas(64) float part_lo[16];
    alignas(64) float part_hi[16];
    _mm512_store_ps(part_lo, lanes_lo);
    _mm512_store_ps(part_hi, lanes_hi);
    return settle_bounds(part_lo, part_hi, 16, least, most);
}
#endif

// Copies c[0..n) to out and widens [least, most] to its values when all of them are
// orderable; otherwise returns false, with the bounds untouched. Minimum and maximum do not
// depend on the order the lanes meet the values, as note_range says.
inline bool copy_orderable(const float* c, float* out, std::size_t n, float& least, float& most) {
    float lo = least;
    float hi = most;
    std::size_t j = 0;
#if defined(__SSE2__)
    if (n - j >= 4) {
        __m128 lanes_lo = _mm_set1_ps(lo);
        __m128 lanes_hi = _mm_set1_ps(hi);
        // NaN fails both comparisons and so shows in neither bound: track it apart.
        __m128 unordered = _mm_setzero_ps();
        for (; j + 4 <= n; j += 4) {
            const __m128 x = _mm_loadu_ps(c + j);
            _mm_storeu_ps(out + j, x);
            unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(x, x));
            lanes_lo = _mm_min_ps(lanes_lo, x);
            lanes_hi = _mm_max_ps(lanes_hi, x);
        }
        if (_mm_movemask_ps(unordered) != 0) return false;
        alignas(16) float part_lo[4];
        alignas(16) float part_hi[4];
        _mm_store_ps(part_lo, lanes_lo);
        _mm_store_ps(part_hi, lanes_hi);
        widen_bounds(part_lo, part_hi, 4, lo, hi);
    }
#endif
    for (; j < n; ++j) {
        const float x = c[j];
        if (!orderable(x)) return false;
        out[j] = x;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    if (!orderable(lo) || !orderable(hi)) return false;
    least = lo;
    most = hi;
    return true;
}

// Scratch the solver reuses across its phases and paths.
struct Workspace {
    std::vector<int> free_rows, x, y, cols, pred;
    std::vector<float> v, dist;
    // The prices in the order of `cols`, for the sixteen-lane search.
    std::vector<float> prices;
    // Columns of least distance from a padding row, in the order the first gathering step
    // leaves them; valid while no price has changed since. Every padding row starts from
    // the same distances, so its first step gathers the same columns in the same order.
    std::vector<int> padding_least;
    bool padding_least_valid = false;
    // Entries of padding_least from here on are held. A held column stays held through the
    // augmentation, so a search for a free one among them resumes below this mark.
    std::size_t padding_free_end = 0;
    // Holds a stretch of the column order while it moves.
    std::vector<int> spare_cols;
    std::vector<float> spare_dist;
    // The column-indexed search from a padding row (padding_path_by_column): distances, the
    // columns not yet reached at a least distance, the columns to scan and the finished ones.
    std::vector<float> col_dist;
    std::vector<int> col_open, col_tied, col_scan, col_done, col_joined;

    // Only grows, so a workspace kept across calls allocates nothing once it is large enough.
    bool reserve(unsigned int n) {
        try {
            for (std::vector<int>* a : {&free_rows, &x, &y, &cols, &pred, &spare_cols, &col_open, &col_tied, &col_done}) {
                if (a->size() < n) a->resize(n);
            }
            // Lists the wide lanes append to sixteen words at a time.
            for (std::vector<int>* a : {&col_scan, &col_joined}) {
                if (a->size() < std::size_t{n} + 16) a->resize(std::size_t{n} + 16);
            }
            for (std::vector<float>* a : {&v, &dist, &prices, &spare_dist, &col_dist}) {
                if (a->size() < n) a->resize(n);
            }
            padding_least.reserve(n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

// Rows from first_dummy on are the padding of an extended matrix and hold identical costs;
// knowing that lets the phases below skip work whose outcome is fixed. With first_dummy == n
// everything runs in full.

// Column reduction: as _ccrrt_dense, but rows after the first padding row are left out of the
// column minima, since a strict "less than" can never fire on a row equal to one already seen.
// With padding, the dummy columns (from n - first_dummy on) are alike in every row: each real
// row holds one value across them and each padding row another. So all of them end with the
// same minimum and row, found from real row 0 and the first padding row alone, and a row's
// least reduced cost over them is one difference. (The order in which a minimum meets its
// values only decides the sign of a zero, which no later comparison can tell apart.)
int reduce_columns(unsigned int n, float* cost[], unsigned int first_dummy, int* free_rows, int* x, int* y,
                   float* v) {
    const bool padded = first_dummy < n;
    const unsigned int n_real = padded ? n - first_dummy : n;
    fill_lanes(x, n, -1);
    fill_lanes(v, n_real, kLarge);
    fill_lanes(y, n_real, 0);
    const unsigned int last_scanned = padded ? first_dummy + 1 : n;
    column_minima(cost, last_scanned, v, y, n_real);
    // The free-row list doubles as the rows' "unique" marks: the list below is written at
    // a position never beyond the row being read, so no mark is lost before it is used.
    // Rows after the first padding row hold no minimum, so they need no mark.
    int* unique = free_rows;
    fill_lanes(unique, last_scanned, 1);
    if (padded) {
        float least = kLarge;
        int at = 0;
        if (cost[0][n_real] < least) least = cost[0][n_real];
        if (cost[first_dummy][n_real] < least) {
            least = cost[first_dummy][n_real];
            at = static_cast<int>(first_dummy);
        }
        fill_lanes(v + n_real, n - n_real, least);
        // Every dummy column has its minimum at row `at`. Taken from the last column down,
        // as below, the last one goes to that row and the others are left without a row.
        y[n - 1] = at;
        x[at] = static_cast<int>(n - 1);
        fill_lanes(y + n_real, n - 1 - n_real, -1);
        if (n - n_real > 1) unique[at] = 0;
    }
    for (unsigned int jj = n_real; jj-- > 0;) {
        const int i = y[jj];
        if (x[i] < 0) {
            x[i] = static_cast<int>(jj);
        } else {
            unique[i] = 0;
            y[jj] = -1;
        }
    }
    unsigned int n_free = 0;
    for (unsigned int i = 0; i < last_scanned; ++i) {
        if (x[i] < 0) {
            free_rows[n_free++] = static_cast<int>(i);
        } else if (unique[i]) {
            const unsigned int j = static_cast<unsigned int>(x[i]);
            const float* row = cost[i];
            float m;
            if (!padded) {
                m = least_reduced_cost_except(row, v, n, j, kLarge);
            } else {
                // A row holding a real column meets every dummy column; one holding a
                // dummy column meets the others, if any.
                m = kLarge;
                if (j < n_real || n - n_real > 1) {
                    const float c = row[n_real] - v[n_real];
                    m = c < m ? c : m;
                }
                m = least_reduced_cost_except(row, v, n_real, j, m);
            }
            v[j] -= m;
        }
    }
    // The rows after the first padding row hold no column.
    for (unsigned int i = last_scanned; i < n; ++i) free_rows[n_free++] = static_cast<int>(i);
    return static_cast<int>(n_free);
}

// Augmenting row reduction: as _carr_dense, but a padding row reuses the two least reduced
// costs found for the previous one as long as no price has changed since.
int reduce_rows(unsigned int n, float* cost[], unsigned int first_dummy, unsigned int n_free_rows, int* free_rows,
                int* x, int* y, float* v) {
    unsigned int current = 0;
    unsigned int new_free = 0;
    unsigned int iterations = 0;
    bool remembered = false;
    int kept_j1 = 0;
    int kept_j2 = -1;
    float kept_u1 = 0.0f;
    float kept_u2 = kLarge;
    while (current < n_free_rows) {
        ++iterations;
        const int free_i = free_rows[current++];
        const bool dummy = static_cast<unsigned int>(free_i) >= first_dummy;
        if (dummy && remembered && kept_j2 >= 0 && y[kept_j1] >= 0 && iterations < current * n &&
            !(v[kept_j1] - (kept_u2 - kept_u1) < v[kept_j1])) {
            // The remembered minima lower no price, so this padding row takes the second
            // column and puts its holder back on the list. Nothing the step reads changes, so
            // the padding rows that follow on the list take the same step, each from the one
            // before, while the iteration budget lasts.
            // Each taker after the first puts the one before it back on the list. The budget
            // test gains n - 1 with every step, so once passed it holds for the rest.
            int taker = free_i;
            const int i0 = y[kept_j2];
            if (i0 >= 0) free_rows[new_free++] = i0;
            x[taker] = kept_j2;
            if (iterations + 1 < (current + 1) * n) {
                while (current < n_free_rows && static_cast<unsigned int>(free_rows[current]) >= first_dummy) {
                    // Read before the write: the list may be written where it is read.
                    const int next = free_rows[current++];
                    free_rows[new_free++] = taker;
                    taker = next;
                    ++iterations;
                    x[taker] = kept_j2;
                }
            }
            y[kept_j2] = taker;
            continue;
        }
        int j1 = 0;
        float u1;
        int j2 = -1;
        float u2 = kLarge;
        if (dummy && remembered) {
            j1 = kept_j1;
            u1 = kept_u1;
            j2 = kept_j2;
            u2 = kept_u2;
        } else {
            const float* row = cost[free_i];
            TwoLeast t{0, row[0] - v[0], -1, kLarge};
            two_least(row, v, n, t);
            j1 = t.j1;
            u1 = t.u1;
            j2 = t.j2;
            u2 = t.u2;
            if (dummy) {
                remembered = true;
                kept_j1 = j1;
                kept_u1 = u1;
                kept_j2 = j2;
                kept_u2 = u2;
            }
        }
        int i0 = y[j1];
        const float v1_new = v[j1] - (u2 - u1);
        const bool v1_lowers = v1_new < v[j1];
        if (iterations < current * n) {
            if (v1_lowers) {
                v[j1] = v1_new;
                remembered = false;
            } else if (i0 >= 0 && j2 >= 0) {
                j1 = j2;
                i0 = y[j2];
            }
            if (i0 >= 0) {
                if (v1_lowers) {
                    free_rows[--current] = i0;
                } else {
                    free_rows[new_free++] = i0;
                }
            }
        } else if (i0 >= 0) {
            free_rows[new_free++] = i0;
        }
        x[free_i] = j1;
        y[j1] = free_i;
    }
    return static_cast<int>(new_free);
}

// Swaps two positions of the column order together with the distance kept there.
inline void swap_positions(int* cols, float* dist, unsigned int a, unsigned int b) {
    std::swap(cols[a], cols[b]);
    std::swap(dist[a], dist[b]);
}

// swap_positions for the sixteen-lane search, which keeps the prices in position order too
// (`prices`), so that its scans load them contiguously instead of gathering them.
template <bool kPrices>
inline void swap_positions(int* cols, float* dist, float* prices, unsigned int a, unsigned int b) {
    swap_positions(cols, dist, a, b);
    if (kPrices) std::swap(prices[a], prices[b]);
}

// One step of gathering the columns of least distance at positions lo..hi-1.
inline void gather_least(int* cols, float* dist, unsigned int k, unsigned int lo, unsigned int& hi,
                         float& mind) {
    const float dk = dist[k];
    if (dk <= mind) {
        if (dk < mind) {
            hi = lo;
            mind = dk;
        }
        swap_positions(cols, dist, k, hi);
        ++hi;
    }
}

// The step of gather_least for a position known to be at most mind; returns whether mind
// got smaller.
template <bool kPrices = false>
inline bool gather_at(int* cols, float* dist, float* prices, unsigned int k, unsigned int lo, unsigned int& hi,
                      float& mind) {
    const float dk = dist[k];
    const bool lower = dk < mind;
    if (lower) {
        hi = lo;
        mind = dk;
    }
    swap_positions<kPrices>(cols, dist, prices, k, hi);
    ++hi;
    return lower;
}

// The steps of gathering for the positions k + l, l a bit of at_most, which mark those at
// most mind among a block of lanes, up to the first step that lowers mind; returns the bits
// after that one (none when no step lowered it). A step swaps only its own position and hi,
// which is never beyond it, so the later lanes of the block as loaded still hold what a plain
// loop would read: the caller compares them with the new least distance, and a lane above
// the former least is above the new one too.
template <bool kPrices = false>
inline unsigned int gather_lanes(int* cols, float* dist, float* prices, unsigned int k, unsigned int at_most,
                                 unsigned int lo, unsigned int& hi, float& mind) {
    while (at_most != 0) {
        const unsigned int lane = static_cast<unsigned int>(__builtin_ctz(at_most));
        at_most &= at_most - 1;
        if (gather_at<kPrices>(cols, dist, prices, k + lane, lo, hi, mind)) return at_most;
    }
    return 0;
}

// Gathers the columns of least distance among positions lo..end-1 at lo..hi-1, in the order
// find_path_dense leaves them; returns hi and sets mind to that distance.
#if defined(__SSE2__)
// Lanes of block holding at most bound, as bits.
inline unsigned int lanes_at_most(__m128 block, float bound) {
    return static_cast<unsigned int>(_mm_movemask_ps(_mm_cmple_ps(block, _mm_set1_ps(bound))));
}

// The gathering steps for block, the distances at positions k..k+3 as loaded, whose lanes
// at_most are at most mind.
inline void gather_block(__m128 block, unsigned int at_most, int* cols, float* dist, unsigned int k,
                         unsigned int lo, unsigned int& hi, float& mind) {
    while (at_most != 0) {
        // The step may lower mind, so the lanes are compared only after it.
        at_most = gather_lanes(cols, dist, nullptr, k, at_most, lo, hi, mind);
        at_most &= lanes_at_most(block, mind);
    }
}
#endif

#if defined(TAVRIN_LAPJV_AVX2)
__attribute__((target("avx2"))) inline unsigned int lanes_at_most(__m256 block, float bound) {
    return static_cast<unsigned int>(_mm256_movemask_ps(_mm256_cmp_ps(block, _mm256_set1_ps(bound), _CMP_LE_OQ)));
}

// gather_block for eight lanes.
__attribute__((target("avx2"))) inline void gather_block_wide(__m256 block, unsigned int at_most, int* cols,
                                                              float* dist, unsigned int k, unsigned int lo,
                                                              unsigned int& hi, float& mind) {
    while (at_most != 0) {
        at_most = gather_lanes(cols, dist, nullptr, k, at_most, lo, hi, mind);
        at_most &= lanes_at_most(block, mind);
    }
}

__attribute__((target("avx2"))) unsigned int gather_wide(int* cols, float* dist, unsigned int lo,
                                                         unsigned int end, float& least) {
    // A local least stays in a register: the caller's might share memory with dist, so the
    // compiler would store and reload it around every swap.
    unsigned int hi = lo + 1;
    float mind = dist[lo];
    unsigned int k = hi;
    for (; k + 8 <= end; k += 8) {
        const __m256 block = _mm256_loadu_ps(dist + k);
        const unsigned int at_most = lanes_at_most(block, mind);
        if (at_most != 0) gather_block_wide(block, at_most, cols, dist, k, lo, hi, mind);
    }
    if (k < end) {
        const unsigned int count = end - k;
        const __m256 block = _mm256_maskload_ps(dist + k, first_lanes(count));
        const unsigned int at_most = lanes_at_most(block, mind) & ((1u << count) - 1);
        if (at_most != 0) gather_block_wide(block, at_most, cols, dist, k, lo, hi, mind);
    }
    least = mind;
    return hi;
}
#endif

#if defined(TAVRIN_LAPJV_AVX2)
TAVRIN_LAPJV_512 inline unsigned int lanes_at_most16(__m512 block, float bound) {
    return _mm512_cmp_ps_mask(block, _mm512_set1_ps(bound), _CMP_LE_OQ);
}

// gather_wide for sixteen lanes, with the prices in position order moving along.
TAVRIN_LAPJV_512 unsigned int gather16(int* cols, float* dist, float* prices, unsigned int lo, unsigned int end,
                                       float& least) {
    unsigned int hi = lo + 1;
    float mind = dist[lo];
    for (unsigned int k = hi; k < end; k += 16) {
        const __mmask16 part = end - k >= 16 ? static_cast<__mmask16>(0xffff) : first16(end - k);
        const __m512 block = _mm512_maskz_loadu_ps(part, dist + k);
        unsigned int at_most = lanes_at_most16(block, mind) & part;
        while (at_most != 0) {
            at_most = gather_lanes<true>(cols, dist, prices, k, at_most, lo, hi, mind);
            at_most &= lanes_at_most16(block, mind);
        }
    }
    least = mind;
    return hi;
}
#endif

// `prices`, the prices in position order, is kept by the sixteen-lane search alone and is
// null in any other; the search takes its width from it, so the prices it relies on stay in
// step with the positions whatever set_lanes does meanwhile.
inline unsigned int gather(int* cols, float* dist, float* prices, unsigned int lo, unsigned int end, float& least) {
#if defined(TAVRIN_LAPJV_AVX2)
    if (prices != nullptr) return gather16(cols, dist, prices, lo, end, least);
    if (g_wide_lanes) return gather_wide(cols, dist, lo, end, least);
#endif
    unsigned int hi = lo + 1;
    float mind = dist[lo];
    unsigned int k = hi;
#if defined(__SSE2__)
    // Most columns lie above the least distance and take no step; the lanes pick out the
    // ones that do, in position order.
    for (; k + 4 <= end; k += 4) {
        const __m128 block = _mm_loadu_ps(dist + k);
        const unsigned int at_most = lanes_at_most(block, mind);
        if (at_most != 0) gather_block(block, at_most, cols, dist, k, lo, hi, mind);
    }
#endif
    for (; k < end; ++k) gather_least(cols, dist, k, lo, hi, mind);
    least = mind;
    return hi;
}

// What one shortest-path search works on; the distances are kept in the order of `cols`, so
// the scans read them contiguously. The prices v do not change during a search; the
// sixteen-lane scans also read them in the order of `cols`, from `prices` (null in a search of
// any other width).
struct Search {
    unsigned int n;
    float** cost;
    unsigned int first_dummy;
    int start_i;
    bool dummy_start;
    const int* y;
    int* pred;
    int* cols;
    float* dist;
    const float* v;
    float* prices;

    // Scans the column at position p through the row holding it, relaxing positions from
    // scan_hi on; returns a free column reached at the least distance, or -1.
    int scan(unsigned int p, unsigned int& scan_hi) const {
        const int j = cols[p];
        const float mind = dist[p];
        const float vj = v[j];
        const int i = y[j];
        // The start row's distances are what a padding row would offer from a column
        // reached at them: h is exactly zero and nothing can get shorter.
        if (dummy_start && static_cast<unsigned int>(i) >= first_dummy && pred[j] == start_i) return -1;
        const float* row = cost[i];
        const float h = row[j] - vj - mind;
#if defined(TAVRIN_LAPJV_AVX2)
        if (prices != nullptr) return relax16(row, i, h, mind, scan_hi);
        if (g_wide_lanes) return relax_wide(row, i, h, mind, scan_hi);
#endif
        unsigned int k = scan_hi;
#if defined(__SSE2__)
        // Lanes only find the positions whose distance gets shorter; those are then taken one
        // by one in position order. A step there touches only its own position and scan_hi,
        // which is never beyond it, so the lanes still to come hold what a plain loop would
        // read.
        const __m128 lanes_h = _mm_set1_ps(h);
        for (; k + 4 <= n; k += 4) {
            const int* at = cols + k;
            const __m128 c = _mm_setr_ps(row[at[0]], row[at[1]], row[at[2]], row[at[3]]);
            const __m128 vk = _mm_setr_ps(v[at[0]], v[at[1]], v[at[2]], v[at[3]]);
            const __m128 cred = _mm_sub_ps(_mm_sub_ps(c, vk), lanes_h);
            int shorter = _mm_movemask_ps(_mm_cmplt_ps(cred, _mm_loadu_ps(dist + k)));
            if (shorter == 0) continue;
            alignas(16) float found[4];
            _mm_store_ps(found, cred);
            const int jj = shorten_lanes(k, found, static_cast<unsigned int>(shorter), i, mind, scan_hi);
            if (jj != -1) return jj;
        }
#endif
        return relax_from(k, row, i, h, mind, scan_hi);
    }

    // Relaxes positions k..n-1 one by one.
    int relax_from(unsigned int k, const float* row, int i, float h, float mind, unsigned int& scan_hi) const {
        for (; k < n; ++k) {
            const int jj = cols[k];
            const float cred = row[jj] - v[jj] - h;
            if (cred < dist[k]) {
                const int jj = shorten(k, cred, i, mind, scan_hi);
                if (jj != -1) return jj;
            }
        }
        return -1;
    }

    // shorten for the positions k + lane, lane a bit of `shorter`, in position order, with the
    // distances found[lane]; stops at the free column that ends the path, if any.
    template <bool kPrices = false>
    int shorten_lanes(unsigned int k, const float* found, unsigned int shorter, int i, float mind,
                      unsigned int& scan_hi) const {
        for (; shorter != 0; shorter &= shorter - 1) {
            const unsigned int lane = static_cast<unsigned int>(__builtin_ctz(shorter));
            const int jj = shorten<kPrices>(k + lane, found[lane], i, mind, scan_hi);
            if (jj != -1) return jj;
        }
        return -1;
    }

    // Position k gets the shorter distance cred through row i; a column reached at the least
    // distance joins the ones to scan, or ends the path when it is free.
    template <bool kPrices = false>
    int shorten(unsigned int k, float cred, int i, float mind, unsigned int& scan_hi) const {
        const int jj = cols[k];
        dist[k] = cred;
        pred[jj] = i;
        if (cred == mind) {
            if (y[jj] < 0) return jj;
            swap_positions<kPrices>(cols, dist, prices, k, scan_hi);
            ++scan_hi;
        }
        return -1;
    }

#if defined(TAVRIN_LAPJV_AVX2)
    __attribute__((target("avx2"))) int relax_wide(const float* row, int i, float h, float mind,
                                                   unsigned int& scan_end) const {
        // Local copies stay in registers; the stores to cols and pred could otherwise reach
        // the caller's scan_hi and n as far as the compiler knows.
        const unsigned int n = this->n;
        unsigned int scan_hi = scan_end;
        unsigned int k = scan_hi;
        const __m256 lanes_h = _mm256_set1_ps(h);
        for (; k < n; k += 8) {
            __m256 c, vk, d;
            unsigned int lanes = 0xffu;
            // Plain loads put the lanes together: on some processors (AMD's among them) a
            // gather costs more cycles than the eight loads it stands for.
            if (k + 8 <= n) {
                const int* at = cols + k;
                c = _mm256_setr_ps(row[at[0]], row[at[1]], row[at[2]], row[at[3]], row[at[4]], row[at[5]],
                                   row[at[6]], row[at[7]]);
                vk = _mm256_setr_ps(v[at[0]], v[at[1]], v[at[2]], v[at[3]], v[at[4]], v[at[5]], v[at[6]],
                                    v[at[7]]);
                d = _mm256_loadu_ps(dist + k);
            } else {
                // The end of the order: only the lanes before it are loaded.
                // The lanes past it repeat the last column, and their results are dropped.
                const unsigned int count = n - k;
                const unsigned int last = count - 1;
                int at[8];
                for (unsigned int l = 0; l < 8; ++l) at[l] = cols[k + (l < last ? l : last)];
                c = _mm256_setr_ps(row[at[0]], row[at[1]], row[at[2]], row[at[3]], row[at[4]], row[at[5]],
                                   row[at[6]], row[at[7]]);
                vk = _mm256_setr_ps(v[at[0]], v[at[1]], v[at[2]], v[at[3]], v[at[4]], v[at[5]], v[at[6]],
                                    v[at[7]]);
                d = _mm256_maskload_ps(dist + k, first_lanes(count));
                lanes = (1u << count) - 1;
            }
            const __m256 cred = _mm256_sub_ps(_mm256_sub_ps(c, vk), lanes_h);
            const int below = _mm256_movemask_ps(_mm256_cmp_ps(cred, d, _CMP_LT_OQ));
            unsigned int shorter = static_cast<unsigned int>(below) & lanes;
            if (shorter == 0) continue;
            alignas(32) float found[8];
            _mm256_store_ps(found, cred);
            const int jj = shorten_lanes(k, found, shorter, i, mind, scan_hi);
            if (jj != -1) {
                scan_end = scan_hi;
                return jj;
            }
        }
        scan_end = scan_hi;
        return -1;
    }
#endif

#if defined(TAVRIN_LAPJV_AVX2)
    // relax_wide for sixteen lanes, with the prices in position order; the last block gathers
    // only the lanes before the end.
    TAVRIN_LAPJV_512 int relax16(const float* row, int i, float h, float mind, unsigned int& scan_end) const {
        const unsigned int n = this->n;
        unsigned int scan_hi = scan_end;
        const __m512 lanes_h = _mm512_set1_ps(h);
        int found_free = -1;
        for (unsigned int k = scan_hi; k < n && found_free == -1; k += 16) {
            const __mmask16 part = n - k >= 16 ? static_cast<__mmask16>(0xffff) : first16(n - k);
            const __m512i at = _mm512_maskz_loadu_epi32(part, cols + k);
            const __m512 cred = _mm512_sub_ps(_mm512_sub_ps(_mm512_mask_i32gather_ps(_mm512_setzero_ps(), part, at, row, 4),
                                                            _mm512_maskz_loadu_ps(part, prices + k)),
                                              lanes_h);
            const unsigned int shorter =
                _mm512_mask_cmp_ps_mask(part, cred, _mm512_maskz_loadu_ps(part, dist + k), _CMP_LT_OQ);
            if (shorter != 0) {
                alignas(64) float found[16];
                _mm512_store_ps(found, cred);
                found_free = shorten_lanes<true>(k, found, shorter, i, mind, scan_hi);
            }
        }
        scan_end = scan_hi;
        return found_free;
    }
#endif

    // Scans positions scan_lo..scan_hi-1 (scan_hi grows as columns join) until a path ends.
    int scan_all(unsigned int& scan_lo, unsigned int& scan_hi) const {
        while (scan_lo != scan_hi) {
            const int j = scan(scan_lo++, scan_hi);
            if (j != -1) return j;
        }
        return -1;
    }

    // Runs the search on from marks lo == hi with n_ready ready positions. Returns the free
    // column the path ends in, or -1 when there is none; lo is left at the mark the final
    // price update measures from. With `cache`, the first gathering step is remembered.
    int run(unsigned int& lo, unsigned int& n_ready, Workspace* cache) const {
        unsigned int hi = lo;
        for (;;) {
            if (lo == hi) {
                // Every column scanned and none free: the assignment handed in was not a
                // partial matching. Stop instead of reading past the arrays.
                if (lo >= n) return -1;
                n_ready = lo;
                float mind;
                hi = gather(cols, dist, prices, lo, n, mind);
                if (cache != nullptr && lo == 0) {
                    cache->padding_least.assign(cols, cols + hi);
                    cache->padding_least_valid = true;
                    cache->padding_free_end = hi;
                }
                // The last free column gathered ends the path.
                for (unsigned int q = hi; q-- > lo;) {
                    if (y[cols[q]] < 0) return cols[q];
                }
            }
            // The marks advance only when the scan ends without a path: the final price
            // update measures from the column at the low mark as it stood.
            unsigned int scan_lo = lo;
            unsigned int scan_hi = hi;
            const int j = scan_all(scan_lo, scan_hi);
            if (j != -1) return j;
            lo = scan_lo;
            hi = scan_hi;
        }
    }
};

// Marks a padding start the shortcut below does not cover.
constexpr int kNotCovered = -2;

// Whether the prices v[begin..end) have one bit pattern and every column there is held by a
// row from first_dummy on.
#if defined(TAVRIN_LAPJV_AVX2)
// The lanes whose price bits vk equal want and whose holder yk lies above below, as bits.
__attribute__((target("avx2"))) inline unsigned int alike_lanes(__m256i vk, __m256i yk, __m256i want, __m256i below) {
    return static_cast<unsigned int>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(vk, want), _mm256_cmpgt_epi32(yk, below)))));
}

// dummies_alike's lanes, eight at a time and one masked block for the rest.
__attribute__((target("avx2"))) bool dummies_alike_wide(const float* v, const int* y, unsigned int begin,
                                                        unsigned int end, std::uint32_t bits, int least_row) {
    const __m256i want = _mm256_set1_epi32(static_cast<int>(bits));
    const __m256i below = _mm256_set1_epi32(least_row - 1);
    unsigned int k = begin;
    for (; k + 8 <= end; k += 8) {
        const __m256i vk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + k));
        const __m256i yk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + k));
        if (alike_lanes(vk, yk, want, below) != 0xffu) return false;
    }
    if (k == end) return true;
    const __m256i part = first_lanes(end - k);
    const unsigned int in = (1u << (end - k)) - 1;
    const __m256i vk = _mm256_maskload_epi32(reinterpret_cast<const int*>(v + k), part);
    return (alike_lanes(vk, _mm256_maskload_epi32(y + k, part), want, below) & in) == in;
}
#endif

#if defined(TAVRIN_LAPJV_AVX2)
TAVRIN_LAPJV_512 bool dummies_alike16(const float* v, const int* y, unsigned int begin, unsigned int end,
                                      std::uint32_t bits, int least_row) {
    const __m512i want = _mm512_set1_epi32(static_cast<int>(bits));
    const __m512i below = _mm512_set1_epi32(least_row - 1);
    for (unsigned int k = begin; k < end; k += 16) {
        const __mmask16 part = end - k >= 16 ? static_cast<__mmask16>(0xffff) : first16(end - k);
        const __m512i vk = _mm512_maskz_loadu_epi32(part, v + k);
        const __m512i yk = _mm512_maskz_loadu_epi32(part, y + k);
        const __mmask16 alike = _mm512_mask_cmpeq_epi32_mask(_mm512_mask_cmpgt_epi32_mask(part, yk, below), vk, want);
        if (alike != part) return false;
    }
    return true;
}
#endif

inline bool dummies_alike(const float* v, const int* y, unsigned int begin, unsigned int end,
                          unsigned int first_dummy) {
    std::uint32_t bits;
    std::memcpy(&bits, v + begin, sizeof bits);
    const int least_row = static_cast<int>(first_dummy);
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) return dummies_alike16(v, y, begin, end, bits, least_row);
    if (g_wide_lanes) return dummies_alike_wide(v, y, begin, end, bits, least_row);
#endif
    unsigned int k = begin;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi32(static_cast<int>(bits));
    const __m128i below = _mm_set1_epi32(least_row - 1);
    for (; k + 4 <= end; k += 4) {
        const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k)), want);
        const __m128i held = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + k)), below);
        if (_mm_movemask_epi8(_mm_and_si128(same, held)) != 0xffff) return false;
    }
#endif
    for (; k < end; ++k) {
        std::uint32_t b;
        std::memcpy(&b, v + k, sizeof b);
        if (b != bits || y[k] < least_row) return false;
    }
    return true;
}

#if defined(TAVRIN_LAPJV_AVX2)
// start_distances' lanes, eight at a time; returns where they stopped.
__attribute__((target("avx2"))) unsigned int start_distances_wide(const float* row, const float* v, unsigned int n,
                                                                  int* cols, float* dist) {
    unsigned int k = 0;
    __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i eight = _mm256_set1_epi32(8);
    for (; k + 8 <= n; k += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cols + k), index);
        _mm256_storeu_ps(dist + k, _mm256_sub_ps(_mm256_loadu_ps(row + k), _mm256_loadu_ps(v + k)));
        index = _mm256_add_epi32(index, eight);
    }
    return k;
}
#endif

#if defined(TAVRIN_LAPJV_AVX2)
// start_distances16 also copies the prices, which start in column order like the positions.
TAVRIN_LAPJV_512 unsigned int start_distances16(const float* row, const float* v, unsigned int n, int* cols,
                                                float* dist, float* prices) {
    for (unsigned int k = 0; k < n; k += 16) {
        const __mmask16 part = n - k >= 16 ? static_cast<__mmask16>(0xffff) : first16(n - k);
        const __m512i index = _mm512_add_epi32(lane_ids16(), _mm512_set1_epi32(static_cast<int>(k)));
        _mm512_mask_storeu_epi32(cols + k, part, index);
        const __m512 vk = _mm512_maskz_loadu_ps(part, v + k);
        _mm512_mask_storeu_ps(prices + k, part, vk);
        _mm512_mask_storeu_ps(dist + k, part, _mm512_sub_ps(_mm512_maskz_loadu_ps(part, row + k), vk));
    }
    return n;
}
#endif

// The order and distances a search from `row` starts with, for columns 0..n-1, and the
// prices in that order when `prices` is not null (as in gather).
inline void start_distances(const float* row, const float* v, unsigned int n, int* cols, float* dist,
                            float* prices) {
    unsigned int k = 0;
#if defined(TAVRIN_LAPJV_AVX2)
    if (prices != nullptr) {
        k = start_distances16(row, v, n, cols, dist, prices);
    } else if (g_wide_lanes) {
        k = start_distances_wide(row, v, n, cols, dist);
    }
#endif
#if defined(__SSE2__)
    __m128i index = _mm_setr_epi32(static_cast<int>(k), static_cast<int>(k) + 1, static_cast<int>(k) + 2,
                                   static_cast<int>(k) + 3);
    const __m128i four = _mm_set1_epi32(4);
    for (; k + 4 <= n; k += 4) {
        const __m128 vk = _mm_loadu_ps(v + k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cols + k), index);
        _mm_storeu_ps(dist + k, _mm_sub_ps(_mm_loadu_ps(row + k), vk));
        index = _mm_add_epi32(index, four);
    }
#endif
    for (; k < n; ++k) {
        cols[k] = static_cast<int>(k);
        dist[k] = row[k] - v[k];
    }
}

// Moves a[from..from+count) to a[to..to+count), to >= from, rotated left by shift.
template <typename T>
void move_rotated(T* a, T* spare, unsigned int from, unsigned int count, unsigned int shift, unsigned int to) {
    std::memcpy(spare, a + from, count * sizeof(T));
    std::memcpy(a + to, spare + shift, (count - shift) * sizeof(T));
    std::memcpy(a + to + (count - shift), spare, shift * sizeof(T));
}

// Marks a padding search whose outcome depends on the order of columns at equal distance,
// which only the search by positions keeps.
constexpr int kOrderNeeded = -3;

// Helpers of the column-indexed search below. `open` holds -1 for a column not yet reached at
// a least distance and 0 for the others, so that it serves as a lane mask.

#if defined(TAVRIN_LAPJV_AVX2)
// The helpers' lanes, eight at a time; each covers all n columns and returns n. Full blocks
// use plain loads and stores; the last block, when shorter, masked ones (`part`), which leave
// the lanes past n zero: closed in `open` and `tied`, and kept out of every minimum and store.
template <bool masked>
__attribute__((target("avx2"))) inline __m256 load_lanes(const float* a, __m256i part) {
    return masked ? _mm256_maskload_ps(a, part) : _mm256_loadu_ps(a);
}

template <bool masked>
__attribute__((target("avx2"))) inline __m256i load_lanes(const int* a, __m256i part) {
    return masked ? _mm256_maskload_epi32(a, part) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
}

// A lane mask kept as 0 / -1 words (`open`, `tied`).
template <bool masked>
__attribute__((target("avx2"))) inline __m256 load_mask(const int* a, __m256i part) {
    return _mm256_castsi256_ps(load_lanes<masked>(a, part));
}

template <bool masked>
__attribute__((target("avx2"))) inline void store_lanes(float* a, __m256i part, __m256 x) {
    if (masked) {
        _mm256_maskstore_ps(a, part, x);
    } else {
        _mm256_storeu_ps(a, x);
    }
}

template <bool masked>
__attribute__((target("avx2"))) inline void store_lanes(int* a, __m256i part, __m256i x) {
    if (masked) {
        _mm256_maskstore_epi32(a, part, x);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), x);
    }
}

// Runs block<false>(k, all lanes) over the full blocks of n columns and block<true>(k, part)
// over the rest.
template <typename Block>
__attribute__((target("avx2"))) inline unsigned int each_block(unsigned int n, Block& block) {
    unsigned int k = 0;
    for (; k + 8 <= n; k += 8) block.template run<false>(k, _mm256_set1_epi32(-1));
    if (k < n) block.template run<true>(k, first_lanes(n - k));
    return n;
}

struct StartLeast {
    const float* row;
    const float* v;
    float* d;
    int* pred;
    __m256i start;
    __m256 lanes;
    __m256 bad;
    template <bool masked>
    __attribute__((target("avx2"))) void run(unsigned int k, __m256i part) {
        const __m256 c = _mm256_sub_ps(load_lanes<masked>(row + k, part), load_lanes<masked>(v + k, part));
        store_lanes<masked>(d + k, part, c);
        store_lanes<masked>(pred + k, part, start);
        const __m256 in = _mm256_castsi256_ps(part);
        bad = _mm256_or_ps(bad, _mm256_and_ps(in, _mm256_cmp_ps(c, c, _CMP_UNORD_Q)));
        lanes = _mm256_min_ps(lanes, _mm256_blendv_ps(_mm256_set1_ps(std::numeric_limits<float>::infinity()), c, in));
    }
};

// The least of the lanes, folded into `least`.
__attribute__((target("avx2"))) inline void fold_least(__m256 lanes, float& least) {
    alignas(32) float part[8];
    _mm256_store_ps(part, lanes);
    for (float x : part) least = x < least ? x : least;
}

__attribute__((target("avx2"))) unsigned int start_least_wide(const float* row, const float* v, float* d, int* pred,
                                                              int start_i, unsigned int n, float& least, bool& nan) {
    StartLeast block{row, v, d, pred, _mm256_set1_epi32(start_i), _mm256_set1_ps(least), _mm256_setzero_ps()};
    each_block(n, block);
    fold_least(block.lanes, least);
    nan = nan || _mm256_movemask_ps(block.bad) != 0;
    return n;
}

struct LeastOpen {
    const float* d;
    const int* open;
    __m256 lanes;
    template <bool masked>
    __attribute__((target("avx2"))) void run(unsigned int k, __m256i part) {
        const __m256 mask = load_mask<masked>(open + k, part);
        lanes = _mm256_min_ps(lanes, _mm256_blendv_ps(_mm256_set1_ps(std::numeric_limits<float>::infinity()),
                                                      load_lanes<masked>(d + k, part), mask));
    }
};

__attribute__((target("avx2"))) unsigned int least_open_wide(const float* d, const int* open, unsigned int n,
                                                             float& least) {
    LeastOpen block{d, open, _mm256_set1_ps(std::numeric_limits<float>::infinity())};
    each_block(n, block);
    fold_least(block.lanes, least);
    return n;
}

struct ListOpenAt {
    const float* d;
    const int* open;
    __m256 at;
    int* out;
    unsigned int n_out;
    template <bool masked>
    __attribute__((target("avx2"))) void run(unsigned int k, __m256i part) {
        const __m256 mask = load_mask<masked>(open + k, part);
        const __m256 equal = _mm256_cmp_ps(load_lanes<masked>(d + k, part), at, _CMP_EQ_OQ);
        n_out = append_lanes(out, n_out, k, static_cast<unsigned int>(_mm256_movemask_ps(_mm256_and_ps(mask, equal))));
    }
};

__attribute__((target("avx2"))) unsigned int list_open_at_wide(const float* d, const int* open, unsigned int n,
                                                               float value, int* out, unsigned int& n_out) {
    ListOpenAt block{d, open, _mm256_set1_ps(value), out, n_out};
    const unsigned int k = each_block(n, block);
    n_out = block.n_out;
    return k;
}

struct RelaxOpen {
    const float* row;
    const float* v;
    float* d;
    const int* open;
    int* pred;
    __m256 h;
    __m256 reach;
    __m256i row_index;
    int* joined;
    unsigned int n_joined;
    template <bool masked>
    __attribute__((target("avx2"))) void run(unsigned int k, __m256i part) {
        const __m256 cred =
            _mm256_sub_ps(_mm256_sub_ps(load_lanes<masked>(row + k, part), load_lanes<masked>(v + k, part)), h);
        const __m256 dk = load_lanes<masked>(d + k, part);
        const __m256 mask = load_mask<masked>(open + k, part);
        const __m256 shorter = _mm256_and_ps(mask, _mm256_cmp_ps(cred, dk, _CMP_LT_OQ));
        // The blends are stored whether or not a lane got shorter: a branch on that would
        // be mispredicted often, and storing what was loaded changes nothing.
        store_lanes<masked>(d + k, part, _mm256_blendv_ps(dk, cred, shorter));
        const __m256i pk = load_lanes<masked>(pred + k, part);
        store_lanes<masked>(pred + k, part, _mm256_blendv_epi8(pk, row_index, _mm256_castps_si256(shorter)));
        unsigned int hit =
            static_cast<unsigned int>(_mm256_movemask_ps(_mm256_and_ps(shorter, _mm256_cmp_ps(cred, reach, _CMP_EQ_OQ))));
        n_joined = append_lanes(joined, n_joined, k, hit);
    }
};

__attribute__((target("avx2"))) unsigned int relax_open_wide(const float* row, const float* v, float* d,
                                                             const int* open, int* pred, unsigned int n, int i,
                                                             float h, float reach, int* joined,
                                                             unsigned int& n_joined) {
    RelaxOpen block{row, v, d, open, pred, _mm256_set1_ps(h), _mm256_set1_ps(reach), _mm256_set1_epi32(i), joined,
                    n_joined};
    each_block(n, block);
    n_joined = block.n_joined;
    return n;
}
#endif

#if defined(TAVRIN_LAPJV_AVX2)
// The helpers' lanes, sixteen at a time; each covers all n columns and returns n. block(k,
// part) runs on the columns from k on; in the last block, when shorter, `part` leaves out the
// lanes past n, which load as zero (closed in `open` and `tied`) and are never stored.
template <typename Block>
TAVRIN_LAPJV_512 inline unsigned int each_block16(unsigned int n, Block block) {
    unsigned int k = 0;
    for (; k + 16 <= n; k += 16) block(k, static_cast<__mmask16>(0xffff));
    if (k < n) block(k, first16(n - k));
    return n;
}

// The open (or tied) lanes of a 0 / -1 mask word block.
TAVRIN_LAPJV_512 inline __mmask16 marked16(const int* a, __mmask16 part) {
    const __m512i m = _mm512_maskz_loadu_epi32(part, a);
    return _mm512_test_epi32_mask(m, m);
}

// A NaN may reach the lanes only together with `nan`, and the caller then drops the least.
TAVRIN_LAPJV_512 unsigned int start_least16(const float* row, const float* v, float* d, int* pred, int start_i,
                                            unsigned int n, float& least, bool& nan) {
    const __m512i start = _mm512_set1_epi32(start_i);
    __m512 lanes = _mm512_set1_ps(least);
    __mmask16 bad = 0;
    each_block16(n, [&](unsigned int k, __mmask16 part) TAVRIN_LAPJV_512 {
        const __m512 c = _mm512_sub_ps(_mm512_maskz_loadu_ps(part, row + k), _mm512_maskz_loadu_ps(part, v + k));
        _mm512_mask_storeu_ps(d + k, part, c);
        _mm512_mask_storeu_epi32(pred + k, part, start);
        bad = static_cast<__mmask16>(bad | _mm512_mask_cmp_ps_mask(part, c, c, _CMP_UNORD_Q));
        lanes = _mm512_mask_min_ps(lanes, part, lanes, c);
    });
    const float m = least_lane16(lanes);
    least = m < least ? m : least;
    nan = nan || bad != 0;
    return n;
}

TAVRIN_LAPJV_512 unsigned int least_open16(const float* d, const int* open, unsigned int n, float& least) {
    __m512 lanes = _mm512_set1_ps(std::numeric_limits<float>::infinity());
    each_block16(n, [&](unsigned int k, __mmask16 part) TAVRIN_LAPJV_512 {
        lanes = _mm512_mask_min_ps(lanes, marked16(open + k, part), lanes, _mm512_maskz_loadu_ps(part, d + k));
    });
    const float m = least_lane16(lanes);
    least = m < least ? m : least;
    return n;
}

TAVRIN_LAPJV_512 unsigned int list_open_at16(const float* d, const int* open, unsigned int n, float value, int* out,
                                             unsigned int& n_out) {
    const __m512 at = _mm512_set1_ps(value);
    unsigned int count = n_out;
    each_block16(n, [&](unsigned int k, __mmask16 part) TAVRIN_LAPJV_512 {
        const __mmask16 hit =
            _mm512_mask_cmp_ps_mask(marked16(open + k, part), _mm512_maskz_loadu_ps(part, d + k), at, _CMP_EQ_OQ);
        count = append_lanes16(out, count, k, hit);
    });
    n_out = count;
    return n;
}

TAVRIN_LAPJV_512 unsigned int relax_open16(const float* row, const float* v, float* d, const int* open, int* pred,
                                           unsigned int n, int i, float h, float reach, int* joined,
                                           unsigned int& n_joined) {
    const __m512 lanes_h = _mm512_set1_ps(h);
    const __m512 lanes_reach = _mm512_set1_ps(reach);
    const __m512i row_index = _mm512_set1_epi32(i);
    unsigned int count = n_joined;
    each_block16(n, [&](unsigned int k, __mmask16 part) TAVRIN_LAPJV_512 {
        const __m512 cred = _mm512_sub_ps(
            _mm512_sub_ps(_mm512_maskz_loadu_ps(part, row + k), _mm512_maskz_loadu_ps(part, v + k)), lanes_h);
        const __m512 dk = _mm512_maskz_loadu_ps(part, d + k);
        const __mmask16 shorter = _mm512_mask_cmp_ps_mask(marked16(open + k, part), cred, dk, _CMP_LT_OQ);
        // Only the shorter lanes are stored; the others keep what they hold.
        _mm512_mask_storeu_ps(d + k, shorter, cred);
        _mm512_mask_storeu_epi32(pred + k, shorter, row_index);
        count = append_lanes16(joined, count, k, _mm512_mask_cmp_ps_mask(shorter, cred, lanes_reach, _CMP_EQ_OQ));
    });
    n_joined = count;
    return n;
}

TAVRIN_LAPJV_512 unsigned int mark_tied16(const float* d, float least, const int* y, int first_dummy, unsigned int n,
                                          int* open, int* tied, int& last_free, int* scan_list, unsigned int& n_scan) {
    const __m512 at = _mm512_set1_ps(least);
    const __m512i real_end = _mm512_set1_epi32(first_dummy);
    int last = last_free;
    unsigned int count = n_scan;
    each_block16(n, [&](unsigned int k, __mmask16 part) TAVRIN_LAPJV_512 {
        const __mmask16 eq = _mm512_mask_cmp_ps_mask(part, _mm512_maskz_loadu_ps(part, d + k), at, _CMP_EQ_OQ);
        _mm512_mask_storeu_epi32(open + k, part, _mm512_movm_epi32(static_cast<__mmask16>(~eq)));
        _mm512_mask_storeu_epi32(tied + k, part, _mm512_movm_epi32(eq));
        const __m512i yk = _mm512_maskz_loadu_epi32(part, y + k);
        const __mmask16 free = _mm512_mask_cmplt_epi32_mask(eq, yk, _mm512_setzero_si512());
        const __mmask16 real = _mm512_mask_cmplt_epi32_mask(static_cast<__mmask16>(eq & ~free), yk, real_end);
        const unsigned int free_bits = free;
        const int last_here = static_cast<int>(k + 31 - static_cast<unsigned int>(__builtin_clz(free_bits | 1u)));
        last = free_bits != 0 ? last_here : last;
        count = append_lanes16(scan_list, count, k, real);
    });
    last_free = last;
    n_scan = count;
    return n;
}

TAVRIN_LAPJV_512 unsigned int raise_tied16(float* v, const float* d, const int* tied, unsigned int n, float mind) {
    const __m512 least = _mm512_set1_ps(mind);
    return each_block16(n, [&](unsigned int k, __mmask16 part) TAVRIN_LAPJV_512 {
        const __m512 raised =
            _mm512_add_ps(_mm512_maskz_loadu_ps(part, v + k), _mm512_sub_ps(_mm512_maskz_loadu_ps(part, d + k), least));
        _mm512_mask_storeu_ps(v + k, marked16(tied + k, part), raised);
    });
}
#endif

// d[k] = row[k] - v[k] and pred[k] = start_i for k < n; returns the least of the d, and sets
// `unordered` when one is NaN. The order the minimum meets its values only decides the sign of
// a zero.
inline float start_least(const float* row, const float* v, float* d, int* pred, int start_i, unsigned int n,
                         bool& unordered) {
    float least = std::numeric_limits<float>::infinity();
    bool nan = false;
    unsigned int k = 0;
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        k = start_least16(row, v, d, pred, start_i, n, least, nan);
    } else if (g_wide_lanes) {
        k = start_least_wide(row, v, d, pred, start_i, n, least, nan);
    }
    // The wide lanes cover every column; the folding below would only meet `least` again.
    if (k == n) {
        unordered = nan;
        return least;
    }
#endif
#if defined(__SSE2__)
    __m128 lanes = _mm_set1_ps(least);
    __m128 bad = _mm_setzero_ps();
    const __m128i start = _mm_set1_epi32(start_i);
    for (; k + 4 <= n; k += 4) {
        const __m128 c = _mm_sub_ps(_mm_loadu_ps(row + k), _mm_loadu_ps(v + k));
        _mm_storeu_ps(d + k, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pred + k), start);
        bad = _mm_or_ps(bad, _mm_cmpunord_ps(c, c));
        lanes = _mm_min_ps(lanes, c);
    }
    alignas(16) float part[4];
    _mm_store_ps(part, lanes);
    for (float x : part) least = x < least ? x : least;
    nan = nan || _mm_movemask_ps(bad) != 0;
#endif
    for (; k < n; ++k) {
        const float c = row[k] - v[k];
        d[k] = c;
        pred[k] = start_i;
        nan |= c != c;
        least = c < least ? c : least;
    }
    unordered = nan;
    return least;
}

// Least d[k] over the open columns k < n (+inf when none is open; no d is NaN here).
inline float least_open(const float* d, const int* open, unsigned int n) {
    float least = std::numeric_limits<float>::infinity();
    unsigned int k = 0;
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        k = least_open16(d, open, n, least);
    } else if (g_wide_lanes) {
        k = least_open_wide(d, open, n, least);
    }
    if (k == n) return least;
#endif
#if defined(__SSE2__)
    const __m128 inf = _mm_set1_ps(least);
    __m128 lanes = inf;
    for (; k + 4 <= n; k += 4) {
        const __m128 mask = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(open + k)));
        const __m128 x = _mm_or_ps(_mm_and_ps(mask, _mm_loadu_ps(d + k)), _mm_andnot_ps(mask, inf));
        lanes = _mm_min_ps(lanes, x);
    }
    alignas(16) float part[4];
    _mm_store_ps(part, lanes);
    for (float x : part) least = x < least ? x : least;
#endif
    for (; k < n; ++k) {
        if (open[k] && d[k] < least) least = d[k];
    }
    return least;
}

// Lists every open column k < n with d[k] == value at `out`, in ascending order, and returns
// how many; out needs room for n + 16 entries (the wide lanes store sixteen words at a time).
// The caller walks the list in its own loop, where its counters stay in registers.
inline unsigned int list_open_at(const float* d, const int* open, unsigned int n, float value, int* out) {
    unsigned int n_out = 0;
    unsigned int k = 0;
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        k = list_open_at16(d, open, n, value, out, n_out);
    } else if (g_wide_lanes) {
        k = list_open_at_wide(d, open, n, value, out, n_out);
    }
#endif
#if defined(__SSE2__)
    const __m128 at = _mm_set1_ps(value);
    for (; k + 4 <= n; k += 4) {
        const __m128 mask = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(open + k)));
        unsigned int hit = static_cast<unsigned int>(_mm_movemask_ps(_mm_and_ps(mask, _mm_cmpeq_ps(_mm_loadu_ps(d + k), at))));
        for (; hit != 0; hit &= hit - 1) out[n_out++] = static_cast<int>(k + static_cast<unsigned int>(__builtin_ctz(hit)));
    }
#endif
    for (; k < n; ++k) {
        if (open[k] && d[k] == value) out[n_out++] = static_cast<int>(k);
    }
    return n_out;
}

// Relaxes the open columns k < n through row i, whose scanned column lies at distance
// `reach` and costs h more than the start row offers there: a shorter cred becomes the
// distance, with row i as predecessor. Lists the columns that get exactly `reach` in
// ascending order at `joined` and returns their number.
inline unsigned int relax_open(const float* row, const float* v, float* d, const int* open, int* pred, unsigned int n,
                               int i, float h, float reach, int* joined) {
    unsigned int n_joined = 0;
    unsigned int k = 0;
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        k = relax_open16(row, v, d, open, pred, n, i, h, reach, joined, n_joined);
    } else if (g_wide_lanes) {
        k = relax_open_wide(row, v, d, open, pred, n, i, h, reach, joined, n_joined);
    }
#endif
#if defined(__SSE2__)
    const __m128 lanes_h = _mm_set1_ps(h);
    const __m128 lanes_reach = _mm_set1_ps(reach);
    const __m128i row_index = _mm_set1_epi32(i);
    for (; k + 4 <= n; k += 4) {
        const __m128 cred = _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(row + k), _mm_loadu_ps(v + k)), lanes_h);
        const __m128 dk = _mm_loadu_ps(d + k);
        const __m128 mask = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(open + k)));
        const __m128 shorter = _mm_and_ps(mask, _mm_cmplt_ps(cred, dk));
        // As in the wide lanes, the blends are stored without a branch.
        _mm_storeu_ps(d + k, _mm_or_ps(_mm_and_ps(shorter, cred), _mm_andnot_ps(shorter, dk)));
        __m128i* const at = reinterpret_cast<__m128i*>(pred + k);
        const __m128i sm = _mm_castps_si128(shorter);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(sm, row_index), _mm_andnot_si128(sm, _mm_loadu_si128(at))));
        unsigned int hit = static_cast<unsigned int>(_mm_movemask_ps(_mm_and_ps(shorter, _mm_cmpeq_ps(cred, lanes_reach))));
        for (; hit != 0; hit &= hit - 1) joined[n_joined++] = static_cast<int>(k + static_cast<unsigned int>(__builtin_ctz(hit)));
    }
#endif
    for (; k < n; ++k) {
        if (!open[k]) continue;
        const float cred = row[k] - v[k] - h;
        if (cred < d[k]) {
            d[k] = cred;
            pred[k] = i;
            if (cred == reach) joined[n_joined++] = static_cast<int>(k);
        }
    }
    return n_joined;
}

// mark_tied's record of a block of lanes from column k on: the marked free ones (bits) and
// the marked ones held by real rows.
inline void note_tied(unsigned int k, unsigned int free_bits, unsigned int real_bits, int& last_free, int* scan_list,
                      unsigned int& n_scan) {
    if (free_bits != 0) last_free = static_cast<int>(k + 31 - static_cast<unsigned int>(__builtin_clz(free_bits)));
    for (; real_bits != 0; real_bits &= real_bits - 1) {
        scan_list[n_scan++] = static_cast<int>(k + static_cast<unsigned int>(__builtin_ctz(real_bits)));
    }
}

#if defined(TAVRIN_LAPJV_AVX2)
struct MarkTied {
    const float* d;
    const int* y;
    int* open;
    int* tied;
    __m256 at;
    __m256i real_end;
    int last_free;
    int* scan_list;
    unsigned int n_scan;
    template <bool masked>
    __attribute__((target("avx2"))) void run(unsigned int k, __m256i part) {
        const __m256i eq =
            _mm256_and_si256(part, _mm256_castps_si256(_mm256_cmp_ps(load_lanes<masked>(d + k, part), at, _CMP_EQ_OQ)));
        store_lanes<masked>(open + k, part, _mm256_xor_si256(eq, _mm256_set1_epi32(-1)));
        store_lanes<masked>(tied + k, part, eq);
        // No branch on whether a lane is tied: which blocks hold one follows no pattern.
        const __m256i yk = load_lanes<masked>(y + k, part);
        const __m256i free = _mm256_and_si256(eq, _mm256_cmpgt_epi32(_mm256_setzero_si256(), yk));
        const __m256i real = _mm256_andnot_si256(free, _mm256_and_si256(eq, _mm256_cmpgt_epi32(real_end, yk)));
        const unsigned int free_bits = static_cast<unsigned int>(_mm256_movemask_ps(_mm256_castsi256_ps(free)));
        const int last = static_cast<int>(k + 31 - static_cast<unsigned int>(__builtin_clz(free_bits | 1u)));
        last_free = free_bits != 0 ? last : last_free;
        n_scan = append_lanes(scan_list, n_scan, k,
                              static_cast<unsigned int>(_mm256_movemask_ps(_mm256_castsi256_ps(real))));
    }
};

// mark_tied's lanes, eight at a time; covers all n columns and returns n.
__attribute__((target("avx2"))) unsigned int mark_tied_wide(const float* d, float least, const int* y,
                                                            int first_dummy, unsigned int n, int* open, int* tied,
                                                            int& last_free, int* scan_list, unsigned int& n_scan) {
    MarkTied block{d, y, open, tied, _mm256_set1_ps(least), _mm256_set1_epi32(first_dummy), last_free, scan_list,
                   n_scan};
    const unsigned int k = each_block(n, block);
    last_free = block.last_free;
    n_scan = block.n_scan;
    return k;
}

struct RaiseTied {
    float* v;
    const float* d;
    const int* tied;
    __m256 mind;
    template <bool masked>
    __attribute__((target("avx2"))) void run(unsigned int k, __m256i part) {
        const __m256 mask = load_mask<masked>(tied + k, part);
        const __m256 vk = load_lanes<masked>(v + k, part);
        const __m256 raised = _mm256_add_ps(vk, _mm256_sub_ps(load_lanes<masked>(d + k, part), mind));
        store_lanes<masked>(v + k, part, _mm256_blendv_ps(vk, raised, mask));
    }
};

// raise_tied's lanes, eight at a time; covers all n columns and returns n.
__attribute__((target("avx2"))) unsigned int raise_tied_wide(float* v, const float* d, const int* tied,
                                                             unsigned int n, float mind) {
    RaiseTied block{v, d, tied, _mm256_set1_ps(mind)};
    return each_block(n, block);
}
#endif

// The first step from a padding row marks the open columns k < n at distance `least`
// (d holds no NaN): open[k] becomes 0 for them and -1 for the others, tied[k] the reverse.
// Sets last_free to the last of them that is free, and lists those held by real rows at
// scan_list, in ascending order.
inline void mark_tied(const float* d, float least, const int* y, unsigned int first_dummy, unsigned int n, int* open,
                      int* tied, int& last_free, int* scan_list, unsigned int& n_scan) {
    unsigned int k = 0;
    const int real_end = static_cast<int>(first_dummy);
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        k = mark_tied16(d, least, y, real_end, n, open, tied, last_free, scan_list, n_scan);
    } else if (g_wide_lanes) {
        k = mark_tied_wide(d, least, y, real_end, n, open, tied, last_free, scan_list, n_scan);
    }
#endif
#if defined(__SSE2__)
    const __m128 at = _mm_set1_ps(least);
    const __m128i all = _mm_set1_epi32(-1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i real_end_lanes = _mm_set1_epi32(real_end);
    for (; k + 4 <= n; k += 4) {
        const __m128i eq = _mm_castps_si128(_mm_cmpeq_ps(_mm_loadu_ps(d + k), at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(open + k), _mm_xor_si128(eq, all));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tied + k), eq);
        if (_mm_movemask_epi8(eq) == 0) continue;
        const __m128i yk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + k));
        const __m128i free = _mm_and_si128(eq, _mm_cmpgt_epi32(zero, yk));
        const __m128i real = _mm_andnot_si128(free, _mm_and_si128(eq, _mm_cmpgt_epi32(real_end_lanes, yk)));
        note_tied(k, static_cast<unsigned int>(_mm_movemask_ps(_mm_castsi128_ps(free))),
                  static_cast<unsigned int>(_mm_movemask_ps(_mm_castsi128_ps(real))), last_free, scan_list, n_scan);
    }
#endif
    for (; k < n; ++k) {
        const bool eq = d[k] == least;
        open[k] = eq ? 0 : -1;
        tied[k] = eq ? -1 : 0;
        if (!eq) continue;
        if (y[k] < 0) {
            last_free = static_cast<int>(k);
        } else if (y[k] < real_end) {
            scan_list[n_scan++] = static_cast<int>(k);
        }
    }
}

// v[k] += d[k] - mind for the columns k < n marked in `tied`.
inline void raise_tied(float* v, const float* d, const int* tied, unsigned int n, float mind) {
    unsigned int k = 0;
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        k = raise_tied16(v, d, tied, n, mind);
    } else if (g_wide_lanes) {
        k = raise_tied_wide(v, d, tied, n, mind);
    }
#endif
#if defined(__SSE2__)
    const __m128 least = _mm_set1_ps(mind);
    for (; k + 4 <= n; k += 4) {
        const __m128 mask = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tied + k)));
        const __m128 vk = _mm_loadu_ps(v + k);
        const __m128 raised = _mm_add_ps(vk, _mm_sub_ps(_mm_loadu_ps(d + k), least));
        _mm_storeu_ps(v + k, _mm_or_ps(_mm_and_ps(mask, raised), _mm_andnot_ps(mask, vk)));
    }
#endif
    for (; k < n; ++k) {
        if (tied[k]) v[k] += d[k] - mind;
    }
}

// padding_path without the column order, for the searches in which that order decides
// nothing; returns kOrderNeeded, having changed neither prices nor assignment, for any other.
//
// The order matters only among columns at equal distance: which free one ends the path when
// several are reached at once, and which row scans first when several need a scan. Here a
// search goes on only while every step is unambiguous: a gathering step reaches at most one
// free column and at most one column whose scan does anything (a column held by a padding
// row and reached straight from the start row passes unchanged, as in Search::scan), and a
// scan brings at most one column to the least distance. Under those conditions every
// distance, predecessor and price comes out as the search by positions makes it: each
// relaxation of a column is the same operation on the same values, and the price update
// touches each finished column once. The least distance of a step is taken from a minimum
// rather than from the column the positions would put first; the two are equal and can
// differ only in the sign of a zero, which no later comparison tells apart.
//
// The first step from identity order leaves the columns tied at the least real distance in
// ascending order (the first of them is where the least was first met, the others follow as
// met), which is what the remembered least columns hold.
int padding_path_by_column(const Search& s, float* v, Workspace& ws) {
    const unsigned int n = s.n;
    const unsigned int first_dummy = s.first_dummy;
    const unsigned int n_real = n - first_dummy;
    const int start_i = s.start_i;
    const float* start_row = s.cost[start_i];
    const int* y = s.y;
    int* pred = s.pred;
    float* d = ws.col_dist.data();
    int* open = ws.col_open.data();
    int* scan_list = ws.col_scan.data();
    int* done = ws.col_done.data();
    int* joined = ws.col_joined.data();
    const float v_dummy = v[n_real];
    const float delta = start_row[n_real] - v_dummy;

    bool unordered = false;
    // The first step reaches every real column from the start row. No dummy column is scanned,
    // and so none lies on the path this search hands back: their predecessors are not read
    // before the next search sets them again.
    const float least = start_least(start_row, v, d, pred, start_i, n_real, unordered);
    if (unordered) return kOrderNeeded;
    // As padding_path decides from the same least distance.
    if (!(delta <= least)) return kNotCovered;
    const bool tied = !(delta < least);

    // The first step: the real columns tied with the dummy ones.
    int* const tied_mask = ws.col_tied.data();
    int last_free = -1;
    unsigned int n_scan = 0;
    if (tied) {
        mark_tied(d, least, y, first_dummy, n_real, open, tied_mask, last_free, scan_list, n_scan);
    } else {
        fill_lanes(open, n_real, -1);
        fill_lanes(tied_mask, n_real, 0);
    }
    const auto remember_tied = [&]() {
        ws.padding_least.clear();
        for (unsigned int k = 0; k < n_real; ++k) {
            if (tied_mask[k]) ws.padding_least.push_back(static_cast<int>(k));
        }
        ws.padding_least_valid = true;
        ws.padding_free_end = ws.padding_least.size();
    };
    if (last_free >= 0) {
        remember_tied();
        return last_free;
    }

    // Finished columns after the first step; those from group_begin on belong to the current one.
    unsigned int n_done = 0;
    unsigned int group_begin = 0;
    bool first_step = true;
    float mind = delta;
    // A column held by a padding row and reached straight from the start row is scanned
    // without effect, whenever that happens (as in Search::scan).
    const auto scan_changes = [&](int j) {
        return static_cast<unsigned int>(y[j]) < first_dummy || pred[j] != start_i;
    };
    const auto finish = [&](int final_j) {
        // The dummy columns and the tied ones were finished at the first step.
        raise_tied(v, d, tied_mask, n_real, mind);
        fill_lanes(v + n_real, first_dummy, v_dummy + (delta - mind));
        for (unsigned int t = 0; t < group_begin; ++t) {
            const int j = done[t];
            v[j] += d[j] - mind;
        }
        ws.padding_least_valid = false;
        return final_j;
    };
    for (;;) {
        for (unsigned int q = 0; q < n_scan; ++q) {
            const int j = scan_list[q];
            if (!scan_changes(j)) continue;
            const int i = y[j];
            const float* row = s.cost[i];
            const float reach = d[j];
            const float h = row[j] - v[j] - reach;
            const unsigned int n_joined = relax_open(row, v, d, open, pred, n_real, i, h, reach, joined);
            if (n_joined == 0) continue;
            int free_j = -1;
            if (n_joined > 1) {
                // The search by positions takes them in an order only it knows and ends at the
                // first free one; with exactly one free, that is where the path ends whatever
                // the order (the others before it only join).
                unsigned int n_free = 0;
                for (unsigned int t = 0; t < n_joined; ++t) {
                    if (y[joined[t]] < 0) {
                        ++n_free;
                        free_j = joined[t];
                    }
                }
                if (n_free > 1) return kOrderNeeded;
            } else if (y[joined[0]] < 0) {
                free_j = joined[0];
            }
            if (free_j >= 0) {
                if (first_step) {
                    remember_tied();
                    return free_j;
                }
                return finish(free_j);
            }
            // None free: all of them join, to be scanned in an order only the positions know,
            // which matters only when more than one of those scans changes anything.
            unsigned int n_changing = 0;
            int changing = -1;
            for (unsigned int t = 0; t < n_joined; ++t) {
                const int k = joined[t];
                open[k] = 0;
                done[n_done++] = k;
                if (scan_changes(k)) {
                    ++n_changing;
                    changing = k;
                }
            }
            if (n_changing > 1) return kOrderNeeded;
            if (changing >= 0) scan_list[n_scan++] = changing;
        }
        first_step = false;
        // The next gathering step: the open columns at the least distance.
        const float m = least_open(d, open, n_real);
        group_begin = n_done;
        mind = m;
        n_scan = 0;
        int free_j = -1;
        unsigned int n_free = 0;
        // The relaxed columns' list is spent by now and takes the ones met here.
        const unsigned int n_met = list_open_at(d, open, n_real, m, joined);
        for (unsigned int t = 0; t < n_met; ++t) {
            const int k = joined[t];
            if (y[k] < 0) {
                ++n_free;
                free_j = k;
                continue;
            }
            open[k] = 0;
            done[n_done++] = k;
            if (scan_changes(k)) scan_list[n_scan++] = k;
        }
        // Every column finished and none free: padding_path reports that.
        if (n_met == 0) return kOrderNeeded;
        if (n_free > 1) return kOrderNeeded;
        if (n_free == 1) return finish(free_j);
        if (n_scan > 1) return kOrderNeeded;
    }
}

// Shortest path from a padding row in the usual state of the augmentation: every dummy column
// (the columns from n - first_dummy on) carries the same price and is held by a padding row.
// A padding row costs the same at every dummy column, so all of them start at one distance
// delta. When delta is the least distance, the first gathering step puts the dummy columns,
// in index order, right after the real columns tied with them (in their gathered order), and
// moves the other real columns, in a rotated order, behind them. Scanning a dummy column then
// changes nothing (its row is a padding row and its distance is still the start row's own),
// and no later step reaches back below the gathered block. So the search runs on the real
// columns alone and the dummy columns take one common price update, with the same operations
// in the same order as the full search. Returns kNotCovered for any other state.
int padding_path(const Search& s, float* v, Workspace& ws) {
    const unsigned int n = s.n;
    const unsigned int n_dummy = s.first_dummy;
    const unsigned int n_real = n - n_dummy;
    const float v_dummy = v[n_real];
    if (!dummies_alike(v, s.y, n_real, n, s.first_dummy)) return kNotCovered;
    const int by_column = padding_path_by_column(s, v, ws);
    if (by_column != kOrderNeeded) return by_column;
    int* const cols = s.cols;
    float* const dist = s.dist;
    start_distances(s.cost[s.start_i], v, n_real, cols, dist, s.prices);
    fill_lanes(s.pred, n, s.start_i);
    float least_real;
    unsigned int n_tied = gather(cols, dist, s.prices, 0, n_real, least_real);
    const float delta = s.cost[s.start_i][n_real] - v_dummy;
    if (!(delta <= least_real)) return kNotCovered;
    if (delta < least_real) n_tied = 0;

    // The first step swaps dummy column n_real + m with position n_tied + m, m = 0, 1, ...: a
    // real column met there moves n_real - n_tied places on, until it lands past the block.
    // The dummy columns' own positions are never read again, so they are not written.
    const unsigned int rest = n_tied + n_dummy;
    const unsigned int n_rest = n_real - n_tied;
    if (n_rest > 0) {
        const unsigned int shift = n_dummy % n_rest;
        move_rotated(cols, ws.spare_cols.data(), n_tied, n_rest, shift, rest);
        move_rotated(dist, ws.spare_dist.data(), n_tied, n_rest, shift, rest);
        if (s.prices != nullptr) move_rotated(s.prices, ws.spare_dist.data(), n_tied, n_rest, shift, rest);
    }
    // The dummy columns follow the tied ones in the first step, but they are held, and a
    // held column stays held, so they can never end a path there: they are left out.
    ws.padding_least.assign(cols, cols + n_tied);
    ws.padding_least_valid = true;
    ws.padding_free_end = n_tied;
    // No dummy column is free: the last free tied column ends the path. Otherwise only the
    // tied columns held by real rows need a scan: the others are held by padding rows and
    // were reached straight from the start row, which Search::scan passes over unchanged.
    int* const real_held = ws.spare_cols.data();
    unsigned int n_real_held = 0;
    int last_free = -1;
    for (unsigned int p = 0; p < n_tied; ++p) {
        const int i = s.y[cols[p]];
        if (i < 0) {
            last_free = cols[p];
        } else if (static_cast<unsigned int>(i) < s.first_dummy) {
            real_held[n_real_held++] = static_cast<int>(p);
        }
    }
    if (last_free >= 0) return last_free;

    unsigned int scan_hi = rest;
    for (unsigned int m = 0; m < n_real_held; ++m) {
        const int j = s.scan(static_cast<unsigned int>(real_held[m]), scan_hi);
        if (j != -1) return j;
    }
    unsigned int lo = rest;
    int final_j = s.scan_all(lo, scan_hi);
    if (final_j != -1) return final_j;
    unsigned int n_ready = 0;
    final_j = s.run(lo, n_ready, nullptr);
    if (final_j < 0) return final_j;
    const float mind = dist[lo];
    for (unsigned int k = 0; k < n_tied; ++k) v[cols[k]] += dist[k] - mind;
    fill_lanes(v + n_real, n - n_real, v_dummy + (delta - mind));
    for (unsigned int k = rest; k < n_ready; ++k) v[cols[k]] += dist[k] - mind;
    ws.padding_least_valid = false;
    return final_j;
}

// Shortest augmenting path: as find_path_dense, with the shortcuts above for padding rows.
int shortest_path(unsigned int n, float* cost[], unsigned int first_dummy, int start_i, int* y, float* v, int* pred,
                  Workspace& ws) {
    const bool dummy_start = static_cast<unsigned int>(start_i) >= first_dummy;
    if (dummy_start && ws.padding_least_valid) {
        // A free column among them ends the path right there, without a price change.
        for (std::size_t q = ws.padding_free_end; q-- > 0;) {
            const int j = ws.padding_least[q];
            if (y[j] < 0) {
                // The path ends here, so j is held from now on.
                ws.padding_free_end = q;
                pred[j] = start_i;
                return j;
            }
        }
        ws.padding_free_end = 0;
    }
    const Search s{n, cost, first_dummy, start_i, dummy_start, y, pred, ws.cols.data(), ws.dist.data(),
                   v, g_lanes16 ? ws.prices.data() : nullptr};
    if (dummy_start) {
        const int j = padding_path(s, v, ws);
        if (j != kNotCovered) return j;
    }
    int* cols = s.cols;
    float* dist = s.dist;
    start_distances(cost[start_i], v, n, cols, dist, s.prices);
    fill_lanes(pred, n, start_i);
    unsigned int lo = 0;
    unsigned int n_ready = 0;
    const int final_j = s.run(lo, n_ready, dummy_start ? &ws : nullptr);
    if (final_j < 0) return final_j;
    if (n_ready > 0) {
        const float mind = dist[lo];
        for (unsigned int k = 0; k < n_ready; ++k) v[cols[k]] += dist[k] - mind;
        ws.padding_least_valid = false;
    }
    return final_j;
}

int augment(unsigned int n, float* cost[], unsigned int first_dummy, unsigned int n_free_rows, int* free_rows,
            int* x, int* y, float* v, Workspace& ws) {
    int* pred = ws.pred.data();
    ws.padding_least_valid = false;
    for (unsigned int f = 0; f < n_free_rows; ++f) {
        const int free_i = free_rows[f];
        int j = shortest_path(n, cost, first_dummy, free_i, y, v, pred, ws);
        if (j < 0) return -1;
        // A path visits each row at most once; a longer walk means the arrays were not a
        // consistent matching, and going on could loop forever.
        int i = -1;
        for (unsigned int steps = 0; i != free_i; ++steps) {
            if (steps == n) return -1;
            i = pred[j];
            y[j] = i;
            std::swap(j, x[i]);
        }
    }
    return 0;
}

// The whole solver on a square matrix whose rows from first_dummy on are identical padding.
int solve(unsigned int n, float* cost[], unsigned int first_dummy, int* x, int* y, Workspace& ws) {
    // Without a real row there is no dummy column for the shortcuts to stand on (they would
    // read cost[0][n]); the full run is exact for any matrix.
    if (first_dummy == 0) first_dummy = n;
    if (!ws.reserve(n)) return -1;
    int* free_rows = ws.free_rows.data();
    float* v = ws.v.data();
    int ret = reduce_columns(n, cost, first_dummy, free_rows, x, y, v);
    for (int pass = 0; ret > 0 && pass < 2; ++pass) {
        ret = reduce_rows(n, cost, first_dummy, static_cast<unsigned int>(ret), free_rows, x, y, v);
    }
    if (ret > 0) ret = augment(n, cost, first_dummy, static_cast<unsigned int>(ret), free_rows, x, y, v, ws);
    return ret;
}

// The front end's working matrix and arrays, kept per thread between calls so that the
// tracker's many small solves allocate nothing. Nothing in them outlives a call as data: every
// call writes all it reads.
struct FlatScratch {
    std::vector<float> cells;
    std::vector<float*> rows;
    std::vector<int> x, y;
    Workspace ws;

    bool fit(std::size_t n_cells, std::size_t n) {
        try {
            if (cells.size() < n_cells) cells.resize(n_cells);
            if (rows.size() < n) rows.resize(n);
            if (x.size() < n) x.resize(n);
            if (y.size() < n) y.resize(n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

FlatScratch& flat_scratch() {
    thread_local FlatScratch kept;
    return kept;
}

// Gives back scratch grown past what a tracker frame needs, on every way out of a call.
struct ScratchRelease {
    FlatScratch& fs;
    ~ScratchRelease() {
        constexpr std::size_t kKeptCells = std::size_t{1} << 20;
        if (fs.cells.capacity() > kKeptCells) fs = FlatScratch();
    }
};

}  // namespace

int _ccrrt_dense(unsigned int n, float* cost[], int* free_rows, int* row_assignment, int* col_assignment,
                 float* v) {
    return reduce_columns(n, cost, n, free_rows, row_assignment, col_assignment, v);
}

int _carr_dense(unsigned int n, float* cost[], unsigned int n_free_rows, int* free_rows, int* row_assignment,
                int* col_assignment, float* v) {
    return reduce_rows(n, cost, n, n_free_rows, free_rows, row_assignment, col_assignment, v);
}

unsigned int _find_dense(unsigned int n, unsigned int lo, float* d, int* cols, int* /*col_assignment*/) {
    unsigned int hi = lo + 1;
    float mind = d[cols[lo]];
    for (unsigned int k = hi; k < n; ++k) {
        const int j = cols[k];
        if (d[j] <= mind) {
            if (d[j] < mind) {
                hi = lo;
                mind = d[j];
            }
            cols[k] = cols[hi];
            cols[hi++] = j;
        }
    }
    return hi;
}

int _scan_dense(unsigned int n, float* cost[], unsigned int* plo, unsigned int* phi, float* d, int* cols,
                int* pred, int* col_assignment, float* v) {
    unsigned int lo = *plo;
    unsigned int hi = *phi;
    while (lo != hi) {
        int j = cols[lo++];
        const int i = col_assignment[j];
        const float mind = d[j];
        const float* row = cost[i];
        const float h = row[j] - v[j] - mind;
        for (unsigned int k = hi; k < n; ++k) {
            j = cols[k];
            const float cred = row[j] - v[j] - h;
            if (cred < d[j]) {
                d[j] = cred;
                pred[j] = i;
                if (cred == mind) {
                    if (col_assignment[j] < 0) return j;
                    cols[k] = cols[hi];
                    cols[hi++] = j;
                }
            }
        }
    }
    *plo = lo;
    *phi = hi;
    return -1;
}

int find_path_dense(unsigned int n, float* cost[], int start_i, int* col_assignment, float* v, int* pred) {
    Workspace ws;
    if (!ws.reserve(n)) return -1;
    return shortest_path(n, cost, n, start_i, col_assignment, v, pred, ws);
}

int _ca_dense(unsigned int n, float* cost[], unsigned int n_free_rows, int* free_rows, int* row_assignment,
              int* col_assignment, float* v) {
    Workspace ws;
    if (!ws.reserve(n)) return -1;
    return augment(n, cost, n, n_free_rows, free_rows, row_assignment, col_assignment, v, ws);
}


int lapjv_internal(unsigned int n, float* cost[], int* row_assignment, int* col_assignment) {
    Workspace ws;
    return solve(n, cost, n, row_assignment, col_assignment, ws);
}

namespace lapjv_detail {

int set_lanes(int lanes) {
#if defined(TAVRIN_LAPJV_AVX2)
    g_wide_lanes = lanes >= 8 && ocsort::detail::cpu_has_avx2();
    g_lanes16 = g_wide_lanes && lanes >= 16 && ocsort::detail::cpu_has_avx512();
#else
    (void)lanes;
#endif
    return lanes_in_use();
}

int lanes_in_use() { return g_lanes16 ? 16 : g_wide_lanes ? 8 : 4; }

bool set_wide_lanes(bool on) { return set_lanes(on ? 16 : 4) > 4; }

int solve_square(unsigned int n, float* cost[], unsigned int first_dummy, int* row_assignment, int* col_assignment) {
    Workspace ws;
    return solve(n, cost, first_dummy, row_assignment, col_assignment, ws);
}

// Builds the working matrix of an n_rows x n_cols block in fs and solves it, leaving the
// complete square assignment in fs.x and fs.y; returns its side. all_usable tells whether every
// cost of the block was usable.
static unsigned int solve_flat(const float* cost, std::size_t n_rows, std::size_t n_cols, bool extend_cost,
                               float cost_cap, FlatScratch& fs, bool& all_usable) {
    const bool capped = cost_cap < std::numeric_limits<float>::max();
    const bool extended = extend_cost || capped;
    const std::size_t n_wide = extended ? n_rows + n_cols : n_rows;
    // The core indexes with int; anything larger could not be allocated anyway.
    if (n_wide > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::runtime_error(kInvalidResult);
    const unsigned int n = static_cast<unsigned int>(n_wide);

    // One contiguous block for the working matrix keeps its rows close in the cache. The
    // padding rows are all alike and the solver only reads them, so they share one row.
    const std::size_t n_stored = n_wide > n_rows ? n_rows + 1 : n_rows;
    if (!fs.fit(n_stored * n_wide, n_wide)) throw std::runtime_error(kInvalidResult);
    float* const cells = fs.cells.data();
    float** const rows = fs.rows.data();
    int* const x = fs.x.data();
    int* const y = fs.y.data();
    for (std::size_t i = 0; i < n_stored; ++i) rows[i] = cells + i * n_wide;
    for (std::size_t i = n_stored; i < n_wide; ++i) rows[i] = rows[n_stored - 1];

    // Real cells. Costs the solver cannot order (NaN, +-inf, kLarge and up, entries missing
    // from a short row) would stall its price updates on huge or NaN reduced costs, so they
    // are replaced just outside the range of the usable costs: above the largest (and above
    // the cap, so a dummy always beats them), or below the smallest for -inf.
    float kept_max = kLowest;
    float kept_min = std::numeric_limits<float>::max();
    bool any_unorderable = false;
    bool copied = false;
#if defined(TAVRIN_LAPJV_AVX2)
    if (g_lanes16) {
        copied = copy_rows_orderable16(cost, rows, n_rows, n_cols, kept_min, kept_max);
    } else if (g_wide_lanes) {
        copied = copy_rows_orderable_wide(cost, rows, n_rows, n_cols, kept_min, kept_max);
    }
#endif
    for (std::size_t i = 0; i < n_rows && !copied; ++i) {
        const float* src = cost + i * n_cols;
        if (!copy_orderable(src, rows[i], n_cols, kept_min, kept_max)) {
            std::copy(src, src + n_cols, rows[i]);
            note_range(src, n_cols, kept_min, kept_max, any_unorderable);
        }
    }
    float largest = kept_max > -1.0f ? kept_max : -1.0f;
    if (any_unorderable) {
        float above = kept_max > 0.0f ? kept_max : 0.0f;
        if (capped && cost_cap > above) above = cost_cap;
        const float high = above + 1 < kLarge ? above + 1 : kLarge;
        const float low = (kept_min < 0.0f ? kept_min : 0.0f) - 1;
        for (std::size_t i = 0; i < n_rows; ++i) {
            float* dst = rows[i];
            for (std::size_t j = 0; j < n_cols; ++j) {
                if (unusable(cost[i * n_cols + j])) {
                    dst[j] = high;
                    largest = high;
                } else if (!orderable(dst[j])) {
                    dst[j] = low;
                }
            }
        }
    }
    if (extended) {
        float fill = capped ? cost_cap / 2 : 1 + largest;
        // Only a cap of -inf gets here; keep the dummy cells finite like the real ones.
        if (fill < kLowest) fill = -kLarge;
        for (std::size_t i = 0; i < n_rows; ++i) fill_lanes(rows[i] + n_cols, n_wide - n_cols, fill);
        if (n_wide > n_rows) {
            fill_lanes(rows[n_rows], n_cols, fill);
            fill_lanes(rows[n_rows] + n_cols, n_wide - n_cols, 0.0f);
        }
    }

    const unsigned int first_dummy = extended ? static_cast<unsigned int>(n_rows) : n;
    if (solve(n, rows, first_dummy, x, y, fs.ws) != 0) throw std::runtime_error(kInvalidResult);
    all_usable = !any_unorderable;
    return n;
}

void square_assignment(const float* cost, std::size_t n_rows, std::size_t n_cols, bool extend_cost, float cost_cap,
                       std::vector<int>& row_assignment, std::vector<int>& col_assignment) {
    row_assignment.clear();
    col_assignment.clear();
    if (n_rows == 0) return;
    if (n_rows != n_cols && !extend_cost) throw std::runtime_error("The `extend_cost` variable should set True");
    FlatScratch& fs = flat_scratch();
    const ScratchRelease release{fs};
    bool all_usable = false;
    const unsigned int n = solve_flat(cost, n_rows, n_cols, extend_cost, cost_cap, fs, all_usable);
    row_assignment.assign(fs.x.begin(), fs.x.begin() + n);
    col_assignment.assign(fs.y.begin(), fs.y.begin() + n);
}

float exec_flat(const float* cost, std::size_t n_rows, std::size_t n_cols, std::vector<int>& row_assignment,
                std::vector<int>& col_assignment, bool extend_cost, float cost_cap, bool sum_costs) {
    row_assignment.resize(n_rows);
    col_assignment.resize(n_cols);
    if (n_rows == 0) return 0.0f;
    if (n_rows != n_cols && !extend_cost) {
        throw std::runtime_error("The `extend_cost` variable should set True");
    }
    FlatScratch& fs = flat_scratch();
    const ScratchRelease release{fs};
    bool all_usable = false;
    solve_flat(cost, n_rows, n_cols, extend_cost, cost_cap, fs, all_usable);
    const int* const x = fs.x.data();
    const int* const y = fs.y.data();

    // A pair without a usable cost is reported as no pair on both sides, which keeps the
    // two vectors inverse.
    for (std::size_t i = 0; i < n_rows; ++i) {
        const int j = x[i];
        const bool real = static_cast<std::size_t>(j) < n_cols;
        row_assignment[i] = real && (all_usable || !unusable(cost[i * n_cols + j])) ? j : -1;
    }
    for (std::size_t j = 0; j < n_cols; ++j) {
        const int i = y[j];
        const bool real = static_cast<std::size_t>(i) < n_rows;
        col_assignment[j] = real && (all_usable || !unusable(cost[i * n_cols + j])) ? i : -1;
    }
    if (!sum_costs) return 0.0f;
    float total = 0.0f;
    for (std::size_t i = 0; i < n_rows; ++i) {
        if (row_assignment[i] >= 0) total += cost[i * n_cols + row_assignment[i]];
    }
    return total;
}

}  // namespace lapjv_detail

float execLapjv(const std::vector<std::vector<float> >& cost, std::vector<int>& row_assignment,
                std::vector<int>& col_assignment, bool extend_cost, float cost_cap, bool sum_costs) {
    const std::size_t n_rows = cost.size();
    const std::size_t n_cols = n_rows ? cost[0].size() : 0;
    // Entries missing from a short row count as unusable, just like NaN.
    std::vector<float> flat;
    try {
        flat.assign(n_rows * n_cols, std::numeric_limits<float>::quiet_NaN());
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(kInvalidResult);
    }
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::size_t have = std::min(cost[i].size(), n_cols);
        std::copy(cost[i].begin(), cost[i].begin() + static_cast<std::ptrdiff_t>(have), flat.begin() + static_cast<std::ptrdiff_t>(i * n_cols));
    }
    return lapjv_detail::exec_flat(flat.data(), n_rows, n_cols, row_assignment, col_assignment, extend_cost, cost_cap,
                                   sum_costs);
}
