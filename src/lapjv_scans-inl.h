// The assignment solver's vector scans, each written once against Highway's ops. A Highway
// "-inl.h": lapjv.cpp includes it once per SIMD target, into that target's namespace.

#ifndef TAVRIN_LAPJV_SCANS_SHARED
#define TAVRIN_LAPJV_SCANS_SHARED

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <hwy/base.h>

namespace {

// Every row and scratch array the scans touch has this many floats of room past its end, so
// that they load and store whole vectors (the widest target's) without a scalar tail.
constexpr std::size_t kPad = hwy::kMaxVectorSize / sizeof(float);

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

}  // namespace
#endif  // TAVRIN_LAPJV_SCANS_SHARED

// Highway's per-target include guard: the part below is compiled once for every target.
#if defined(TAVRIN_LAPJV_SCANS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAVRIN_LAPJV_SCANS_INL_H_
#undef TAVRIN_LAPJV_SCANS_INL_H_
#else
#define TAVRIN_LAPJV_SCANS_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using MF = hn::Mask<DF>;
constexpr DF df;
constexpr DI di;

// ---------------------------------------------------------------------------------------
// Vector scans. Each runs over [begin, end) a vector at a time; `in` marks the lanes before
// end, and the lanes past it read and write the arrays' padding only.

template <class Block>
HWY_INLINE void each_vector(std::size_t begin, std::size_t end, const Block& block) {
    const std::size_t lanes = hn::Lanes(df);
    const MF all = hn::FirstN(df, lanes);
    std::size_t k = begin;
    for (; k + lanes <= end; k += lanes) block(k, all);
    if (k < end) block(k, hn::FirstN(df, end - k));
}

// The set lanes of m as bits, lane 0 lowest.
HWY_INLINE std::uint64_t lane_bits(MF m) {
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(df, m, bytes);
    std::uint64_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    return bits;
}

HWY_INLINE unsigned int lowest(std::uint64_t bits) { return hwy::Num0BitsBelowLS1Bit_Nonzero64(bits); }

HWY_INLINE MF lanes_set(const int* mask_words, std::size_t k) {
    return hn::RebindMask(df, hn::Ne(hn::LoadU(di, mask_words + k), hn::Zero(di)));
}

// Appends k + lane for the set lanes of m to out[count...] in ascending order; returns the
// new count. (Highway's CompressStore would do it in one store, but its AVX2 version rebuilds
// a 1 KiB table on the stack at every call under GCC 12.)
HWY_INLINE std::size_t append_lanes(int* out, std::size_t count, std::size_t k, MF m) {
    for (std::uint64_t bits = lane_bits(m); bits != 0; bits &= bits - 1) out[count++] = static_cast<int>(k + lowest(bits));
    return count;
}

// Lowers the minima v[j] (and their rows at[j]) of columns [0, n_cols) through rows
// 0..n_rows-1 in order; a strict "less than" keeps the first row reaching a minimum. The
// minima stay in registers while the rows pass.
void column_minima(float* const* rows, unsigned int n_rows, unsigned int n_cols, float* v, int* at) {
    each_vector(0, n_cols, [&](std::size_t j, MF) {
        VF least = hn::LoadU(df, v + j);
        auto where = hn::LoadU(di, at + j);
        for (unsigned int i = 0; i < n_rows; ++i) {
            const VF c = hn::LoadU(df, rows[i] + j);
            const MF lower = hn::Lt(c, least);
            least = hn::IfThenElse(lower, c, least);
            where = hn::IfThenElse(hn::RebindMask(di, lower), hn::Set(di, static_cast<int>(i)), where);
        }
        hn::StoreU(least, df, v + j);
        hn::StoreU(where, di, at + j);
    });
}

// Least of row[k] - v[k] over k in [0, n) but skip, or `start` when none is smaller; a NaN
// difference never wins. The order the lanes meet the values only decides the sign of a zero
// result, which no later comparison tells apart.
float least_reduced_cost_except(const float* row, const float* v, unsigned int n, unsigned int skip, float start) {
    VF least = hn::Set(df, start);
    // Hoisted: Highway builds an Iota through memory, which stalls when done per vector.
    const auto lane_ids = hn::Iota(di, 0);
    each_vector(0, n, [&](std::size_t k, MF in) {
        const VF c = hn::Sub(hn::LoadU(df, row + k), hn::LoadU(df, v + k));
        const auto skipped = hn::Set(di, static_cast<int>(skip) - static_cast<int>(k));
        const MF counted = hn::AndNot(hn::RebindMask(df, hn::Eq(lane_ids, skipped)), in);
        least = hn::IfThenElse(hn::And(counted, hn::Lt(c, least)), c, least);
    });
    const float m = hn::GetLane(hn::MinOfLanes(df, least));
    return m < start ? m : start;
}

