/*
 * Binds MOT detection reading, result writing, single-sequence tracking and sequence discovery
 * into the Python module, converting between the library's row vectors and dicts of float32
 * arrays. Library calls that touch only C++ data run with the GIL released, and warnings and dicts
 * are built after it is reacquired. Write failures are rewrapped so the module's translator raises
 * OSError for them, while reader failures become ValueError.
 */
#include "sequences.h"

#include "arrays.h"
#include "config.h"
#include "text_fields.h"

#include <tavrin/sequence/detections.h>
#include <tavrin/sequence/input_error.h>
#include <tavrin/sequence/results.h>
#include <tavrin/sequence/sequence_sources.h>
#include <tavrin/sequence/track_sequence.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;
namespace fs = std::filesystem;

namespace tavrin_python {

namespace {

// A result file that could not be written: OSError in Python, where the readers' InputError
// is a ValueError.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library reports a failed write with the same InputError its readers use. Rewrapping it here
// is what lets the translator tell the two apart.
void write_file(const fs::path& path, const std::vector<tavrin::ResultRow>& rows, tavrin::ResultFormat format) {
    try {
        tavrin::write_results(path, rows, format);
    } catch (const tavrin::InputError& e) {
        throw OutputError(e.what());
    }
}

// The lines a reader skipped, one warning each, as the tools print them.
void warn_skipped(const std::vector<std::string>& bad_lines) {
    // PyErr_WarnEx returns a negative value when a warnings filter turns the warning into an
    // exception. Throwing error_already_set then propagates that exception and stops warning for
    // the remaining lines.
    for (const std::string& message : bad_lines)
        if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) < 0) throw py::error_already_set();
}

py::dict detection_dict(const std::vector<tavrin::DetectionFrame>& frames) {
    using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    py::dict out;
    for (const tavrin::DetectionFrame& frame : frames) {
        // Copied into a row-major matrix so that data() holds each detection's values
        // consecutively, row after row, matching the rows and cols passed with it.
        const RowMajor dets = frame.dets;
        out[py::int_(frame.number)] = float32_array(dets.data(), dets.rows(), dets.cols());
    }
    return out;
}

// Rows ordered by frame, grouped: frame -> (M, 7) float32 array as Tracker.update returns it.
py::dict result_dict(const std::vector<tavrin::ResultRow>& rows) {
    py::dict out;
    std::vector<float> values;
    // Each pass takes the run of consecutive rows sharing rows[first].frame, so the input must
    // already be grouped by frame. Frames 1, 1, 2 give {1: (2, 7), 2: (1, 7)}. Frames 1, 2, 1
    // would assign frame 1 twice, and the second assignment replaces the first.
    for (std::size_t first = 0, end = 0; first < rows.size(); first = end) {
        values.clear();
        for (end = first; end < rows.size() && rows[end].frame == rows[first].frame; ++end) {
            const tavrin::ResultRow& r = rows[end];
            values.insert(values.end(), {r.x1, r.y1, r.x2, r.y2, static_cast<float>(r.id), r.conf,
                                         static_cast<float>(r.cls)});
        }
        out[py::int_(rows[first].frame)] = float32_array(values.data(), static_cast<py::ssize_t>(end - first), 7);
    }
    return out;
}

// Whole and in range: NaN fails the first test because it never equals itself, and infinities fail
// the second. 3.0 passes and 3.5 does not. The limits keep the later casts to int64 and int within
// those types.
bool whole_below(float v, double limit) { return std::trunc(v) == v && std::fabs(v) < limit; }

// One frame's (M, 7) rows of x1, y1, x2, y2, id, conf, class appended as result rows.
void append_results(int frame, py::handle table, std::vector<tavrin::ResultRow>& rows) {
    const std::string what = "results for frame " + std::to_string(frame);
    // Columns 4 (id) and 6 (class) are left out of the listed columns and are vetted by
    // whole_below in the loop instead.
    const Eigen::MatrixXf m = finite_matrix(table, what, 7, "x1, y1, x2, y2, id, conf, class", {0, 1, 2, 3, 5});
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
        if (!whole_below(m(i, 4), 9.2e18) || !whole_below(m(i, 6), 2147483647.0))
            throw py::value_error(what + " row " + std::to_string(i) + ": id and class must be whole numbers");
        // Track ids count from 1, as the tracker gives them and the readers take them.
        if (m(i, 4) < 1.0f)
            throw py::value_error(what + " row " + std::to_string(i) + ": id is out of range (track ids count from 1)");
        rows.push_back({frame, static_cast<std::int64_t>(m(i, 4)), m(i, 0), m(i, 1), m(i, 2), m(i, 3), m(i, 5),
                        static_cast<int>(m(i, 6))});
    }
}

py::dict read_mot(const fs::path& path, int default_class, int max_bad_lines) {
    require_exists(path);
    if (default_class < 0) throw py::value_error("default_class must not be negative");
    tavrin::DetectionSequence sequence;
    {
        // The file is read without the GIL so other Python threads can run meanwhile. Warnings and
        // the dict need Python, so they come after the GIL is reacquired.
        py::gil_scoped_release nogil;
        sequence = tavrin::read_mot_detections(path.string(), {default_class, max_bad_lines});
    }
    warn_skipped(sequence.bad_lines);
    return detection_dict(sequence.frames);
}

