/*
 * Exposes the library's MOT evaluation to Python as _evaluate, which returns a dict of plain
 * arrays for the package to assemble. evaluate checks both paths and takes the benchmark guessed
 * from the ground truth unless one is named. It then runs evaluate_folders with the GIL released
 * and lays out one row per sequence plus a final combined row: the score_columns first, then HOTA,
 * DetA and AssA at each localisation threshold. bind_evaluation also turns the library's
 * InputError into a Python ValueError.
 */
#include "evaluation.h"

#include "sequences.h"

#include <tavrin/eval/evaluate.h>
#include <tavrin/eval/report.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
namespace fs = std::filesystem;
namespace ev = tavrin::eval;

namespace tavrin_python {

namespace {

// The benchmark's names for a figure at each localisation threshold: HOTA___5 ... HOTA___95.
std::string curve_column(const char* figure, int alpha_index) {
    // Rounded rather than truncated, so a threshold held as 0.0499999… still gives the suffix 5.
    const long percent = std::lround(100 * ev::hota_alpha(alpha_index));
    return std::string(figure) + "___" + std::to_string(percent);
}

// {"benchmark", "sequences" (names, COMBINED last), "columns", "ratio" (one flag per column),
// "values" ((sequences + 1) x columns float64)}: the CSV's columns, then HOTA, DetA and AssA
// at each threshold.
py::dict evaluate(const fs::path& gt, const fs::path& results, const std::optional<std::string>& benchmark_name,
                  const std::optional<fs::path>& seqmap) {
    require_exists(gt);
    require_exists(results);
    // The guess is made even when a name is given; a valid name then replaces it, and an unknown
    // one raises ValueError.
    ev::Benchmark benchmark = ev::guess_benchmark(gt);
    if (benchmark_name) {
        const std::optional<ev::Benchmark> named = ev::parse_benchmark(*benchmark_name);
        if (!named) throw py::value_error("benchmark must be MOT15, MOT17 or MOT20, not '" + *benchmark_name + "'");
        benchmark = *named;
    }
    ev::Evaluation evaluation;
    {
        // Only C++ data is touched inside this block, so other Python threads can run during the
        // evaluation; evaluation is declared outside so that it outlives the block.
        py::gil_scoped_release nogil;
        evaluation = ev::evaluate_folders(gt, results, benchmark, seqmap);
    }

    std::vector<std::string> columns;
    std::vector<bool> ratio;
    for (const ev::ScoreColumn& c : ev::score_columns()) {
        columns.push_back(c.name);
        ratio.push_back(c.ratio);
    }
    // All the curve columns are ratios, kHotaAlphaCount of them for each of the three figures.
    for (const char* figure : {"HOTA", "DetA", "AssA"})
        for (int k = 0; k < ev::kHotaAlphaCount; ++k) {
            columns.push_back(curve_column(figure, k));
            ratio.push_back(true);
        }

    std::vector<const ev::SequenceScores*> rows;
    for (const ev::SequenceScores& s : evaluation.sequences) rows.push_back(&s);
    // Appended last, so the combined scores are the final row and COMBINED is the final name.
    rows.push_back(&evaluation.combined);
    // One row per entry of rows and one column per name pushed above. The loop below fills each
    // row through a moving pointer in the same order as those pushes: score values, then the HOTA,
    // DetA and AssA curves. The two orders must agree, or values would land under the wrong names.
    py::array_t<double> values({static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(columns.size())});
    double* out = values.mutable_data();
    std::vector<std::string> names;
    for (const ev::SequenceScores* s : rows) {
        names.push_back(s->name);
        for (double v : ev::score_values(*s)) *out++ = v;
        const ev::Figures f = ev::figures(*s);
        for (const ev::AlphaValues* curve : {&f.hota_curve, &f.det_a_curve, &f.ass_a_curve})
            for (double v : *curve) *out++ = v;
    }

    py::dict table;
    table["benchmark"] = ev::benchmark_name(benchmark);
    table["sequences"] = names;
    table["columns"] = columns;
    table["ratio"] = ratio;
    table["values"] = values;
    return table;
}

}  // namespace

void bind_evaluation(py::module_& m) {
    // The local translator applies only to exceptions raised through this module's functions.
    // Anything other than InputError escapes the catch and goes on to pybind11's other
    // translators.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ev::InputError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    // None is accepted for benchmark and seqmap, which are std::optional. None for the benchmark
    // keeps the guessed one.
    m.def("_evaluate", &evaluate, py::arg("gt"), py::arg("results"), py::arg("benchmark"), py::arg("seqmap"),
          "The compiled half of evaluate: the scores as names, columns and a float64 array.");
}

}  // namespace tavrin_python
