// execLapjv on any matrix and flags: any size (rows of unequal length included), any float
// bit pattern, any cap. Checks that the two assignment vectors are consistent and, for small
// matrices of exact values, that the assignment is optimal.

#include "fuzz_input.h"

#include <tavrin/lapjv.h>
#include "lapjv_internal.h"
#include "../tests/lapjv_reference.h"

#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using Cost = std::vector<std::vector<float> >;

constexpr int kBruteForceSide = 7;

// Least total of a partial assignment where each unmatched row and column costs `fill`, or
// of a perfect one when fill is not a number (square matrices only).
float best_total(const Cost& cost, std::size_t cols, float fill) {
    const std::size_t rows = cost.size();
    const unsigned full = 1u << cols;
    const float none = std::numeric_limits<float>::infinity();
    std::vector<float> best(full, none);
    best[0] = 0.0f;
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<float> next(full, none);
        for (unsigned mask = 0; mask < full; ++mask) {
            if (best[mask] == none) continue;
            if (!std::isnan(fill)) next[mask] = std::min(next[mask], best[mask] + fill);
            for (std::size_t j = 0; j < cols; ++j) {
                if (mask & (1u << j)) continue;
                const unsigned to = mask | (1u << j);
                next[to] = std::min(next[to], best[mask] + cost[i][j]);
            }
        }
        best.swap(next);
    }
    float result = none;
    for (unsigned mask = 0; mask < full; ++mask) {
        if (best[mask] == none) continue;
        const int unmatched_cols = static_cast<int>(cols) - __builtin_popcount(mask);
        if (std::isnan(fill) && unmatched_cols != 0) continue;
        const float total = std::isnan(fill) ? best[mask] : best[mask] + fill * static_cast<float>(unmatched_cols);
        result = std::min(result, total);
    }
    return result;
}

// The exported core on the square matrix as it is: a permutation for finite costs (optimal
// for exact ones); for others it may only give up with -1.
void check_core(Cost cost, bool all_finite, bool exact) {
    const unsigned n = static_cast<unsigned>(cost.size());
    std::vector<float*> rows(n);
    for (unsigned i = 0; i < n; ++i) rows[i] = cost[i].data();
    std::vector<int> x(n, -7);
    std::vector<int> y(n, -7);
    const int ret = lapjv_internal(n, rows.data(), x.data(), y.data());
    if (!all_finite && ret != 0) return;
    FUZZ_CHECK(ret == 0);
    float total = 0.0f;
    for (unsigned i = 0; i < n; ++i) {
        FUZZ_CHECK(x[i] >= 0 && x[i] < static_cast<int>(n));
        FUZZ_CHECK(y[x[i]] == static_cast<int>(i));
        total += cost[i][x[i]];
    }
    if (exact && all_finite && n <= kBruteForceSide)
        FUZZ_CHECK(total == best_total(cost, n, std::numeric_limits<float>::quiet_NaN()));
}

// The square matrix of side n over costs of `cols` columns: the costs, `fill` in the dummy
// cells of the real rows and in the real cells of the padding rows, zero where both meet.
std::vector<float*> square_matrix(const Cost& cost, std::size_t cols, std::size_t n, float fill,
                                  std::vector<float>& cells) {
    const std::size_t n_rows = cost.size();
    cells.assign(n * n, fill);
    std::vector<float*> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i] = cells.data() + i * n;
        for (std::size_t j = 0; j < n; ++j) {
            if (i < n_rows && j < cols) rows[i][j] = cost[i][j];
            if (i >= n_rows && j >= cols) rows[i][j] = 0.0f;
        }
    }
    return rows;
}

// The padded core on the extended square matrix built from the costs as they are (any
// floats), with `fill` in the dummy cells of the real rows: the whole square assignment,
// padding rows included, must be the frozen solver's at every SIMD target.
void check_padded(const Cost& cost, std::size_t cols, float fill) {
    const std::size_t n_rows = cost.size();
    const std::size_t n = n_rows + cols;
    std::vector<float> cells;
    std::vector<float*> rows = square_matrix(cost, cols, n, fill, cells);
    const unsigned side = static_cast<unsigned>(n);
    std::vector<int> want_x(n), want_y(n);
    const int want = lapjv_reference::lapjv_internal(side, rows.data(), want_x.data(), want_y.data());
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        std::vector<int> x(n, -7), y(n, -7);
        const int got = ocsort::internal::solve_square(side, rows.data(), static_cast<unsigned>(n_rows), x.data(), y.data());
        FUZZ_CHECK(got == want);
        if (want == 0) FUZZ_CHECK(x == want_x && y == want_y);
    }
    hwy::SetSupportedTargetsForTest(0);
}