void write_mot(const fs::path& path, py::handle results) {
    // A mapping is walked through items(). Anything else is iterated directly, and each element
    // must be a (frame, rows) pair.
    const py::object pairs =
        py::hasattr(results, "items") ? results.attr("items")() : py::reinterpret_borrow<py::object>(results);
    std::vector<tavrin::ResultRow> rows;
    for (py::handle item : pairs) {
        const py::tuple pair(py::reinterpret_borrow<py::object>(item));
        py::detail::make_caster<int> frame;
        // bool is a subclass of int in Python, so True would load as frame 1 and is refused
        // explicitly. The caster loads without conversion, so floats and strings are refused too.
        if (pair.size() != 2 || py::isinstance<py::bool_>(pair[0]) || !frame.load(pair[0], false))
            throw py::type_error("results must map frame numbers (int) to arrays of rows");
        const int number = py::detail::cast_op<int>(frame);
        if (number < 1)
            throw py::value_error("frame " + std::to_string(number) + " " + tavrin::text::kFrameOutOfRange);
        append_results(number, pair[1], rows);
    }
    // Sorting is stable and by frame only. Frames come out ascending, as the file needs, and
    // within a frame rows keep the order given, including one frame supplied in two pairs.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const tavrin::ResultRow& a, const tavrin::ResultRow& b) { return a.frame < b.frame; });
    // rows is plain C++ data by now, so the write runs without the GIL. The guard reacquires the
    // GIL on exit, including when write_file throws.
    py::gil_scoped_release nogil;
    write_file(path, rows, tavrin::ResultFormat::Mot);
}

// track_file on one sequence: read, track, interpolate, and write when asked, as `tavrin
// track` does for each sequence.
py::dict track_source(const fs::path& detections, const std::optional<fs::path>& info,
                      const std::optional<fs::path>& output, const std::string& format, const py::kwargs& kwargs) {
    // Keyword settings and the format name are parsed before the existence check, so a bad setting
    // is reported even for a missing file.
    const tavrin::TrackerConfig given = config_from_kwargs(kwargs, Settings::File);
    const tavrin::ResultFormat result_format = tavrin::parse_result_format(format);
    require_exists(detections);
    tavrin::TrackedFile tracked;
    {
        py::gil_scoped_release nogil;
        tracked = tavrin::track_source({"", detections, info}, given);
        // The write happens in the same released section and before the warnings, so the file is
        // already written even if a warning is then turned into an exception.
        if (output) write_file(*output, tracked.rows, result_format);
    }
    warn_skipped(tracked.bad_lines);
    return result_dict(tracked.rows);
}

py::list find_sequences(const fs::path& input) {
    require_exists(input);
    py::list out;
    for (const tavrin::SequenceSource& s : tavrin::find_sequences(input))
        out.append(py::make_tuple(s.name, s.detections, s.info));
    return out;
}

}  // namespace

void require_exists(const fs::path& path) {
    // The error_code overload turns a failed status check into false instead of throwing
    // filesystem_error, so an unreachable location also raises FileNotFoundError.
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        PyErr_SetObject(PyExc_FileNotFoundError,
                        py::make_tuple(ENOENT, "No such file or directory", path.string()).ptr());
        throw py::error_already_set();
    }
}

void bind_sequences(py::module_& m) {
    // The translator is local to this module, so these mappings leave other pybind11 modules
    // alone. Exceptions of any other type escape the lambda uncaught and go on to the next
    // translator.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const OutputError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const tavrin::InputError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    m.def("read_mot", &read_mot, py::arg("path"), py::kw_only(), py::arg("default_class") = 0,
          py::arg("max_bad_lines") = 10, R"doc(Reads a MOT detection file for Tracker.update.

Lines are frame,id,left,top,width,height,score[,class[,...]].

Args:
    path: the detection file.
    default_class: class of rows whose class field is missing or negative.
    max_bad_lines: more unreadable lines than this fail the file; -1: no limit.

Returns:
    A dict from frame number to that frame's (N, 6) float32 array of x1, y1, x2, y2, score,
    class, frames ascending, rows in file order; frames without detections are absent.

Each skipped line gives a UserWarning naming the file and line.

Raises:
    FileNotFoundError: the file does not exist.
    ValueError: the file cannot be read, holds no detection or too many bad lines.
)doc");
    m.def("write_mot", &write_mot, py::arg("path"), py::arg("results"),
          R"doc(Writes tracks as a MOTChallenge result file.

Lines are frame,id,left,top,width,height,conf,-1,-1,-1, frames ascending. The file appears
whole or not at all.

Args:
    path: the file to write.
    results: a dict from frame number to that frame's rows as Tracker.update returns them
        ((M, 7) array-like of x1, y1, x2, y2, id, conf, class), or an iterable of
        (frame, rows) pairs. Ids and classes must be whole numbers.

Raises:
    TypeError: results is not of that form.
    ValueError: rows of the wrong shape or with a non-finite value, a number beyond 1e18, id or
        class not whole, a frame or id below 1 (what the readers refuse).
    OSError: the file cannot be written.
)doc");
    m.def("_track_source", &track_source, py::arg("detections"), py::arg("info"), py::arg("output"),
          py::arg("format"), "The compiled half of track_file: one sequence given by its files.");
    m.def("_find_sequences", &find_sequences, py::arg("path"),
          "The compiled half of find_sequences: (name, detections, info or None) tuples.");
}

}  // namespace tavrin_python
