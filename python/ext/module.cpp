// The extension module tavrin._tavrin: the tracker on NumPy arrays. The package's
// __init__ re-exports it under the public names.

#include "detections.h"
#include "tracker.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

namespace py = pybind11;
using tavrin_python::TrackedFrame;
using tavrin_python::Tracker;
using tavrin_python::TrackerParams;

namespace {

// The shortest text that reads back as the same float: 0.3, not 0.30000001192092896.
std::string float_text(float v) {
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, result.ptr);
}

// A float default as Python shows it in signatures: 0.3, the float's shortest text.
py::float_ python_float(float v) { return py::float_(std::stod(float_text(v))); }

std::string bool_text(bool v) { return v ? "True" : "False"; }

std::string tracker_repr(const Tracker& t) {
    const TrackerParams& p = t.params();
    return "Tracker(score_threshold=" + float_text(p.score_threshold) + ", max_age=" + std::to_string(p.max_age) +
           ", min_hits=" + std::to_string(p.min_hits) + ", iou_threshold=" + float_text(p.iou_threshold) +
           ", lookback=" + std::to_string(p.lookback) + ", direction_weight=" + float_text(p.direction_weight) +
           ", low_score_pass=" + bool_text(p.low_score_pass) +
           ", max_prediction_frames=" + std::to_string(p.max_prediction_frames) +
           ", confidence_decay=" + float_text(p.confidence_decay) +
           ", min_confidence=" + float_text(p.min_confidence) + ", hit_streak_decay=" + bool_text(p.hit_streak_decay) +
           ", stable_hit_streak=" + std::to_string(p.stable_hit_streak) +
           ", stable_max_missed=" + std::to_string(p.stable_max_missed) +
           ", confirmed_max_missed=" + std::to_string(p.confirmed_max_missed) + ")";
}

py::object update(Tracker& tracker, py::handle dets, bool return_ids) {
    Eigen::MatrixXf matrix = tavrin_python::detection_matrix(dets);
    TrackedFrame frame;
    {
        py::gil_scoped_release nogil;
        frame = tracker.update(std::move(matrix));
    }
    const auto m = static_cast<py::ssize_t>(frame.ids.size());
    py::array_t<float> rows({m, py::ssize_t{7}});
    std::copy(frame.rows.begin(), frame.rows.end(), rows.mutable_data());
    if (!return_ids) return std::move(rows);
    py::array_t<std::int64_t> ids(m);
    std::copy(frame.ids.begin(), frame.ids.end(), ids.mutable_data());
    return py::make_tuple(std::move(rows), std::move(ids));
}

constexpr const char* kTrackerDoc = R"doc(Multi-object tracker: one update per video frame.

Every class is tracked on its own. Each tracker numbers its tracks from 1 on its own, so
trackers are independent and may run in different threads at the same time (update releases
the GIL while it tracks).

Parameters (keyword only):
    score_threshold: detections scoring strictly above it are matched and start tracks.
    max_age: frames a track survives without a detection.
    min_hits: consecutive matched frames before a track is reported.
    iou_threshold: least similarity (IoU, GIoU) of a match.
    lookback: how many frames back the motion direction is taken.
    direction_weight: weight of the motion-direction term in matching.
    low_score_pass: also match detections scoring between 0.1 and score_threshold.
    max_prediction_frames: frames a lost track stays reported; None means max_age // 2 (at least 1).
    confidence_decay: confidence lost per frame a reported track has no detection.
    min_confidence: a lost track is no longer reported below this confidence.
    hit_streak_decay: a missed frame shortens a track's hit streak by one.
    stable_hit_streak: hit streak from which a track counts as stable.
    stable_max_missed: frames a stable track stays reported without a detection.
    confirmed_max_missed: frames any other confirmed track stays reported without a detection.
)doc";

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
    ValueError: dets is not a 2-D array of six columns, does not hold numbers, or a row holds
        NaN or an infinity. The tracker is then left as it was.
)doc";

}  // namespace

PYBIND11_MODULE(_tavrin, m) {
    m.doc() = "Tavrin's multi-object tracker (the compiled part of the tavrin package).";
    m.attr("__version__") = TAVRIN_VERSION;

    const TrackerParams d;
    py::class_<Tracker>(m, "Tracker", kTrackerDoc)
        .def(py::init([](float score_threshold, int max_age, int min_hits, float iou_threshold, int lookback,
                         float direction_weight, bool low_score_pass, std::optional<int> max_prediction_frames,
                         float confidence_decay, float min_confidence, bool hit_streak_decay,
                         int stable_hit_streak, int stable_max_missed, int confirmed_max_missed) {
                 TrackerParams p{score_threshold, max_age, min_hits, iou_threshold, lookback,
                                 direction_weight, low_score_pass, max_prediction_frames.value_or(std::max(max_age / 2, 1)),
                                 confidence_decay, min_confidence, hit_streak_decay, stable_hit_streak,
                                 stable_max_missed, confirmed_max_missed};
                 return std::make_unique<Tracker>(p);
             }),
             py::kw_only(), py::arg("score_threshold") = python_float(d.score_threshold), py::arg("max_age") = d.max_age,
             py::arg("min_hits") = d.min_hits, py::arg("iou_threshold") = python_float(d.iou_threshold),
             py::arg("lookback") = d.lookback, py::arg("direction_weight") = python_float(d.direction_weight),
             py::arg("low_score_pass") = d.low_score_pass, py::arg("max_prediction_frames") = py::none(),
             py::arg("confidence_decay") = python_float(d.confidence_decay), py::arg("min_confidence") = python_float(d.min_confidence),
             py::arg("hit_streak_decay") = d.hit_streak_decay, py::arg("stable_hit_streak") = d.stable_hit_streak,
             py::arg("stable_max_missed") = d.stable_max_missed,
             py::arg("confirmed_max_missed") = d.confirmed_max_missed)
        .def("update", &update, py::arg("dets"), py::arg("return_ids") = false, kUpdateDoc)
        .def_property_readonly("frame_count", &Tracker::frame_count,
                               "Number of update calls so far, failed ones not counted.")
        .def("__repr__", &tracker_repr);
}
