#ifndef TAVRIN_LAPJV_H
#define TAVRIN_LAPJV_H

#include <tavrin/export.h>

#include <vector>

// Minimum-cost assignment of rows to columns of a dense, possibly rectangular cost
// matrix. With a cap, pairs costing more than cost_cap stay unassigned (-1). Returns
// the total cost of the assigned pairs when sum_costs is set, else 0. Throws
// std::runtime_error for a rectangular matrix without extend_cost, or when the solver
// cannot get its scratch memory; std::invalid_argument, before writing anything, when the
// rows differ in length.
TAVRIN_API float execLapjv(const std::vector<std::vector<float> >& cost, std::vector<int>& row_assignment,
                           std::vector<int>& col_assignment, bool extend_cost, float cost_cap, bool sum_costs);

// Dense Jonker-Volgenant core on a square n x n matrix; 0 on success, -1 without memory.
TAVRIN_API int lapjv_internal(unsigned int n, float* cost[], int* row_assignment, int* col_assignment);

// Column reduction and reduction transfer; returns the number of free rows.
TAVRIN_API int _ccrrt_dense(unsigned int n, float* cost[], int* free_rows, int* row_assignment, int* col_assignment,
                            float* v);

// Augmenting row reduction; returns the new number of free rows.
TAVRIN_API int _carr_dense(unsigned int n, float* cost[], unsigned int n_free_rows, int* free_rows, int* row_assignment,
                           int* col_assignment, float* v);

// Augments every remaining free row along a shortest path; 0, or -1 without memory.
TAVRIN_API int _ca_dense(unsigned int n, float* cost[], unsigned int n_free_rows, int* free_rows, int* row_assignment,
                         int* col_assignment, float* v);

// Shortest augmenting path from start_i; returns the free column it ends in.
TAVRIN_API int find_path_dense(unsigned int n, float* cost[], int start_i, int* col_assignment, float* v, int* pred);

// Gathers the columns of least distance from position lo on; returns the new high mark.
TAVRIN_API unsigned int _find_dense(unsigned int n, unsigned int lo, float* d, int* cols, int* col_assignment);

// Scans the columns at the current minimum distance; a free column reached at it, or -1.
TAVRIN_API int _scan_dense(unsigned int n, float* cost[], unsigned int* plo, unsigned int* phi, float* d, int* cols,
                           int* pred, int* col_assignment, float* v);

#endif
