// Dense Jonker-Volgenant assignment (LAPJV) in single precision, with the front end that
// extends a rectangular matrix by dummy rows and columns.
//
// The solver is compiled once per SIMD target through Highway and picked at run time; its
// vector scans are written once against Highway's ops, in lapjv_scans-inl.h. Every target
// performs the same single-precision operations on each element (no fused multiply-add: the
// library is built with -ffp-contract=off), so all of them return the same assignment to the
// bit.
//
// An extended matrix has many identical padding rows and identical dummy columns. The
// steps below know that and skip work whose outcome is fixed; each shortcut leaves every
// assignment, padding included, exactly as the plain algorithm makes it.

#include <tavrin/lapjv.h>
#include "lapjv_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lapjv.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "lapjv_scans-inl.h"

#ifndef TAVRIN_LAPJV_SHARED
#define TAVRIN_LAPJV_SHARED
namespace {

// Stands in for infinity inside the solver; costs at or above it are outside its range.
constexpr float kLarge = 1000000.0f;
constexpr float kLowest = -std::numeric_limits<float>::max();
constexpr const char* kInvalidResult = "The result of lapjv_internal() is invalid.";

// What the solver can order: finite and below kLarge.
inline bool orderable(float c) { return c < kLarge && c >= kLowest; }

// A cost the caller's matrix does not make usable; its pair is never reported as assigned.
inline bool unusable(float c) { return !(c < kLarge); }

// The square working matrix. Rows from first_dummy on are the padding of an extended matrix
// and hold identical costs; the columns from n - first_dummy on are its dummy columns.
// first_dummy == n means no padding: everything runs in full.
struct Square {
    unsigned int n;
    float* const* rows;
    unsigned int first_dummy;
    unsigned int n_real() const { return n - first_dummy; }
    bool padded() const { return first_dummy < n; }
};

// Scratch the solver reuses across its steps and paths, each array padded by kPad.
struct Workspace {
    std::vector<int> free_rows, x, y, cols, pred, open, tied, scan, done, joined;
    std::vector<float> v, dist, prices, col_dist;
    // Columns of least distance from a padding row, in the order the first gathering step
    // leaves them; valid while no price has changed since. Every padding row starts from the
    // same distances, so its first step gathers the same columns in the same order. Entries
    // from padding_free_end on are held, and a held column stays held through the augmentation.
    std::vector<int> padding_least;
    bool padding_least_valid = false;
    std::size_t padding_free_end = 0;

