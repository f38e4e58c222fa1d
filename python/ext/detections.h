#ifndef TAVRIN_PYTHON_DETECTIONS_H
#define TAVRIN_PYTHON_DETECTIONS_H

#include <Eigen/Dense>
#include <pybind11/pybind11.h>

namespace tavrin_python {

// One frame's detections from any array-like (x1, y1, x2, y2, score, class per row; any
// integer or float dtype, any memory layout, nested lists included) as the tracker's
// matrix. An empty 1-D array-like ([]) is a frame without detections. Raises ValueError for
// a non-numeric dtype, a shape that is not 2-D, or a row holding NaN or an infinity; the
// column count is left to the tracker, which refuses anything but six with its own message.
Eigen::MatrixXf detection_matrix(pybind11::handle dets);

}  // namespace tavrin_python

#endif