// Meets the columns 1..n-1 of a row in order. The lanes below u2 are met in column order,
// and after each the later lanes are compared afresh: u2 does not only fall (when column 0
// lies above kLarge, the first column below kLarge raises it to column 0's reduced cost).
void two_least(const float* row, const float* v, unsigned int n, TwoLeast& t) {
    TwoLeast least = t;
    each_vector(1, n, [&](std::size_t k, MF in) {
        const VF c = hn::Sub(hn::LoadU(df, row + k), hn::LoadU(df, v + k));
        std::uint64_t below = lane_bits(hn::And(in, hn::Lt(c, hn::Set(df, least.u2))));
        if (below == 0) return;
        HWY_ALIGN float found[kPad];
        hn::Store(c, df, found);
        const std::uint64_t counted = lane_bits(in);
        while (below != 0) {
            const unsigned int lane = lowest(below);
            least.meet(static_cast<unsigned int>(k) + lane, found[lane]);
            const std::uint64_t later = counted & ~((std::uint64_t{2} << lane) - 1);
            below = lane_bits(hn::Lt(c, hn::Set(df, least.u2))) & later;
        }
    });
    t = least;
}

// d[k] = row[k] - v[k] and pred[k] = start_i for k < n; returns the least d and sets `nan`
// when one is NaN.
float start_least(const float* row, const float* v, float* d, int* pred, int start_i, unsigned int n, bool& nan) {
    VF least = hn::Set(df, std::numeric_limits<float>::infinity());
    MF bad = hn::FirstN(df, 0);
    each_vector(0, n, [&](std::size_t k, MF in) {
        const VF c = hn::Sub(hn::LoadU(df, row + k), hn::LoadU(df, v + k));
        hn::StoreU(c, df, d + k);
        hn::StoreU(hn::Set(di, start_i), di, pred + k);
        bad = hn::Or(bad, hn::And(in, hn::IsNaN(c)));
        least = hn::IfThenElse(hn::And(in, hn::Lt(c, least)), c, least);
    });
    nan = !hn::AllFalse(df, bad);
    return hn::GetLane(hn::MinOfLanes(df, least));
}

// Least d[k] over the open columns k < n (+inf when none is open; no d is NaN here); lists
// the open columns at that distance at `out`, ascending, and sets n_out to their number.
float least_open(const float* d, const int* open, unsigned int n, int* out, unsigned int& n_out) {
    const VF inf = hn::Set(df, std::numeric_limits<float>::infinity());
    float least = std::numeric_limits<float>::infinity();
    std::size_t count = 0;
    each_vector(0, n, [&](std::size_t k, MF in) {
        const MF open_k = hn::And(in, lanes_set(open, k));
        const VF dk = hn::LoadU(df, d + k);
        const float block_least = hn::GetLane(hn::MinOfLanes(df, hn::IfThenElse(open_k, dk, inf)));
        if (block_least < least) {
            least = block_least;
            count = 0;
        }
        if (block_least == least) count = append_lanes(out, count, k, hn::And(open_k, hn::Eq(dk, hn::Set(df, least))));
    });
    n_out = static_cast<unsigned int>(count);
    return least;
}

// Relaxes the open columns k < n through row i, whose scanned column lies at distance
// `reach` and costs h more than the start row offers there: a shorter distance is taken,
// with row i as predecessor. Lists the columns that get exactly `reach` at `joined`.
unsigned int relax_open(const float* row, const float* v, float* d, const int* open, int* pred, unsigned int n, int i,
                        float h, float reach, int* joined) {
    std::size_t count = 0;
    each_vector(0, n, [&](std::size_t k, MF in) {
        const VF c = hn::Sub(hn::Sub(hn::LoadU(df, row + k), hn::LoadU(df, v + k)), hn::Set(df, h));
        const VF dk = hn::LoadU(df, d + k);
        const MF shorter = hn::And(hn::And(in, lanes_set(open, k)), hn::Lt(c, dk));
        // Stored whether or not a lane got shorter: a branch on that is mispredicted often.
        hn::StoreU(hn::IfThenElse(shorter, c, dk), df, d + k);
        const auto shorter_i = hn::RebindMask(di, shorter);
        hn::StoreU(hn::IfThenElse(shorter_i, hn::Set(di, i), hn::LoadU(di, pred + k)), di, pred + k);
        const MF hit = hn::And(shorter, hn::Eq(c, hn::Set(df, reach)));
        count = append_lanes(joined, count, k, hit);
    });
    return static_cast<unsigned int>(count);
}

