#include "assignment.h"

#include <algorithm>
#include <limits>

namespace tavrin::eval::detail {

int MaxWeightMatcher::find_root(int node) {
    while (parent_[node] != node) {
        parent_[node] = parent_[parent_[node]];
        node = parent_[node];
    }
    return node;
}

// Pairs that share no row or column, directly or through other pairs, do not compete: each
// connected group is solved on its own. Most groups in a frame are one pair, and the solver's
// cubic cost falls on the few crowded ones only.
const std::vector<WeightedPair>& MaxWeightMatcher::match(std::vector<WeightedPair>& pairs, int rows, int cols) {
    matched_.clear();
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const WeightedPair& p) { return !(p.weight > 0); }),
                pairs.end());
    if (pairs.empty()) return matched_;
    // Nodes: rows first, then columns.
    parent_.resize(static_cast<std::size_t>(rows) + cols);
    for (const WeightedPair& p : pairs) {
        parent_[p.row] = p.row;
        parent_[rows + p.col] = rows + p.col;
    }
    for (const WeightedPair& p : pairs) {
        const int a = find_root(p.row), b = find_root(rows + p.col);
        if (a != b) parent_[a] = b;
    }
    for (const WeightedPair& p : pairs) parent_[p.row] = find_root(p.row);
    std::sort(pairs.begin(), pairs.end(), [this](const WeightedPair& a, const WeightedPair& b) {
        return parent_[a.row] != parent_[b.row] ? parent_[a.row] < parent_[b.row]
                                                : (a.row != b.row ? a.row < b.row : a.col < b.col);
    });
    std::size_t begin = 0;
    while (begin < pairs.size()) {
        std::size_t end = begin + 1;
        while (end < pairs.size() && parent_[pairs[end].row] == parent_[pairs[begin].row]) ++end;
        if (end - begin == 1) {
            matched_.push_back(pairs[begin]);
        } else {
            solve_component(pairs.data() + begin, pairs.data() + end, rows);
        }
        begin = end;
    }
    std::sort(matched_.begin(), matched_.end(),
              [](const WeightedPair& a, const WeightedPair& b) { return a.row < b.row; });
    return matched_;
}

void MaxWeightMatcher::solve_component(const WeightedPair* begin, const WeightedPair* end, int rows) {
    // Local indices of the group's rows and columns.
    local_.resize(parent_.size());
    nodes_rows_.clear();
    nodes_cols_.clear();
    for (const WeightedPair* p = begin; p != end; ++p) {
        if (nodes_rows_.empty() || nodes_rows_.back() != p->row) {  // pairs come sorted by row
            local_[p->row] = static_cast<int>(nodes_rows_.size());
            nodes_rows_.push_back(p->row);
        }
    }
    for (const WeightedPair* p = begin; p != end; ++p) local_[rows + p->col] = -1;
    for (const WeightedPair* p = begin; p != end; ++p) {
        if (local_[rows + p->col] < 0) {
            local_[rows + p->col] = static_cast<int>(nodes_cols_.size());
            nodes_cols_.push_back(p->col);
        }
    }
    // Minimum cost of the negated weights, the shorter side as rows; absent pairs cost 0 and
    // are dropped again below.
    const bool transposed = nodes_rows_.size() > nodes_cols_.size();
    const int n = static_cast<int>(transposed ? nodes_cols_.size() : nodes_rows_.size());
    const int m = static_cast<int>(transposed ? nodes_rows_.size() : nodes_cols_.size());
    cost_.assign(static_cast<std::size_t>(n) * m, 0.0);
    pair_at_.assign(static_cast<std::size_t>(n) * m, -1);
    for (const WeightedPair* p = begin; p != end; ++p) {
        const int r = local_[p->row], c = local_[rows + p->col];
        const std::size_t cell = transposed ? static_cast<std::size_t>(c) * m + r : static_cast<std::size_t>(r) * m + c;
        cost_[cell] = -p->weight;
        pair_at_[cell] = static_cast<int>(p - begin);
    }
    solve_min_cost(n, m);
    for (int i = 0; i < n; ++i) {
        const int j = col_of_row_[i];
        if (j < 0) continue;
        const int pair = pair_at_[static_cast<std::size_t>(i) * m + j];
        if (pair >= 0) matched_.push_back(begin[pair]);
    }
}

// Shortest augmenting paths with row and column potentials (the Hungarian method), one row at
// a time; column 0 is a virtual column from which each new row starts.
void MaxWeightMatcher::solve_min_cost(int n, int m) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    u_.assign(n + 1, 0.0);
    v_.assign(m + 1, 0.0);
    row_of_col_.assign(m + 1, 0);  // 1-based rows, 0 = free
    way_.assign(m + 1, 0);
    for (int i = 1; i <= n; ++i) {
        row_of_col_[0] = i;
        int col = 0;
        min_slack_.assign(m + 1, kInfinity);
        used_.assign(m + 1, 0);
        do {
            used_[col] = 1;
            const int row = row_of_col_[col];
            const double* row_cost = &cost_[static_cast<std::size_t>(row - 1) * m];
            double delta = kInfinity;
            int next = 0;
            for (int j = 1; j <= m; ++j) {
                if (used_[j]) continue;
                const double slack = row_cost[j - 1] - u_[row] - v_[j];
                if (slack < min_slack_[j]) {
                    min_slack_[j] = slack;
                    way_[j] = col;
                }
                if (min_slack_[j] < delta) {
                    delta = min_slack_[j];
                    next = j;
                }
            }
            for (int j = 0; j <= m; ++j) {
                if (used_[j]) {
                    u_[row_of_col_[j]] += delta;
                    v_[j] -= delta;
                } else {
                    min_slack_[j] -= delta;
                }
            }
            col = next;
        } while (row_of_col_[col] != 0);
        do {
            const int previous = way_[col];
            row_of_col_[col] = row_of_col_[previous];
            col = previous;
        } while (col != 0);
    }
    col_of_row_.assign(n, -1);
    for (int j = 1; j <= m; ++j) {
        if (row_of_col_[j] != 0) col_of_row_[row_of_col_[j] - 1] = j - 1;
    }
}

}  // namespace tavrin::eval::detail
