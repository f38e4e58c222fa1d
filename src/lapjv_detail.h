#ifndef TAVRIN_LAPJV_DETAIL_H
#define TAVRIN_LAPJV_DETAIL_H

// Library-internal entry to the assignment solver; not installed.

#include <cstddef>
#include <vector>

namespace lapjv_detail {

// execLapjv on a row-major n_rows x n_cols block; NaN marks a pair without a usable cost.
float exec_flat(const float* cost, std::size_t n_rows, std::size_t n_cols, std::vector<int>& row_assignment,
                std::vector<int>& col_assignment, bool extend_cost, float cost_cap, bool sum_costs);

}  // namespace lapjv_detail

#endif