// The first step from a padding row: closes (open = 0, tied = -1) the columns k < n at
// distance `least`, sets last_free to the last of them that is free, and lists those held by
// real rows at scan_list, ascending.
void mark_tied(const float* d, float least, const int* y, int first_dummy, unsigned int n, int* open, int* tied,
               int& last_free, int* scan_list, unsigned int& n_scan) {
    std::size_t count = n_scan;
    each_vector(0, n, [&](std::size_t k, MF in) {
        const auto eq = hn::RebindMask(di, hn::And(in, hn::Eq(hn::LoadU(df, d + k), hn::Set(df, least))));
        hn::StoreU(hn::VecFromMask(di, hn::Not(eq)), di, open + k);
        hn::StoreU(hn::VecFromMask(di, eq), di, tied + k);
        const auto yk = hn::LoadU(di, y + k);
        const auto free = hn::And(eq, hn::Lt(yk, hn::Zero(di)));
        const std::uint64_t free_bits = lane_bits(hn::RebindMask(df, free));
        if (free_bits != 0) last_free = static_cast<int>(k + 63 - hwy::Num0BitsAboveMS1Bit_Nonzero64(free_bits));
        const auto real = hn::AndNot(free, hn::And(eq, hn::Lt(yk, hn::Set(di, first_dummy))));
        count = append_lanes(scan_list, count, k, hn::RebindMask(df, real));
    });
    n_scan = static_cast<unsigned int>(count);
}

// v[k] += d[k] - mind for the columns k < n marked in `tied`.
void raise_tied(float* v, const float* d, const int* tied, unsigned int n, float mind) {
    each_vector(0, n, [&](std::size_t k, MF in) {
        const VF vk = hn::LoadU(df, v + k);
        const VF raised = hn::Add(vk, hn::Sub(hn::LoadU(df, d + k), hn::Set(df, mind)));
        hn::StoreU(hn::IfThenElse(hn::And(in, lanes_set(tied, k)), raised, vk), df, v + k);
    });
}

// Whether the prices v[begin..end) have one bit pattern and every column there is held by a
// row from first_row on.
bool dummies_alike(const float* v, const int* y, unsigned int begin, unsigned int end, unsigned int first_row) {
    const auto want = hn::BitCast(di, hn::Set(df, v[begin]));
    bool alike = true;
    each_vector(begin, end, [&](std::size_t k, MF in) {
        const auto same = hn::Eq(hn::BitCast(di, hn::LoadU(df, v + k)), want);
        const auto held = hn::Gt(hn::LoadU(di, y + k), hn::Set(di, static_cast<int>(first_row) - 1));
        alike = alike && hn::AllTrue(df, hn::Or(hn::Not(in), hn::RebindMask(df, hn::And(same, held))));
    });
    return alike;
}

// Least and largest of the first n_cols values of each row; returns false when one is NaN.
bool row_range(float* const* rows, std::size_t n_rows, std::size_t n_cols, float& least, float& most) {
    VF lo = hn::Set(df, least);
    VF hi = hn::Set(df, most);
    MF nan = hn::FirstN(df, 0);
    for (std::size_t i = 0; i < n_rows; ++i) {
        each_vector(0, n_cols, [&](std::size_t j, MF in) {
            const VF x = hn::LoadU(df, rows[i] + j);
            nan = hn::Or(nan, hn::And(in, hn::IsNaN(x)));
            lo = hn::IfThenElse(hn::And(in, hn::Lt(x, lo)), x, lo);
            hi = hn::IfThenElse(hn::And(in, hn::Gt(x, hi)), x, hi);
        });
    }
    least = hn::GetLane(hn::MinOfLanes(df, lo));
    most = hn::GetLane(hn::MaxOfLanes(df, hi));
    return hn::AllFalse(df, nan);
}

}  // namespace HWY_NAMESPACE
}  // namespace
HWY_AFTER_NAMESPACE();

#endif  // TAVRIN_LAPJV_SCANS_INL_H_
