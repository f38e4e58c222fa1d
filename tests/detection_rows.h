#ifndef TAVRIN_TESTS_DETECTION_ROWS_H
#define TAVRIN_TESTS_DETECTION_ROWS_H

// Detection rows as the tracker tests write them: x1, y1, x2, y2, score, class.

#include <Eigen/Dense>

#include <array>
#include <vector>

namespace test_rows {

using Det = std::array<float, 6>;

// A 40 x 80 detection with its top-left corner at (x, y).
inline Det det(float x, float y, float score, float cls = 0.0f) { return {x, y, x + 40, y + 80, score, cls}; }

inline Eigen::MatrixXf matrix_of(const std::vector<Det>& dets) {
    Eigen::MatrixXf m(static_cast<Eigen::Index>(dets.size()), 6);
    for (std::size_t i = 0; i < dets.size(); ++i)
        for (int c = 0; c < 6; ++c) m(static_cast<Eigen::Index>(i), c) = dets[i][c];
    return m;
}

}  // namespace test_rows

#endif
