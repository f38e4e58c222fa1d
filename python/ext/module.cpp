// The extension module tavrin._tavrin: the tracker on NumPy arrays and the MOT files. The
// package's __init__ re-exports it under the public names.

#include "arrays.h"
#include "config.h"
#include "sequences.h"
#include "tracker.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace py = pybind11;
using tavrin_python::Settings;
using tavrin_python::TrackedFrame;
using tavrin_python::Tracker;

namespace {

py::object update(Tracker& tracker, py::handle dets, bool return_ids) {
    Eigen::MatrixXf matrix = tavrin_python::finite_matrix(dets, "dets", 6, {0, 1, 2, 3, 4});
    tavrin_python::require_classes(matrix, "dets", 5);
    TrackedFrame frame;
    {
        py::gil_scoped_release nogil;
        frame = tracker.update(std::move(matrix));
    }
    const auto m = static_cast<py::ssize_t>(frame.ids.size());
    py::array_t<float> rows = tavrin_python::float32_array(frame.rows.data(), m, 7);
    if (!return_ids) return std::move(rows);
    py::array_t<std::int64_t> ids(m);
    std::copy(frame.ids.begin(), frame.ids.end(), ids.mutable_data());
    return py::make_tuple(std::move(rows), std::move(ids));
}

std::string tracker_doc() {
    return R"doc(Multi-object tracker: one update per video frame.

Tracker(**params): every parameter is a keyword argument with the default of `tavrin track`
and the key of its config files. Every class is tracked on its own. Each tracker numbers
its tracks from 1 on its own, so trackers are independent and may run in different threads
at the same time (update releases the GIL while it tracks).

Parameters:
)doc" + tavrin_python::settings_doc(Settings::Tracker) +
           R"doc(
Raises:
    TypeError: an unknown parameter or a value of the wrong type.
    ValueError: a float that is NaN or infinite, or a value out of its range (as tavrin track
        refuses it: max_age below 1, iou_threshold outside 0..1, ...).
)doc";
}

constexpr const char* kUpdateDoc = R"doc(Tracks one frame.

Args:
    dets: the frame's detections, an (N, 6) array-like of x1, y1, x2, y2, score, class
        (any integer or float dtype, any memory layout, or nested lists; N may be 0, and []
        is a frame without detections too). The class is truncated toward zero.
    return_ids: also return the ids as an int64 array.

Returns:
    An (M, 7) float32 array of the tracks reported for this frame: x1, y1, x2, y2, id,
    confidence, class. With return_ids=True, the tuple (rows, ids), ids an (M,) int64 array
    holding the same ids exactly (a float32 holds integers exactly only up to 2**24).

Raises:
    ValueError: dets is not a 2-D array of six columns, does not hold numbers, a row holds
        NaN or an infinity, a coordinate or score beyond 1e18 in magnitude (where the box
        arithmetic overflows float), or a class beyond a 32-bit integer. The tracker is then
        left as it was. A box without a positive width and height is skipped by the tracker.
)doc";

}  // namespace

PYBIND11_MODULE(_tavrin, m) {
    m.doc() = "Tavrin's multi-object tracker (the compiled part of the tavrin package).";
    m.attr("__version__") = TAVRIN_VERSION;

    py::class_<Tracker>(m, "Tracker", tracker_doc().c_str())
        .def(py::init([](const py::kwargs& params) {
            return std::make_unique<Tracker>(tavrin_python::config_from_kwargs(params, Settings::Tracker));
        }))
        .def("update", &update, py::arg("dets"), py::arg("return_ids") = false, kUpdateDoc)
        .def_property_readonly(
            "params", [](const Tracker& t) { return tavrin_python::config_dict(t.config(), Settings::Tracker); },
            "The tracker's parameters, a new dict of name to value.")
        .def_property_readonly("frame_count", &Tracker::frame_count,
                               "Number of update calls so far (refused ones not counted).")
        .def("__repr__", [](const Tracker& t) {
            return "Tracker(" + tavrin_python::config_arguments(t.config(), Settings::Tracker) + ")";
        });

    tavrin_python::bind_sequences(m);
}
