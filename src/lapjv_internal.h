#ifndef TAVRIN_LAPJV_INTERNAL_H
#define TAVRIN_LAPJV_INTERNAL_H

// Library-internal entry to the assignment solver; not installed.

#include <cstddef>
#include <vector>

namespace ocsort::internal {

// The tracker's matching passes take a pair only at a cost of at most this.
constexpr float kMatchCostCap = 0.01f;

// execLapjv on a row-major n_rows x n_cols block; NaN marks a pair without a usable cost.
float exec_flat(const float* cost, std::size_t n_rows, std::size_t n_cols, std::vector<int>& row_assignment,
                std::vector<int>& col_assignment, bool extend_cost, float cost_cap, bool sum_costs);

// The complete square assignment exec_flat solves for the same block, padding included.
void square_assignment(const float* cost, std::size_t n_rows, std::size_t n_cols, bool extend_cost, float cost_cap,
                       std::vector<int>& row_assignment, std::vector<int>& col_assignment);

// The core on an n x n matrix whose rows from first_dummy on are identical padding (their
// dummy columns, from n - first_dummy on, hold one value in every row, and so do each real
// row's); first_dummy == n runs it in full. Fills the complete square assignment, padding
// included, as lapjv_internal does; returns 0, or -1 when scratch memory is short.
int solve_square(unsigned int n, float* cost[], unsigned int first_dummy, int* row_assignment, int* col_assignment);

// Name of the Highway target (instruction set) the solver's scans run on now.
const char* simd_target();

}  // namespace ocsort::internal

#endif