    // Only grows, so a workspace kept across calls allocates nothing once it is large enough.
    bool reserve(unsigned int n) {
        const std::size_t size = std::size_t{n} + kPad;
        try {
            for (auto* a : {&free_rows, &x, &y, &cols, &pred, &open, &tied, &scan, &done, &joined}) {
                if (a->size() < size) a->resize(size);
            }
            for (auto* a : {&v, &dist, &prices, &col_dist}) {
                if (a->size() < size) a->resize(size);
            }
            padding_least.reserve(n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

// A padding row's shortcut search hands the path over to the full search.
constexpr int kFullSearch = -2;

enum class Step { kSolve, kReduceColumns, kReduceRows, kAugment, kPath };

}  // namespace
#endif  // TAVRIN_LAPJV_SHARED

HWY_BEFORE_NAMESPACE();
namespace {
namespace HWY_NAMESPACE {

// ---------------------------------------------------------------------------------------
// Step 1: column reduction and reduction transfer (_ccrrt_dense).
//
// With padding, rows after the first padding row are left out of the column minima: a strict
// "less than" never fires on a row equal to one already seen. The dummy columns are alike in
// every row, so all of them end with the same minimum and row, found from real row 0 and the
// first padding row alone, and a row's least reduced cost over them is one difference.
int reduce_columns(const Square& m, Workspace& ws) {
    const unsigned int n = m.n;
    const unsigned int n_real = m.padded() ? m.n_real() : n;
    int* x = ws.x.data();
    int* y = ws.y.data();
    float* v = ws.v.data();
    int* free_rows = ws.free_rows.data();
    std::fill_n(x, n, -1);
    std::fill_n(v, n_real, kLarge);
    std::fill_n(y, n_real, 0);
    const unsigned int last_scanned = m.padded() ? m.first_dummy + 1 : n;
    column_minima(m.rows, last_scanned, n_real, v, y);
    // The free-row list doubles as the rows' "unique" marks: it is written at a position never
    // beyond the row being read, so no mark is lost before it is used.
    int* unique = free_rows;
    std::fill_n(unique, last_scanned, 1);
    if (m.padded()) {
        const float* first_padding = m.rows[m.first_dummy];
        const bool padding_lower = first_padding[n_real] < std::min(kLarge, m.rows[0][n_real]);
        const float least = std::min(kLarge, padding_lower ? first_padding[n_real] : m.rows[0][n_real]);
        const int at = padding_lower ? static_cast<int>(m.first_dummy) : 0;
        std::fill(v + n_real, v + n, least);
        // Taken from the last column down, the last dummy column gets that row and the others none.
        y[n - 1] = at;
        x[at] = static_cast<int>(n - 1);
        std::fill(y + n_real, y + n - 1, -1);
        if (n - n_real > 1) unique[at] = 0;
    }
    for (unsigned int j = n_real; j-- > 0;) {
        const int i = y[j];
        if (x[i] < 0) {
            x[i] = static_cast<int>(j);
        } else {
            unique[i] = 0;
            y[j] = -1;
        }
    }
    unsigned int n_free = 0;
    for (unsigned int i = 0; i < last_scanned; ++i) {
        if (x[i] < 0) {
            free_rows[n_free++] = static_cast<int>(i);
        } else if (unique[i]) {
            const unsigned int j = static_cast<unsigned int>(x[i]);
            const float* row = m.rows[i];
            // With padding: a row holding a real column meets every dummy column, one holding a
            // dummy column meets the others, if any.
            float start = kLarge;
            if (m.padded() && (j < n_real || n - n_real > 1)) start = std::min(start, row[n_real] - v[n_real]);
            v[j] -= least_reduced_cost_except(row, v, n_real, j, start);
        }
    }
    for (unsigned int i = last_scanned; i < n; ++i) free_rows[n_free++] = static_cast<int>(i);
    return static_cast<int>(n_free);
}

// ---------------------------------------------------------------------------------------
// Step 2: augmenting row reduction (_carr_dense). A padding row reuses the two least reduced
// costs found for the previous one as long as no price has changed since.
int reduce_rows(const Square& m, unsigned int n_free_rows, Workspace& ws) {
    const unsigned int n = m.n;
    int* free_rows = ws.free_rows.data();
    int* x = ws.x.data();
    int* y = ws.y.data();
    float* v = ws.v.data();
    unsigned int current = 0;
    unsigned int new_free = 0;
    unsigned int iterations = 0;
    bool remembered = false;
    TwoLeast kept{0, 0.0f, -1, kLarge};
    while (current < n_free_rows) {
        ++iterations;
        const int free_i = free_rows[current++];
        const bool dummy = static_cast<unsigned int>(free_i) >= m.first_dummy;
        if (dummy && remembered && kept.j2 >= 0 && y[kept.j1] >= 0 && iterations < current * n &&
            !(v[kept.j1] - (kept.u2 - kept.u1) < v[kept.j1])) {
            // The remembered minima lower no price, so this padding row takes the second column
            // and puts its holder back on the list. Nothing the step reads changes, so the
            // padding rows next on the list take the same step, each from the one before, while
            // the iteration budget lasts (it gains n - 1 with every step, so once passed it holds).
            int taker = free_i;
            const int i0 = y[kept.j2];
            if (i0 >= 0) free_rows[new_free++] = i0;
            x[taker] = kept.j2;
            if (iterations + 1 < (current + 1) * n) {
                while (current < n_free_rows && static_cast<unsigned int>(free_rows[current]) >= m.first_dummy) {
                    const int next = free_rows[current++];  // read before the list is written here
                    free_rows[new_free++] = taker;
                    taker = next;
                    ++iterations;
                    x[taker] = kept.j2;
                }
            }
            y[kept.j2] = taker;
            continue;
        }
        TwoLeast t = kept;
        if (!dummy || !remembered) {
            const float* row = m.rows[free_i];
            t = TwoLeast{0, row[0] - v[0], -1, kLarge};
            two_least(row, v, n, t);
            if (dummy) {
                remembered = true;
                kept = t;
            }
        }
        int j1 = t.j1;
        int i0 = y[j1];
        const float v1_new = v[j1] - (t.u2 - t.u1);
        const bool v1_lowers = v1_new < v[j1];
        if (iterations < current * n) {
            if (v1_lowers) {
                v[j1] = v1_new;
                remembered = false;
            } else if (i0 >= 0 && t.j2 >= 0) {
                j1 = t.j2;
                i0 = y[j1];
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

// ---------------------------------------------------------------------------------------
// Step 3: shortest augmenting paths (find_path_dense), a Dijkstra search over the columns.
// Positions below lo of the column order are finished, lo..hi-1 are at the least distance
// and still to be scanned. Distances and prices are kept in the order of `cols` so that the
// scans read them contiguously.
struct Search {
    Square m;
    int start_i;
    bool dummy_start;
    const int* y;
    int* pred;
    int* cols;
    float* dist;
    float* prices;
    const float* v;

    void swap_positions(unsigned int a, unsigned int b) const {
        std::swap(cols[a], cols[b]);
        std::swap(dist[a], dist[b]);
        std::swap(prices[a], prices[b]);
    }

    // The order, distances and prices a search from the start row begins with. The order's
    // padding holds valid columns for the scans' gathers.
    void start() const {
        const float* row = m.rows[start_i];
        for (unsigned int k = 0; k < m.n; ++k) {
            cols[k] = static_cast<int>(k);
            prices[k] = v[k];
            dist[k] = row[k] - v[k];
        }
        std::fill_n(cols + m.n, kPad, 0);
    }

    // Gathers the columns of least distance among positions lo..n-1 at lo..hi-1 (_find_dense);
    // returns hi and sets `least` to that distance. Most columns lie above the least distance
    // and take no step: the lanes pick out the ones that do, in position order. A step swaps only
    // its own position and hi, never beyond it, so the later lanes still hold what was loaded.
    unsigned int gather(unsigned int lo, float& least) const {
        unsigned int hi = lo + 1;
        float mind = dist[lo];
        each_vector(hi, m.n, [&](std::size_t k, MF in) {
            const VF block = hn::LoadU(df, dist + k);
            std::uint64_t at_most = lane_bits(hn::And(in, hn::Le(block, hn::Set(df, mind))));
            while (at_most != 0) {
                const unsigned int p = static_cast<unsigned int>(k) + lowest(at_most);
                at_most &= at_most - 1;
                if (dist[p] < mind) {
                    hi = lo;
                    mind = dist[p];
                    at_most &= lane_bits(hn::Le(block, hn::Set(df, mind)));
                }
                swap_positions(p, hi++);
            }
        });
        least = mind;
        return hi;
    }

    // Position k gets the shorter distance c through row i; a column reached at the least
    // distance joins the ones to scan, or ends the path when it is free.
    int shorten(unsigned int k, float c, int i, float mind, unsigned int& scan_hi) const {
        const int j = cols[k];
        dist[k] = c;
        pred[j] = i;
        if (c == mind) {
            if (y[j] < 0) return j;
            swap_positions(k, scan_hi++);
        }
        return -1;
    }

    // Scans the column at position p through the row holding it, relaxing positions from
    // scan_hi on (_scan_dense); returns a free column reached at the least distance, or -1.
    int scan(unsigned int p, unsigned int& scan_hi) const {
        const int j = cols[p];
        const float mind = dist[p];
        const int i = y[j];
        // The start row's distances are what a padding row offers from a column reached at
        // them: h is exactly zero and nothing can get shorter.
        if (dummy_start && static_cast<unsigned int>(i) >= m.first_dummy && pred[j] == start_i) return -1;
        const float* row = m.rows[i];
        const float h = row[j] - v[j] - mind;
        const std::size_t lanes = hn::Lanes(df);
        int found_free = -1;
        for (std::size_t k = scan_hi; k < m.n && found_free == -1; k += lanes) {
            const VF c = hn::Sub(hn::Sub(hn::GatherIndex(df, row, hn::LoadU(di, cols + k)), hn::LoadU(df, prices + k)),
                                 hn::Set(df, h));
            std::uint64_t shorter = lane_bits(hn::And(hn::FirstN(df, m.n - k), hn::Lt(c, hn::LoadU(df, dist + k))));
            if (shorter == 0) continue;
            HWY_ALIGN float found[kPad];
            hn::Store(c, df, found);
            for (; shorter != 0 && found_free == -1; shorter &= shorter - 1) {
                const unsigned int lane = lowest(shorter);
                found_free = shorten(static_cast<unsigned int>(k) + lane, found[lane], i, mind, scan_hi);
            }
        }
        return found_free;
    }

    // Scans positions scan_lo..scan_hi-1 (scan_hi grows as columns join) until a path ends.
    int scan_all(unsigned int& scan_lo, unsigned int& scan_hi) const {
        while (scan_lo != scan_hi) {
            const int j = scan(scan_lo++, scan_hi);
            if (j != -1) return j;
        }
        return -1;
    }

    // Runs the search on from marks lo == hi with n_ready finished positions. Returns the free
    // column the path ends in, or -1 when there is none; lo is left at the mark the final price
    // update measures from. With `cache`, the first gathering step is remembered.
    int run(unsigned int& lo, unsigned int& n_ready, Workspace* cache) const {
        unsigned int hi = lo;
        for (;;) {
            if (lo == hi) {
                // Every column scanned and none free: the assignment handed in was not a partial
                // matching. Stop instead of reading past the arrays.
                if (lo >= m.n) return -1;
                n_ready = lo;
                float mind;
                hi = gather(lo, mind);
                if (cache != nullptr && lo == 0) {
                    cache->padding_least.assign(cols, cols + hi);
                    cache->padding_least_valid = true;
                    cache->padding_free_end = hi;
                }
                for (unsigned int q = hi; q-- > lo;) {
                    if (y[cols[q]] < 0) return cols[q];  // the last free column gathered
                }
            }
            // The marks advance only when the scan ends without a path: the final price update
            // measures from the column at the low mark as it stood.
            unsigned int scan_lo = lo;
            unsigned int scan_hi = hi;
            const int j = scan_all(scan_lo, scan_hi);
            if (j != -1) return j;
            lo = scan_lo;
            hi = scan_hi;
        }
    }
};

// The shortest path from a padding row while the dummy columns are alike, kept by column
// instead of in the column order; kFullSearch, with prices and assignment unchanged, where the
// order would matter.
//
// A padding row costs the same at every dummy column, so all of them start at one distance
// delta. When delta is the least distance, the full search's first gathering step puts the
// dummy columns right after the real columns tied with them; scanning a dummy column changes
// nothing (its row is a padding row and its distance the start row's own), and no later step
// reaches back below that block. So the search runs on the real columns alone and the dummy
// columns take one common price update. The order of columns matters only among those at
// equal distance: which free one ends the path when several are reached at once, and which
// row scans first when several need a scan. This search goes on only while every step is
// unambiguous (at most one free column and at most one column whose scan does anything per
// step, at most one column brought to the least distance per scan), and then every distance,
// predecessor and price comes out as in the full search. The least distance of a step is taken
// from a minimum rather than from the column the positions put first; the two can differ only
// in the sign of a zero.
int padding_path_by_column(const Search& s, float* v, Workspace& ws) {
    const Square& m = s.m;
    const unsigned int n_real = m.n_real();
    const int start_i = s.start_i;
    const float* start_row = m.rows[start_i];
    const int* y = s.y;
    int* pred = s.pred;
    float* d = ws.col_dist.data();
    int* open = ws.open.data();
    int* tied = ws.tied.data();
    int* scan_list = ws.scan.data();
    int* done = ws.done.data();
    int* joined = ws.joined.data();
    const float v_dummy = v[n_real];
    const float delta = start_row[n_real] - v_dummy;

    // The first step reaches every real column from the start row. No dummy column is scanned,
    // so none lies on the path handed back and their predecessors are not read.
    bool nan = false;
    const float least = start_least(start_row, v, d, pred, start_i, n_real, nan);
    if (nan || !(delta <= least)) return kFullSearch;

    // The first step: the real columns tied with the dummy ones.
    int last_free = -1;
    unsigned int n_scan = 0;
    if (delta < least) {
        std::fill_n(open, n_real, -1);
        std::fill_n(tied, n_real, 0);
    } else {
        mark_tied(d, least, y, static_cast<int>(m.first_dummy), n_real, open, tied, last_free, scan_list, n_scan);
    }
    const auto remember_tied = [&](int final_j) {
        ws.padding_least.clear();
        for (unsigned int k = 0; k < n_real; ++k) {
            if (tied[k]) ws.padding_least.push_back(static_cast<int>(k));
        }
        ws.padding_least_valid = true;
        ws.padding_free_end = ws.padding_least.size();
        return final_j;
    };
    if (last_free >= 0) return remember_tied(last_free);

    // Finished columns after the first step; those from group_begin on belong to the current one.
    unsigned int n_done = 0;
    unsigned int group_begin = 0;
    bool first_step = true;
    float mind = delta;
    // A column held by a padding row and reached straight from the start row is scanned
    // without effect (as in Search::scan).
    const auto scan_changes = [&](int j) { return static_cast<unsigned int>(y[j]) < m.first_dummy || pred[j] != start_i; };
    const auto finish = [&](int final_j) {
        raise_tied(v, d, tied, n_real, mind);
        std::fill(v + n_real, v + m.n, v_dummy + (delta - mind));
        for (unsigned int t = 0; t < group_begin; ++t) v[done[t]] += d[done[t]] - mind;
        ws.padding_least_valid = false;
        return final_j;
    };
    for (;;) {
        for (unsigned int q = 0; q < n_scan; ++q) {
            const int j = scan_list[q];
            if (!scan_changes(j)) continue;
            const int i = y[j];
            const float* row = m.rows[i];
            const float reach = d[j];
            const float h = row[j] - v[j] - reach;
            const unsigned int n_joined = relax_open(row, v, d, open, pred, n_real, i, h, reach, joined);
            // With exactly one free column among those reached, the path ends there whatever
            // the order; with more, only the positions know which comes first.
            int free_j = -1;
            unsigned int n_free = 0;
            for (unsigned int t = 0; t < n_joined; ++t) {
                if (y[joined[t]] < 0) {
                    ++n_free;
                    free_j = joined[t];
                }
            }
            if (n_free > 1) return kFullSearch;
            if (free_j >= 0) return first_step ? remember_tied(free_j) : finish(free_j);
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
            if (n_changing > 1) return kFullSearch;
            if (changing >= 0) scan_list[n_scan++] = changing;
        }
        first_step = false;
        // The next gathering step: the open columns at the least distance.
        unsigned int n_met = 0;
        mind = least_open(d, open, n_real, joined, n_met);
        group_begin = n_done;
        n_scan = 0;
        int free_j = -1;
        unsigned int n_free = 0;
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
        // Every column finished and none free: the full search reports that.
        if (n_met == 0 || n_free > 1) return kFullSearch;
        if (n_free == 1) return finish(free_j);
        if (n_scan > 1) return kFullSearch;
    }
}

// Shortest augmenting path from start_i, with the shortcuts above for padding rows; fills
// ws.pred, raises the prices of the finished columns, returns the free column reached.
int shortest_path(const Square& m, int start_i, Workspace& ws) {
    const int* y = ws.y.data();
    float* v = ws.v.data();
    const bool dummy_start = static_cast<unsigned int>(start_i) >= m.first_dummy;
    if (dummy_start && ws.padding_least_valid) {
        // A free column among the remembered least ones ends the path at once, prices unchanged.
        for (std::size_t q = ws.padding_free_end; q-- > 0;) {
            const int j = ws.padding_least[q];
            if (y[j] < 0) {
                ws.padding_free_end = q;  // j is held from now on
                ws.pred[static_cast<std::size_t>(j)] = start_i;
                return j;
            }
        }
        ws.padding_free_end = 0;
    }
    const Search s{m, start_i, dummy_start, y, ws.pred.data(), ws.cols.data(), ws.dist.data(), ws.prices.data(), v};
    // While the dummy columns are alike (the usual state), most padding rows need no column
    // order; the others take the full search.
    if (dummy_start && dummies_alike(v, y, m.n_real(), m.n, m.first_dummy)) {
        const int j = padding_path_by_column(s, v, ws);
        if (j != kFullSearch) return j;
    }
    s.start();
    std::fill_n(s.pred, m.n, start_i);
    unsigned int lo = 0;
    unsigned int n_ready = 0;
    const int final_j = s.run(lo, n_ready, dummy_start ? &ws : nullptr);
    if (final_j < 0 || n_ready == 0) return final_j;
    const float mind = s.dist[lo];
    for (unsigned int k = 0; k < n_ready; ++k) v[s.cols[k]] += s.dist[k] - mind;
    ws.padding_least_valid = false;
    return final_j;
}

// Step 3 (_ca_dense): augments each free row along its shortest path; 0, or -1 when no path
// exists (the arrays handed in were not a partial matching).
int augment(const Square& m, unsigned int n_free_rows, Workspace& ws) {
    int* x = ws.x.data();
    int* y = ws.y.data();
    ws.padding_least_valid = false;
    for (unsigned int f = 0; f < n_free_rows; ++f) {
        const int free_i = ws.free_rows[f];
        int j = shortest_path(m, free_i, ws);
        if (j < 0) return -1;
        // A path visits each row at most once; a longer walk could loop forever.
        int i = -1;
        for (unsigned int steps = 0; i != free_i; ++steps) {
            if (steps == m.n) return -1;
            i = ws.pred[static_cast<std::size_t>(j)];
            y[j] = i;
            std::swap(j, x[i]);
        }
    }
    return 0;
}

// The whole solver (lapjv_internal): column reduction and reduction transfer, at most two
// passes of augmenting row reduction, then augmentation of the rows still free.
int solve(const Square& m, Workspace& ws) {
    int free = reduce_columns(m, ws);
    for (int pass = 0; free > 0 && pass < 2; ++pass) free = reduce_rows(m, static_cast<unsigned int>(free), ws);
    if (free > 0) free = augment(m, static_cast<unsigned int>(free), ws);
    return free;
}

// One entry for every step the library exports, so that one dispatch table serves them all.
int run_step(const Square& m, Workspace& ws, Step step, unsigned int arg) {
    switch (step) {
        case Step::kReduceColumns: return reduce_columns(m, ws);
        case Step::kReduceRows: return reduce_rows(m, arg, ws);
        case Step::kAugment: return augment(m, arg, ws);
        case Step::kPath: return shortest_path(m, static_cast<int>(arg), ws);
        case Step::kSolve: break;
    }
    return solve(m, ws);
}

const char* target_name() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace {

HWY_EXPORT(run_step);
HWY_EXPORT(row_range);
HWY_EXPORT(target_name);

// A step of the core on a caller's square matrix and arrays (each may be null): they are
// copied to padded storage, where the scans may read whole vectors, and the results back.
int on_copies(Step step, unsigned int arg, unsigned int n, float* const* cost, unsigned int first_dummy,
              int* free_rows, int* x, int* y, float* v, int* pred = nullptr) {
    const std::size_t stride = std::size_t{n} + kPad;
    std::vector<float> cells;
    std::vector<float*> rows;
    Workspace ws;
    try {
        cells.assign(stride * n, 0.0f);
        rows.resize(n);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!ws.reserve(n)) return -1;
    for (std::size_t i = 0; i < n; ++i) {
        rows[i] = cells.data() + i * stride;
        std::copy(cost[i], cost[i] + n, rows[i]);
    }
    const auto copy_in = [n](const auto* from, auto& to) { if (from) std::copy(from, from + n, to.begin()); };
    const auto copy_out = [n](const auto& from, auto* to) { if (to) std::copy(from.begin(), from.begin() + n, to); };
    copy_in(free_rows, ws.free_rows);
    copy_in(x, ws.x);
    copy_in(y, ws.y);
    copy_in(v, ws.v);
    const Square m{n, rows.data(), first_dummy == 0 ? n : first_dummy};
    const int ret = HWY_DYNAMIC_DISPATCH(run_step)(m, ws, step, arg);
    copy_out(ws.free_rows, free_rows);
    copy_out(ws.x, x);
    copy_out(ws.y, y);
    copy_out(ws.v, v);
    copy_out(ws.pred, pred);
    return ret;
}

// The front end's working matrix and workspace, kept per thread between calls so that the
// tracker's many small solves allocate nothing. Every call writes all it reads.
struct FlatScratch {
    std::vector<float> cells;
    std::vector<float*> rows;
    Workspace ws;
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

// Builds the working matrix of an n_rows x n_cols block in fs and solves it, leaving the
// complete square assignment in fs.ws.x and fs.ws.y; returns its side. all_usable tells
// whether every cost of the block was usable.
unsigned int solve_flat(const float* cost, std::size_t n_rows, std::size_t n_cols, bool extend_cost, float cost_cap,
                        FlatScratch& fs, bool& all_usable) {
    const bool capped = cost_cap < std::numeric_limits<float>::max();
    const bool extended = extend_cost || capped;
    const std::size_t n_wide = extended ? n_rows + n_cols : n_rows;
    // The core indexes with int; anything larger could not be allocated anyway.
    if (n_wide > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::runtime_error(kInvalidResult);
    const unsigned int n = static_cast<unsigned int>(n_wide);

    // One block keeps the rows close in the cache. The padding rows are all alike and the
    // solver only reads them, so they share one row.
    const std::size_t n_stored = n_wide > n_rows ? n_rows + 1 : n_rows;
    const std::size_t stride = n_wide + kPad;
    try {
        if (fs.cells.size() < n_stored * stride) fs.cells.resize(n_stored * stride);
        if (fs.rows.size() < n_wide) fs.rows.resize(n_wide);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(kInvalidResult);
    }
    if (!fs.ws.reserve(n)) throw std::runtime_error(kInvalidResult);
    float** const rows = fs.rows.data();
    for (std::size_t i = 0; i < n_stored; ++i) rows[i] = fs.cells.data() + i * stride;
    for (std::size_t i = n_stored; i < n_wide; ++i) rows[i] = rows[n_stored - 1];
    for (std::size_t i = 0; i < n_rows; ++i) std::copy(cost + i * n_cols, cost + (i + 1) * n_cols, rows[i]);

    // Costs the solver cannot order (NaN, +-inf, kLarge and up) would stall its price updates,
    // so they are replaced just outside the range of the usable costs: above the largest (and
    // the cap, so a dummy always beats them), or below the smallest for -inf.
    float kept_min = std::numeric_limits<float>::max();
    float kept_max = kLowest;
    bool any_unorderable = !HWY_DYNAMIC_DISPATCH(row_range)(rows, n_rows, n_cols, kept_min, kept_max) ||
                           (n_rows * n_cols > 0 && (!orderable(kept_min) || !orderable(kept_max)));
    if (any_unorderable) {
        kept_min = std::numeric_limits<float>::max();
        kept_max = kLowest;
        for (std::size_t k = 0; k < n_rows * n_cols; ++k) {
            if (orderable(cost[k])) {
                kept_max = std::max(kept_max, cost[k]);
                kept_min = std::min(kept_min, cost[k]);
            }
        }
    }
    float largest = kept_max > -1.0f ? kept_max : -1.0f;
    if (any_unorderable) {
        float above = kept_max > 0.0f ? kept_max : 0.0f;
        if (capped && cost_cap > above) above = cost_cap;
        const float high = above + 1 < kLarge ? above + 1 : kLarge;
        const float low = (kept_min < 0.0f ? kept_min : 0.0f) - 1;
        for (std::size_t i = 0; i < n_rows; ++i) {
            for (std::size_t j = 0; j < n_cols; ++j) {
                float& c = rows[i][j];
                if (unusable(c)) {
                    c = high;
                    largest = high;
                } else if (!orderable(c)) {
                    c = low;
                }
            }
        }
    }
    if (extended) {
        float fill = capped ? cost_cap / 2 : 1 + largest;
        // Only a cap of -inf gets here; keep the dummy cells finite like the real ones.
        if (fill < kLowest) fill = -kLarge;
        for (std::size_t i = 0; i < n_rows; ++i) std::fill(rows[i] + n_cols, rows[i] + n_wide, fill);
        if (n_wide > n_rows) {
            std::fill(rows[n_rows], rows[n_rows] + n_cols, fill);
            std::fill(rows[n_rows] + n_cols, rows[n_rows] + n_wide, 0.0f);
        }
    }
    // Without a real row there is no dummy column for the shortcuts to stand on.
    const unsigned int first_dummy = extended && n_rows > 0 ? static_cast<unsigned int>(n_rows) : n;
    if (HWY_DYNAMIC_DISPATCH(run_step)(Square{n, rows, first_dummy}, fs.ws, Step::kSolve, 0) != 0) throw std::runtime_error(kInvalidResult);
    all_usable = !any_unorderable;
    return n;
}

}  // namespace

int _ccrrt_dense(unsigned int n, float* cost[], int* free_rows, int* row_assignment, int* col_assignment, float* v) {
    return on_copies(Step::kReduceColumns, 0, n, cost, n, free_rows, row_assignment, col_assignment, v);
}

int _carr_dense(unsigned int n, float* cost[], unsigned int n_free_rows, int* free_rows, int* row_assignment,
                int* col_assignment, float* v) {
    return on_copies(Step::kReduceRows, n_free_rows, n, cost, n, free_rows, row_assignment, col_assignment, v);
}

int _ca_dense(unsigned int n, float* cost[], unsigned int n_free_rows, int* free_rows, int* row_assignment,
              int* col_assignment, float* v) {
    return on_copies(Step::kAugment, n_free_rows, n, cost, n, free_rows, row_assignment, col_assignment, v);
}

int find_path_dense(unsigned int n, float* cost[], int start_i, int* col_assignment, float* v, int* pred) {
    return on_copies(Step::kPath, static_cast<unsigned int>(start_i), n, cost, n, nullptr, nullptr, col_assignment, v,
                     pred);
}

// The plain steps of the search, on distances indexed by column; the solver itself keeps
// them in column order instead (Search above).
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

int _scan_dense(unsigned int n, float* cost[], unsigned int* plo, unsigned int* phi, float* d, int* cols, int* pred,
                int* col_assignment, float* v) {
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

int lapjv_internal(unsigned int n, float* cost[], int* row_assignment, int* col_assignment) {
    return ocsort::internal::solve_square(n, cost, n, row_assignment, col_assignment);
}

namespace ocsort::internal {

int solve_square(unsigned int n, float* cost[], unsigned int first_dummy, int* row_assignment, int* col_assignment) {
    return on_copies(Step::kSolve, 0, n, cost, first_dummy, nullptr, row_assignment, col_assignment, nullptr);
}

const char* simd_target() { return HWY_DYNAMIC_DISPATCH(target_name)(); }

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
    row_assignment.assign(fs.ws.x.begin(), fs.ws.x.begin() + n);
    col_assignment.assign(fs.ws.y.begin(), fs.ws.y.begin() + n);
}

float exec_flat(const float* cost, std::size_t n_rows, std::size_t n_cols, std::vector<int>& row_assignment,
                std::vector<int>& col_assignment, bool extend_cost, float cost_cap, bool sum_costs) {
    row_assignment.resize(n_rows);
    col_assignment.resize(n_cols);
    if (n_rows == 0) return 0.0f;
    if (n_rows != n_cols && !extend_cost) throw std::runtime_error("The `extend_cost` variable should set True");
    FlatScratch& fs = flat_scratch();
    const ScratchRelease release{fs};
    bool all_usable = false;
    solve_flat(cost, n_rows, n_cols, extend_cost, cost_cap, fs, all_usable);
    const int* const x = fs.ws.x.data();
    const int* const y = fs.ws.y.data();
    // A pair without a usable cost is reported as no pair on both sides, which keeps the two
    // vectors inverse.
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

}  // namespace ocsort::internal

float execLapjv(const std::vector<std::vector<float> >& cost, std::vector<int>& row_assignment,
                std::vector<int>& col_assignment, bool extend_cost, float cost_cap, bool sum_costs) {
    const std::size_t n_rows = cost.size();
    const std::size_t n_cols = n_rows ? cost[0].size() : 0;
    for (std::size_t i = 1; i < n_rows; ++i)
        if (cost[i].size() != n_cols)
            throw std::invalid_argument("execLapjv: cost row " + std::to_string(i) + " has " +
                                        std::to_string(cost[i].size()) + " entries, row 0 has " +
                                        std::to_string(n_cols));
    std::vector<float> flat;
    try {
        flat.assign(n_rows * n_cols, std::numeric_limits<float>::quiet_NaN());
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(kInvalidResult);
    }
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::size_t have = std::min(cost[i].size(), n_cols);
        std::copy(cost[i].begin(), cost[i].begin() + static_cast<std::ptrdiff_t>(have),
                  flat.begin() + static_cast<std::ptrdiff_t>(i * n_cols));
    }
    return ocsort::internal::exec_flat(flat.data(), n_rows, n_cols, row_assignment, col_assignment, extend_cost,
                                       cost_cap, sum_costs);
}
#endif  // HWY_ONCE
