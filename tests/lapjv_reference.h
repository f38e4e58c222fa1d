// Frozen copy of the straightforward assignment solver, kept as the oracle the optimised one
// must agree with exactly. Do not speed this one up.
#ifndef TAVRIN_TESTS_LAPJV_REFERENCE_H
#define TAVRIN_TESTS_LAPJV_REFERENCE_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>


namespace lapjv_reference {

namespace detail {

// Stands in for infinity inside the solver; costs at or above it are outside its range.
constexpr float kLarge = 1000000.0f;
constexpr float kLowest = -std::numeric_limits<float>::max();

constexpr const char* kInvalidResult = "The result of lapjv_internal() is invalid.";

// What the solver can order: finite and below kLarge.
inline bool orderable(float c) { return c < kLarge && c >= kLowest; }

// A pair the caller's matrix does not give a usable cost for; never reported as assigned.
inline bool unusable(const std::vector<float>& row, std::size_t j) { return j >= row.size() || !(row[j] < kLarge); }

// Scratch array of n elements, or null when memory is short.
template <typename T>
std::unique_ptr<T[]> scratch(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// Lowers each column minimum v[j] to row[j] where that is strictly smaller (NaN never is),
// recording the row for the column.
inline void lower_column_minima(const float* row, float* v, int* at, unsigned int n, int row_index) {
    for (unsigned int j = 0; j < n; ++j) {
        if (row[j] < v[j]) {
            v[j] = row[j];
            at[j] = row_index;
        }
    }
}

// Least of row[k] - v[k] over k in [begin, end), and `start` when none is smaller; a NaN
// difference never wins. The order in which the differences meet only decides the sign of
// a zero result, which no later comparison can tell apart.
inline float least_reduced_cost(const float* row, const float* v, unsigned int begin, unsigned int end,
                                float start) {
    float m = start;
    for (unsigned int k = begin; k < end; ++k) {
        const float c = row[k] - v[k];
        m = c < m ? c : m;
    }
    return m;
}

// First k in [begin, end) with row[k] - v[k] < bound, or end.
inline unsigned int next_below(const float* row, const float* v, unsigned int begin, unsigned int end, float bound) {
    for (unsigned int k = begin; k < end; ++k) {
        if (row[k] - v[k] < bound) return k;
    }
    return end;
}

}  // namespace detail

using namespace detail;

inline int _ccrrt_dense(unsigned int n, float* cost[], int* free_rows, int* row_assignment, int* col_assignment,
                 float* v) {
    int* x = row_assignment;
    int* y = col_assignment;
    for (unsigned int k = 0; k < n; ++k) {
        x[k] = -1;
        v[k] = kLarge;
        y[k] = 0;
    }
    for (unsigned int i = 0; i < n; ++i) lower_column_minima(cost[i], v, y, n, static_cast<int>(i));
    // The free-row list doubles as the rows' "unique" marks: the list below is written at
    // a position never beyond the row being read, so no mark is lost before it is used.
    int* unique = free_rows;
    for (unsigned int i = 0; i < n; ++i) unique[i] = 1;
    for (unsigned int jj = n; jj-- > 0;) {
        const int i = y[jj];
        if (x[i] < 0) {
            x[i] = static_cast<int>(jj);
        } else {
            unique[i] = 0;
            y[jj] = -1;
        }
    }
    unsigned int n_free = 0;
    for (unsigned int i = 0; i < n; ++i) {
        if (x[i] < 0) {
            free_rows[n_free++] = static_cast<int>(i);
        } else if (unique[i]) {
            const unsigned int j = static_cast<unsigned int>(x[i]);
            const float m = least_reduced_cost(cost[i], v, j + 1, n, least_reduced_cost(cost[i], v, 0, j, kLarge));
            v[j] -= m;
        }
    }
    return static_cast<int>(n_free);
}

inline int _carr_dense(unsigned int n, float* cost[], unsigned int n_free_rows, int* free_rows, int* row_assignment,
                int* col_assignment, float* v) {
    int* x = row_assignment;
    int* y = col_assignment;
    unsigned int current = 0;
    unsigned int new_free = 0;
    unsigned int iterations = 0;
    while (current < n_free_rows) {
        ++iterations;
        const int free_i = free_rows[current++];
        const float* row = cost[free_i];
        int j1 = 0;
        float u1 = row[0] - v[0];
        int j2 = -1;
        float u2 = kLarge;
        // Only columns below the second-best value change anything.
        for (unsigned int j = next_below(row, v, 1, n, u2); j < n; j = next_below(row, v, j + 1, n, u2)) {
            const float c = row[j] - v[j];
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
        int i0 = y[j1];
        const float v1_new = v[j1] - (u2 - u1);
        const bool v1_lowers = v1_new < v[j1];
        if (iterations < current * n) {
            if (v1_lowers) {
                v[j1] = v1_new;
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

inline unsigned int _find_dense(unsigned int n, unsigned int lo, float* d, int* cols, int* /*col_assignment*/) {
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

inline int _scan_dense(unsigned int n, float* cost[], unsigned int* plo, unsigned int* phi, float* d, int* cols,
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

inline int find_path_dense(unsigned int n, float* cost[], int start_i, int* col_assignment, float* v, int* pred) {
    const std::unique_ptr<int[]> cols = scratch<int>(n);
    const std::unique_ptr<float[]> d = scratch<float>(n);
    if (!cols || !d) return -1;
    const float* start_row = cost[start_i];
    for (unsigned int k = 0; k < n; ++k) {
        cols[k] = static_cast<int>(k);
        pred[k] = start_i;
        d[k] = start_row[k] - v[k];
    }
    unsigned int lo = 0;
    unsigned int hi = 0;
    unsigned int n_ready = 0;
    int final_j = -1;
    while (final_j == -1) {
        if (lo == hi) {
            // Every column scanned and none free: the assignment handed in was not a
            // partial matching. Stop instead of reading past the arrays.
            if (lo >= n) return -1;
            n_ready = lo;
            hi = _find_dense(n, lo, d.get(), cols.get(), col_assignment);
            for (unsigned int k = lo; k < hi; ++k) {
                const int j = cols[k];
                if (col_assignment[j] < 0) final_j = j;
            }
        }
        if (final_j == -1) {
            final_j = _scan_dense(n, cost, &lo, &hi, d.get(), cols.get(), pred, col_assignment, v);
        }
    }
    const float mind = d[cols[lo]];
    for (unsigned int k = 0; k < n_ready; ++k) {
        const int j = cols[k];
        v[j] += d[j] - mind;
    }
    return final_j;
}

inline int _ca_dense(unsigned int n, float* cost[], unsigned int n_free_rows, int* free_rows, int* row_assignment,
              int* col_assignment, float* v) {
    const std::unique_ptr<int[]> pred = scratch<int>(n);
    if (!pred) return -1;
    for (unsigned int f = 0; f < n_free_rows; ++f) {
        const int free_i = free_rows[f];
        int j = find_path_dense(n, cost, free_i, col_assignment, v, pred.get());
        if (j < 0) return -1;
        // A path visits each row at most once; a longer walk means the arrays were not a
        // consistent matching, and going on could loop forever.
        int i = -1;
        for (unsigned int steps = 0; i != free_i; ++steps) {
            if (steps == n) return -1;
            i = pred[j];
            col_assignment[j] = i;
            std::swap(j, row_assignment[i]);
        }
    }
    return 0;
}

inline int lapjv_internal(unsigned int n, float* cost[], int* row_assignment, int* col_assignment) {
    const std::unique_ptr<int[]> free_rows = scratch<int>(n);
    const std::unique_ptr<float[]> v = scratch<float>(n);
    if (!free_rows || !v) return -1;
    int ret = _ccrrt_dense(n, cost, free_rows.get(), row_assignment, col_assignment, v.get());
    for (int pass = 0; ret > 0 && pass < 2; ++pass) {
        ret = _carr_dense(n, cost, static_cast<unsigned int>(ret), free_rows.get(), row_assignment, col_assignment,
                          v.get());
    }
    if (ret > 0) {
        ret = _ca_dense(n, cost, static_cast<unsigned int>(ret), free_rows.get(), row_assignment, col_assignment,
                        v.get());
    }
    return ret;
}

inline float execLapjv(const std::vector<std::vector<float> >& cost, std::vector<int>& row_assignment,
                std::vector<int>& col_assignment, bool extend_cost, float cost_cap, bool sum_costs) {
    const std::size_t n_rows = cost.size();
    const std::size_t n_cols = n_rows ? cost[0].size() : 0;
    row_assignment.resize(n_rows);
    col_assignment.resize(n_cols);
    if (n_rows == 0) return 0.0f;
    if (n_rows != n_cols && !extend_cost) {
        throw std::runtime_error("The `extend_cost` variable should set True");
    }
    const bool capped = cost_cap < std::numeric_limits<float>::max();
    const bool extended = extend_cost || capped;
    const std::size_t n_wide = extended ? n_rows + n_cols : n_rows;
    // The core indexes with int; anything larger could not be allocated anyway.
    if (n_wide > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::runtime_error(kInvalidResult);
    const unsigned int n = static_cast<unsigned int>(n_wide);

    // One contiguous block for the working matrix keeps its rows close in the cache.
    const std::unique_ptr<float[]> cells = scratch<float>(n_wide * n_wide);
    const std::unique_ptr<float*[]> rows = scratch<float*>(n_wide);
    const std::unique_ptr<int[]> x = scratch<int>(n_wide);
    const std::unique_ptr<int[]> y = scratch<int>(n_wide);
    if (!cells || !rows || !x || !y) throw std::runtime_error(kInvalidResult);
    for (std::size_t i = 0; i < n_wide; ++i) rows[i] = cells.get() + i * n_wide;

    // Real cells. Costs the solver cannot order (NaN, +-inf, kLarge and up, entries missing
    // from a short row) would stall its price updates on huge or NaN reduced costs, so they
    // are replaced just outside the range of the usable costs: above the largest (and above
    // the cap, so a dummy always beats them), or below the smallest for -inf.
    float kept_max = kLowest;
    float kept_min = std::numeric_limits<float>::max();
    bool any_unorderable = false;
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::vector<float>& src = cost[i];
        const std::size_t have = src.size() < n_cols ? src.size() : n_cols;
        float* dst = rows[i];
        for (std::size_t j = 0; j < have; ++j) {
            const float c = src[j];
            dst[j] = c;
            if (orderable(c)) {
                if (c > kept_max) kept_max = c;
                if (c < kept_min) kept_min = c;
            } else {
                any_unorderable = true;
            }
        }
        if (have < n_cols) any_unorderable = true;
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
                if (unusable(cost[i], j)) {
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
        for (std::size_t i = 0; i < n_rows; ++i) std::fill(rows[i] + n_cols, rows[i] + n_wide, fill);
        for (std::size_t i = n_rows; i < n_wide; ++i) {
            std::fill(rows[i], rows[i] + n_cols, fill);
            std::fill(rows[i] + n_cols, rows[i] + n_wide, 0.0f);
        }
    }

    if (lapjv_internal(n, rows.get(), x.get(), y.get()) != 0) throw std::runtime_error(kInvalidResult);

    // A pair without a usable cost is reported as no pair on both sides, which keeps the
    // two vectors inverse.
    for (std::size_t i = 0; i < n_rows; ++i) {
        const int j = x[i];
        row_assignment[i] = (static_cast<std::size_t>(j) < n_cols && !unusable(cost[i], j)) ? j : -1;
    }
    for (std::size_t j = 0; j < n_cols; ++j) {
        const int i = y[j];
        col_assignment[j] = (static_cast<std::size_t>(i) < n_rows && !unusable(cost[i], j)) ? i : -1;
    }
    if (!sum_costs) return 0.0f;
    float total = 0.0f;
    for (std::size_t i = 0; i < n_rows; ++i) {
        if (row_assignment[i] >= 0) total += cost[i][row_assignment[i]];
    }
    return total;
}

}  // namespace lapjv_reference

#endif