// The front end on costs it keeps as they are: its complete square assignment, padding
// included, must be the frozen solver's on the working matrix built from them (dummy cells
// hold half the cap, or one above the largest cost without a cap), at every SIMD target.
void check_working_matrix(const Cost& cost, std::size_t cols, bool extend_cost, float cost_cap) {
    const std::size_t n_rows = cost.size();
    const bool capped = cost_cap < std::numeric_limits<float>::max();
    const bool extended = extend_cost || capped;
    const std::size_t n = extended ? n_rows + cols : n_rows;
    float largest = -1.0f;
    std::vector<float> flat;
    for (const auto& row : cost) {
        for (float c : row) largest = std::max(largest, c);
        flat.insert(flat.end(), row.begin(), row.end());
    }
    float fill = capped ? cost_cap / 2 : 1 + largest;
    if (fill < -std::numeric_limits<float>::max()) fill = -1000000.0f;
    std::vector<float> cells;
    std::vector<float*> rows = square_matrix(cost, cols, n, fill, cells);
    std::vector<int> want_x(n), want_y(n);
    FUZZ_CHECK(lapjv_reference::lapjv_internal(static_cast<unsigned>(n), rows.data(), want_x.data(), want_y.data()) == 0);
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        std::vector<int> x, y;
        ocsort::internal::square_assignment(flat.data(), n_rows, cols, extend_cost, cost_cap, x, y);
        FUZZ_CHECK(x == want_x && y == want_y);
    }
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
    const bool extend_cost = flags & 1;
    const bool sum_costs = flags & 2;
    const bool ragged = flags & 4;
    const bool exact = flags & 8;
    const std::size_t n_rows = in.ConsumeIntegralInRange<std::size_t>(0, 40);
    const std::size_t n_cols = in.ConsumeIntegralInRange<std::size_t>(0, 40);
    float cost_cap;
    switch ((flags >> 4) & 7) {
        case 0: cost_cap = 0.01f; break;
        case 1: cost_cap = std::numeric_limits<float>::max(); break;
        case 2: cost_cap = std::numeric_limits<float>::infinity(); break;
        case 3: cost_cap = std::numeric_limits<float>::quiet_NaN(); break;
        case 4: cost_cap = -std::numeric_limits<float>::infinity(); break;
        case 5: cost_cap = static_cast<float>(in.ConsumeIntegral<std::int8_t>()) / 8; break;
        default: cost_cap = fuzz::any_float(in, 1.0f / 64); break;
    }

    // Exact matrices hold multiples of 1/8 below 16 in size, whose sums float keeps exactly.
    Cost cost(n_rows);
    bool all_finite = true;
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::size_t len = (ragged && i > 0) ? in.ConsumeIntegralInRange<std::size_t>(0, n_cols + 2) : n_cols;
        cost[i].resize(len);
        for (float& c : cost[i]) {
            c = exact ? static_cast<float>(in.ConsumeIntegral<std::int8_t>()) / 8 : fuzz::any_float(in, 1.0f / 64);
            all_finite = all_finite && std::isfinite(c) && std::fabs(c) < 1e6f;
        }
    }
    const std::size_t width = n_rows ? cost[0].size() : 0;
    bool uniform = true;
    for (const auto& row : cost) uniform = uniform && row.size() == width;
    if (!uniform) {
        // Rows of unequal length are refused before anything is written...
        std::vector<int> rows(3, 7);
        std::vector<int> cols(5, 7);
        bool refused = false;
        try {
            execLapjv(cost, rows, cols, extend_cost, cost_cap, sum_costs);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        FUZZ_CHECK(refused && rows == std::vector<int>(3, 7) && cols == std::vector<int>(5, 7));
        // ...and the solver meets the mostly unusable rows such input made: the short rows
        // filled with NaN to the first row's width, the long ones cut to it.
        all_finite = true;
        for (auto& row : cost) {
            row.resize(width, std::numeric_limits<float>::quiet_NaN());
            for (const float c : row) all_finite = all_finite && std::isfinite(c) && std::fabs(c) < 1e6f;
        }
        uniform = true;
    }

    if ((flags & 128) && uniform && n_rows == width && n_rows > 0) {
        // The NaN that fills short rows makes even an exact matrix one without a known optimum.
        check_core(cost, all_finite, exact && all_finite);
        return 0;
    }
    // Alongside the checks below, which it leaves to run as before.
    if ((flags & 128) && uniform && n_rows > 0 && width > 0) {
        check_padded(cost, width, std::isfinite(cost_cap) ? cost_cap / 2 : 0.5f);
    }
    if (uniform && all_finite && n_rows > 0 && (extend_cost || n_rows == width)) {
        check_working_matrix(cost, width, extend_cost, cost_cap);
    }

    std::vector<int> row_assignment(3, 7);
    std::vector<int> col_assignment(5, 7);
    float total = 0.0f;
    try {
        total = execLapjv(cost, row_assignment, col_assignment, extend_cost, cost_cap, sum_costs);
    } catch (const std::runtime_error& e) {
        // The only error that such small matrices may give is the refused rectangle.
        FUZZ_CHECK(std::string(e.what()) == "The `extend_cost` variable should set True");
        FUZZ_CHECK(!extend_cost && n_rows != width);
        FUZZ_CHECK(row_assignment.size() == n_rows && col_assignment.size() == width);
        return 0;
    }
    FUZZ_CHECK(extend_cost || n_rows == width);
    FUZZ_CHECK(row_assignment.size() == n_rows);
    FUZZ_CHECK(col_assignment.size() == width);

    // The shortcuts and the SIMD targets must pick exactly what the frozen straightforward solver
    // picks, at every SIMD target.
    {
        std::vector<int> want_rows, want_cols;
        const float want_total =
            lapjv_reference::execLapjv(cost, want_rows, want_cols, extend_cost, cost_cap, sum_costs);
        FUZZ_CHECK(row_assignment == want_rows && col_assignment == want_cols);
        FUZZ_CHECK(fuzz::same_bits(total, want_total) || (std::isnan(total) && std::isnan(want_total)));
        for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            std::vector<int> other_rows, other_cols;
            const float other_total = execLapjv(cost, other_rows, other_cols, extend_cost, cost_cap, sum_costs);
            FUZZ_CHECK(other_rows == row_assignment && other_cols == col_assignment);
            FUZZ_CHECK(fuzz::same_bits(other_total, total) || (std::isnan(total) && std::isnan(other_total)));
        }
        hwy::SetSupportedTargetsForTest(0);
    }

    // Every pair is reported on both sides, only for cells the matrix really has.
    std::size_t pairs = 0;
    float real_sum = 0.0f;
    for (std::size_t i = 0; i < n_rows; ++i) {
        const int j = row_assignment[i];
        FUZZ_CHECK(j >= -1 && j < static_cast<int>(width));
        if (j < 0) continue;
        FUZZ_CHECK(static_cast<std::size_t>(j) < cost[i].size());
        FUZZ_CHECK(col_assignment[j] == static_cast<int>(i));
        real_sum += cost[i][j];
        ++pairs;
    }
    std::size_t col_pairs = 0;
    for (std::size_t j = 0; j < width; ++j) {
        const int i = col_assignment[j];
        FUZZ_CHECK(i >= -1 && i < static_cast<int>(n_rows));
        if (i >= 0) {
            FUZZ_CHECK(row_assignment[i] == static_cast<int>(j));
            ++col_pairs;
        }
    }
    FUZZ_CHECK(pairs == col_pairs);
    if (!sum_costs) FUZZ_CHECK(total == 0.0f);
    if (sum_costs && all_finite) FUZZ_CHECK(fuzz::same_bits(total, real_sum));

    const bool capped = cost_cap < std::numeric_limits<float>::max();
    const bool extended = extend_cost || capped;
    // Without the extension a finite square matrix is assigned in full.
    if (!extended && all_finite && uniform) FUZZ_CHECK(pairs == n_rows);

    if (exact && all_finite && uniform && n_rows <= kBruteForceSide && width <= kBruteForceSide && n_rows > 0) {
        float fill = std::numeric_limits<float>::quiet_NaN();
        if (extended) {
            float largest = -1.0f;
            for (const auto& row : cost)
                for (float c : row) largest = std::max(largest, c);
            fill = capped ? cost_cap / 2 : 1 + largest;
        }
        // Only fills on the same fine grid as the costs add up exactly in any order.
        if (std::isnan(fill) || (std::fabs(fill) <= 64 && std::floor(fill * 1024) == fill * 1024)) {
            const float achieved =
                real_sum + (std::isnan(fill) ? 0.0f : fill * static_cast<float>(n_rows + width - 2 * pairs));
            FUZZ_CHECK(achieved == best_total(cost, width, fill));
        }
    }
    return 0;
}
