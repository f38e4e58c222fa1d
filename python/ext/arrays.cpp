#include "arrays.h"

#include <algorithm>

namespace py = pybind11;

namespace tavrin_python {

namespace {

std::string shape_text(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(a.shape(d));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// Anything numpy.asarray accepts; an ndarray goes through untouched.
py::array as_array(py::handle table) {
    if (py::isinstance<py::array>(table)) return py::reinterpret_borrow<py::array>(table);
    // Never destroyed: a static py::object would be released after the interpreter is gone.
    static const py::object* const asarray = new py::object(py::module_::import("numpy").attr("asarray"));
    return (*asarray)(table);
}

// Integers and floats only: numpy would otherwise turn strings, booleans and complex numbers
// into floats as well.
void require_numbers(const py::array& a, const std::string& what) {
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::value_error(what + " must hold integers or floats, not dtype " +
                              py::str(a.dtype()).cast<std::string>());
}

}  // namespace

Eigen::MatrixXf finite_matrix(py::handle table, const std::string& what, Eigen::Index columns,
                              const char* column_names) {
    const py::array any = as_array(table);
    require_numbers(any, what);
    if (any.ndim() == 1 && any.size() == 0) return Eigen::MatrixXf(0, columns);
    if (any.ndim() != 2)
        throw py::value_error(what + " must be a 2-D array, not of shape " + shape_text(any));
    if (any.shape(1) != columns)
        throw py::value_error(what + " must have " + std::to_string(columns) + " columns (" + column_names +
                              "), not shape " + shape_text(any));

    // A C-ordered float32 array is used in place; anything else is converted once.
    using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
    const Floats values = Floats::ensure(any);
    if (!values) throw py::value_error(what + " could not be converted to float32");
    using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::MatrixXf matrix = Eigen::Map<const RowMajor>(values.data(), values.shape(0), values.shape(1));

    for (Eigen::Index i = 0; i < matrix.rows(); ++i)
        if (!matrix.row(i).allFinite())
            throw py::value_error(what + " row " + std::to_string(i) + " holds NaN or an infinity");
    return matrix;
}

py::array_t<float> float32_array(const float* values, py::ssize_t rows, py::ssize_t columns) {
    py::array_t<float> out({rows, columns});
    std::copy(values, values + rows * columns, out.mutable_data());
    return out;
}

}  // namespace tavrin_python
