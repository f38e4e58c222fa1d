#ifndef TAVRIN_PYTHON_ARRAYS_H
#define TAVRIN_PYTHON_ARRAYS_H

#include <Eigen/Dense>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

namespace tavrin_python {

// A table of numbers from any array-like (any integer or float dtype, any memory layout,
// nested lists included) as a float matrix of the columns `column_names` lists; an empty 1-D
// array-like ([]) has no rows. Raises ValueError, naming the table as `what` and what it got
// (dtype, shape, row), for a non-numeric dtype, a shape that is not (N, columns), a row
// holding NaN or an infinity, or a value beyond a float, or beyond 1e18 in one of the
// `bounded` columns (box coordinates and scores, whose arithmetic in the tracker would
// overflow float), as the file readers refuse them.
Eigen::MatrixXf finite_matrix(pybind11::handle table, const std::string& what, Eigen::Index columns,
                              const char* column_names, std::initializer_list<Eigen::Index> bounded);

// Raises ValueError, naming the table as `what`, when a value of the class column does not
// fit an int (the tracker truncates classes to int).
void require_classes(const Eigen::MatrixXf& table, const std::string& what, Eigen::Index column);

// rows x columns float32 array filled from `values`, row after row.
pybind11::array_t<float> float32_array(const float* values, pybind11::ssize_t rows, pybind11::ssize_t columns);

}  // namespace tavrin_python

#endif
