#ifndef TAVRIN_PYTHON_EVALUATION_H
#define TAVRIN_PYTHON_EVALUATION_H

#include <pybind11/pybind11.h>

namespace tavrin_python {

// The compiled half of tavrin.evaluate: Tavrin::Eval's scores as plain arrays, which the
// package turns into a DataFrame.
void bind_evaluation(pybind11::module_& m);

}  // namespace tavrin_python

#endif
