#include "arrays.h"

#include "text_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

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

namespace {

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The values checked where they are, before anything becomes a float: a float64 beyond a
// float would otherwise become an infinity, with a RuntimeWarning from NumPy on the way.
template <typename Scalar>
Eigen::MatrixXf checked_floats(const Scalar* values, Eigen::Index rows, Eigen::Index columns, const std::string& what,
                               std::initializer_list<Eigen::Index> bounded) {
    // Each column's largest magnitude, looked up once per call rather than per value.
    std::vector<double> largest(static_cast<std::size_t>(columns), double{std::numeric_limits<float>::max()});
    for (const Eigen::Index j : bounded)
        if (j < columns) largest[static_cast<std::size_t>(j)] = tavrin::text::kLargestValue;
    for (Eigen::Index i = 0; i < rows; ++i) {
        for (Eigen::Index j = 0; j < columns; ++j) {
            const double v = static_cast<double>(values[i * columns + j]);
            if (!std::isfinite(v))
                throw py::value_error(what + " row " + std::to_string(i) + " holds NaN or an infinity");
            if (std::fabs(v) > largest[static_cast<std::size_t>(j)])
                throw py::value_error(what + " row " + std::to_string(i) + " column " + std::to_string(j) + " " +
                                      tavrin::text::kOutOfRange);
        }
    }
    return Eigen::Map<const Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(values, rows, columns)
        .template cast<float>();
}

}  // namespace

Eigen::MatrixXf finite_matrix(py::handle table, const std::string& what, Eigen::Index columns,
                              const char* column_names, std::initializer_list<Eigen::Index> bounded) {
    const py::array any = as_array(table);
    require_numbers(any, what);
    if (any.ndim() == 1 && any.size() == 0) return Eigen::MatrixXf(0, columns);
    if (any.ndim() != 2)
        throw py::value_error(what + " must be a 2-D array, not of shape " + shape_text(any));
    if (any.shape(1) != columns)
        throw py::value_error(what + " must have " + std::to_string(columns) + " columns (" + column_names +
                              "), not shape " + shape_text(any));

    // Floats wider than float32 are checked as float64, which holds each of their values
    // (longdouble to within rounding); everything else fits a float32 (int64 to within
    // rounding, as NumPy converts it) and is checked as such, in place when C-ordered.
    if (any.dtype().kind() != 'f' || any.itemsize() <= 4) {
        using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
        const Floats values = Floats::ensure(any);
        if (!values) throw py::value_error(what + " could not be converted to float32");
        return checked_floats(values.data(), values.shape(0), values.shape(1), what, bounded);
    }
    using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
    const Doubles values = Doubles::ensure(any);
    if (!values) throw py::value_error(what + " could not be converted to float64");
    return checked_floats(values.data(), values.shape(0), values.shape(1), what, bounded);
}

void require_classes(const Eigen::MatrixXf& table, const std::string& what, Eigen::Index column) {
    for (Eigen::Index i = 0; i < table.rows(); ++i) {
        // The tracker truncates classes to int: anything from -2^31 up to below 2^31 fits.
        const float cls = table(i, column);
        if (cls >= -2147483648.0f && cls < 2147483648.0f) continue;
        char text[32];
        throw py::value_error(what + " row " + std::to_string(i) + ": class " +
                              std::string(text, std::to_chars(text, text + sizeof text, cls).ptr) +
                              " is out of range (a class must fit an int)");
    }
}

py::array_t<float> float32_array(const float* values, py::ssize_t rows, py::ssize_t columns) {
    py::array_t<float> out({rows, columns});
    std::copy(values, values + rows * columns, out.mutable_data());
    return out;
}

}  // namespace tavrin_python
