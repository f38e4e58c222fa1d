// The extension module tavrin._tavrin: the tracker on NumPy arrays, the MOT files and the
// evaluation. The package's __init__ re-exports it under the public names.

#include "arrays.h"
#include "config.h"
#include "evaluation.h"
#include "sequences.h"
#include "tracker.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace py = pybind11;
using tavrin_python::Settings;
using tavrin_python::TrackedFrame;
using tavrin_python::Tracker;

namespace {

// Names the six columns in finite_matrix's messages for a wrongly shaped dets.
constexpr const char* kDetColumns = "x1, y1, x2, y2, score, class";

py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& values) {
    // A new one-dimensional array that owns a copy of the values.
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// None: the frame after the last one. A bool is refused: update(dets, True) meant return_ids
// before frames were numbered, and must not quietly become frame 1.
std::int64_t frame_number(py::handle frame) {
    // Tracker's sentinel for the frame after the last one tracked.
    if (frame.is_none()) return Tracker::kNextFrame;
    py::detail::make_caster<std::int64_t> caster;
    // bool is checked first because it is an int subclass. With conversion on, NumPy integers
    // load, while floats are still refused by the integer caster.
    if (py::isinstance<py::bool_>(frame) || !caster.load(frame, true))
        throw py::type_error("frame must be an integer or None, not " +
                             py::str(py::type::handle_of(frame).attr("__name__")).cast<std::string>());
    const std::int64_t number = py::detail::cast_op<std::int64_t>(caster);
    // Only the lower bound is checked here; the update call receives the number as it stands.
    if (number < 1) throw py::value_error("frame numbers start at 1, not " + std::to_string(number));
    return number;
}

py::object update(Tracker& tracker, py::handle dets, py::handle frame, bool return_indices, bool return_ids) {
    const std::int64_t number = frame_number(frame);
    // Columns 0 to 4 (the box and the score) are held to the 1e18 bound. The class column only has
    // to be finite here and is checked against int's range on the next line. All the checks run
    // before the tracker is touched.
    Eigen::MatrixXf matrix = tavrin_python::finite_matrix(dets, "dets", 6, kDetColumns, {0, 1, 2, 3, 4});
    tavrin_python::require_classes(matrix, "dets", 5);
    TrackedFrame tracked;
    {
        // Every Python object has been converted by now, so the GIL is released only around the
        // tracking itself, and the matrix is moved in rather than copied.
        py::gil_scoped_release nogil;
        tracked = tracker.update(std::move(matrix), number, return_indices);
    }
    // One id per reported track. Each track contributes 7 floats to tracked.rows, which gives the
    // (M, 7) array.
    const auto m = static_cast<py::ssize_t>(tracked.ids.size());
    py::array_t<float> rows = tavrin_python::float32_array(tracked.rows.data(), m, 7);
    // Without either flag, the bare array is returned. Otherwise a tuple holds rows, then ids,
    // then indices, each only if asked for.
    if (!return_ids && !return_indices) return std::move(rows);
    py::list out;
    out.append(std::move(rows));
    if (return_ids) out.append(int64_array(tracked.ids));
    if (return_indices) out.append(int64_array(tracked.detections));
    return py::tuple(out);
}

std::unique_ptr<Tracker> tracker_from_config(const std::filesystem::path& path, std::optional<double> frame_rate) {
    // The comparison is written negated so that NaN, for which every comparison is false, is
    // refused along with zero, negatives and infinities.
    if (frame_rate && !(*frame_rate > 0 && std::isfinite(*frame_rate)))
        throw py::value_error("frame_rate must be a positive number, not " +
                              py::repr(py::float_(*frame_rate)).cast<std::string>());
    // Checked before reading, so a missing file raises FileNotFoundError rather than the reader's
    // error.
    tavrin_python::require_exists(path);
    // Read over the defaults: keys the file leaves out keep their default values.
    const tavrin::TrackerConfig read = tavrin::read_tracker_config(path.string());
    // Without a frame rate the frame counts apply, as tavrin track does for a sequence whose
    // frame rate is unknown.
    return std::make_unique<Tracker>(tavrin::at_frame_rate(read, frame_rate));
}

// Pickled as a call of tavrin._tracker_from_state (a Python function: pickle cannot name a
// pybind11 one) with the parameters and the state's bytes; a __reduce__ of our own rather than
// py::pickle, whose __setstate__ needs an instance made by object.__new__, which protocols 0
// and 1 cannot give a pybind11 class.
py::tuple reduce_tracker(const Tracker& tracker) {
    // Serialising runs with the GIL released; the result lands in a C++ string declared outside
    // the block.
    std::string bytes;
    {
        py::gil_scoped_release nogil;
        bytes = tracker.save();
    }
    // Imported on each pickle, so the tavrin package must be importable wherever pickling happens.
    const py::object restore = py::module_::import("tavrin").attr("_tracker_from_state");
    // The dict holds only the tracker's keys, which config_from_kwargs accepts under
    // Settings::Tracker when unpickling.
    return py::make_tuple(restore, py::make_tuple(tavrin_python::config_dict(tracker.config(), Settings::Tracker),
                                                  py::bytes(bytes)));
}

std::unique_ptr<Tracker> tracker_from_state(const py::dict& params, const py::bytes& state) {
    // The parameters pass the same checks as Tracker(**params), so a dict with an unknown key or a
    // bad value raises the same TypeError or ValueError.
    auto tracker = std::make_unique<Tracker>(
        tavrin_python::config_from_kwargs(py::reinterpret_borrow<py::kwargs>(params), Settings::Tracker));
    // The bytes are copied into a C++ string before the GIL is released, because reading a
    // py::bytes needs the GIL.
    const std::string bytes = state;
    // The GIL stays released until the function returns, covering only C++ work.
    py::gil_scoped_release nogil;
    tracker->load(bytes);
    return tracker;
}

// Both __copy__ and __deepcopy__ use the copy constructor, so the two give the same independent
// tracker; the memo argument is not used.
std::unique_ptr<Tracker> copied(const Tracker& tracker) {
    py::gil_scoped_release nogil;
    return std::make_unique<Tracker>(tracker);
}

std::string tracker_doc() {
    // The parameter list is built from settings_doc at call time, so the help follows
    // config_fields.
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

A tracker can be reset, copied (copy.copy and copy.deepcopy both give an independent tracker)
and pickled; a copy or an unpickled tracker goes on exactly as the original would.
)doc";
}

