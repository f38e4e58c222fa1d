#include "detections.h"

#include <pybind11/numpy.h>

#include <string>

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
py::array as_array(py::handle dets) {
    if (py::isinstance<py::array>(dets)) return py::reinterpret_borrow<py::array>(dets);
    // Never destroyed: a static py::object would be released after the interpreter is gone.
    static const py::object* const asarray = new py::object(py::module_::import("numpy").attr("asarray"));
    return (*asarray)(dets);
}

// Integers and floats only: numpy would otherwise turn strings, booleans and complex numbers
// into floats as well.
void require_numbers(const py::array& a) {
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::value_error("dets must hold integers or floats, not dtype " +
                              py::str(a.dtype()).cast<std::string>());
}

}  // namespace

Eigen::MatrixXf detection_matrix(py::handle dets) {
    const py::array any = as_array(dets);
    require_numbers(any);
    if (any.ndim() == 1 && any.size() == 0) return Eigen::MatrixXf(0, 6);
    if (any.ndim() != 2)
        throw py::value_error("dets must be a 2-D array of shape (N, 6), not of shape " + shape_text(any));

    // A C-ordered float32 array is used in place; anything else is converted once.
    using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
    const Floats values = Floats::ensure(any);
    if (!values) throw py::value_error("dets could not be converted to float32");
    using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::MatrixXf matrix = Eigen::Map<const RowMajor>(values.data(), values.shape(0), values.shape(1));

    for (Eigen::Index i = 0; i < matrix.rows(); ++i)
        if (!matrix.row(i).allFinite())
            throw py::value_error("dets row " + std::to_string(i) + " holds NaN or an infinity");
    return matrix;
}

}  // namespace tavrin_python
