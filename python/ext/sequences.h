#ifndef TAVRIN_PYTHON_SEQUENCES_H
#define TAVRIN_PYTHON_SEQUENCES_H

#include <pybind11/pybind11.h>

#include <filesystem>

namespace tavrin_python {

// Raises FileNotFoundError, as open() does, when nothing is at `path`.
void require_exists(const std::filesystem::path& path);

// read_mot, write_mot and the compiled halves of track_file and find_sequences: MOT files
// through the tools' own readers and writers.
void bind_sequences(pybind11::module_& m);

}  // namespace tavrin_python

#endif
