#ifndef TAVRIN_EVAL_ASSIGNMENT_H
#define TAVRIN_EVAL_ASSIGNMENT_H

#include <vector>

namespace tavrin::eval::detail {

// A pair that may be matched, with what matching it gains; `tag` is the caller's own (say,
// where the pair came from) and comes back with the pair when it is matched.
struct WeightedPair {
    int row;
    int col;
    double weight;
    int tag = 0;
};

// One-to-one matching of rows to columns that maximises the total weight, among the pairs of
// positive weight (no other pair is ever matched). Exact in double precision. Reuse one
// matcher to keep its scratch between calls.
class MaxWeightMatcher {
public:
    // `pairs`: each row-column pair at most once, rows < `rows`, columns < `cols`; their order
    // is changed. Returns the matched pairs by row.
    const std::vector<WeightedPair>& match(std::vector<WeightedPair>& pairs, int rows, int cols);

private:
    int find_root(int node);
    void solve_component(const WeightedPair* begin, const WeightedPair* end, int rows);
    void solve_min_cost(int n, int m);  // on cost_, n <= m, into col_of_row_

    std::vector<int> parent_, local_, nodes_rows_, nodes_cols_, pair_at_, col_of_row_, row_of_col_, way_;
    std::vector<double> cost_, u_, v_, min_slack_;
    std::vector<char> used_;
    std::vector<WeightedPair> matched_;
};

}  // namespace tavrin::eval::detail

#endif