// Describes the update wrapper above, including the order of the returned tuple.
constexpr const char* kUpdateDoc = R"doc(Tracks one frame.

Args:
    dets: the frame's detections, an (N, 6) array-like of x1, y1, x2, y2, score, class
        (any integer or float dtype, any memory layout, or nested lists; N may be 0, and []
        is a frame without detections too). The class is truncated toward zero.
    frame: the frame's number, from 1, larger than the last update's; None: the frame after
        the last one (1 for the first update). Every frame since the last update ages every
        track, so a skipped frame counts as a frame without detections (its rows are not
        returned).
    return_indices: also return, for each row, the row of dets its track matched in this
        frame, or -1 for a track reported without a match, as an (M,) int64 array.
    return_ids: also return the ids as an (M,) int64 array, exact at any size (a float32
        holds integers exactly only up to 2**24).

Returns:
    An (M, 7) float32 array of the tracks reported for this frame: x1, y1, x2, y2, id,
    confidence, class. With return_ids or return_indices, the tuple (rows, ids, indices) of
    the arrays asked for, in that order.

Raises:
    ValueError: dets is not an (N, 6) array, does not hold numbers, a row holds NaN or an
        infinity, a coordinate or score beyond 1e18 in magnitude (where the box arithmetic
        overflows float), or a class beyond a 32-bit integer; or frame is below 1 or not past
        the last frame. The tracker is then left as it was. A box without a positive width
        and height is skipped by the tracker.
)doc";

// Describes tracker_from_config; file-only keys in the file are read and then not used by the
// tracker.
constexpr const char* kFromConfigDoc = R"doc(A tracker with the settings of a config file.

Args:
    path: a TOML file as `tavrin track --print-config` writes it (keys it leaves out keep
        their defaults; the settings about files, such as interpolate, are not the tracker's
        and are ignored).
    frame_rate: the video's frames per second, which turns max_age_seconds and
        max_prediction_seconds into frame counts (rounded to the nearest frame); without
        it the file's frame counts apply, as in `tavrin track` for a sequence without a
        frame rate.

Raises:
    FileNotFoundError: the file does not exist.
    ValueError: a syntax error, an unknown key or a bad value (the message names the file and
        line).
)doc";

}  // namespace

PYBIND11_MODULE(_tavrin, m) {
    m.doc() = "Tavrin's multi-object tracker (the compiled part of the tavrin package).";
    // The version string is whatever TAVRIN_VERSION is defined as when the extension is built.
    m.attr("__version__") = TAVRIN_VERSION;

    // frame and return_indices may be passed positionally; return_ids comes after kw_only, so it
    // can only be given by keyword.
    py::class_<Tracker>(m, "Tracker", tracker_doc().c_str())
        .def(py::init([](const py::kwargs& params) {
            // Keyword arguments only: every Tracker made from Python goes through
            // config_from_kwargs and its checks.
            return std::make_unique<Tracker>(tavrin_python::config_from_kwargs(params, Settings::Tracker));
        }))
        .def("update", &update, py::arg("dets"), py::arg("frame") = py::none(), py::arg("return_indices") = false,
             py::kw_only(), py::arg("return_ids") = false, kUpdateDoc)
        .def_static("from_config", &tracker_from_config, py::arg("path"), py::kw_only(),
                    py::arg("frame_rate") = py::none(), kFromConfigDoc)
        .def(
            "reset", [](Tracker& t) { t.reset(); },
            "Forgets every track and frame: the tracker is as new, with the same parameters.")
        .def("__copy__", &copied)
        .def("__deepcopy__", [](const Tracker& t, const py::handle&) { return copied(t); }, py::arg("memo"))
        .def("__reduce__", &reduce_tracker)
        .def_property_readonly(
            "params", [](const Tracker& t) { return tavrin_python::config_dict(t.config(), Settings::Tracker); },
            "The tracker's parameters, a new dict of name to value.")
        .def_property_readonly("frame_count", &Tracker::frame_count,
                               "Number of frames tracked so far, skipped ones included (refused calls not counted).")
        .def("__repr__", [](const Tracker& t) {
            // Lists every tracker setting in table order, written as Python literals, so the repr
            // reads back as a constructor call.
            return "Tracker(" + tavrin_python::config_arguments(t.config(), Settings::Tracker) + ")";
        });

    // Takes the dict and the bytes produced by __reduce__; pickle reaches it through the Python
    // function that reduce_tracker names.
    m.def("_tracker_from_state_bytes", &tracker_from_state, py::arg("params"), py::arg("state"),
          "Unpickles a Tracker: its parameters and the bytes of its state.");
    // Registers the sequence bindings and then the evaluation bindings, including the InputError
    // translator.
    tavrin_python::bind_sequences(m);
    tavrin_python::bind_evaluation(m);
}
