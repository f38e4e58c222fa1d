#ifndef TAVRIN_PYTHON_SEQUENCES_H
#define TAVRIN_PYTHON_SEQUENCES_H

#include <pybind11/pybind11.h>

namespace tavrin_python {

// read_mot, write_mot and the compiled halves of track_file and find_sequences: MOT files
// through the tools' own readers and writers.
void bind_sequences(pybind11::module_& m);

}  // namespace tavrin_python

#endif
