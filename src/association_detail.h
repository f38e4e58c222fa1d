#ifndef TAVRIN_ASSOCIATION_DETAIL_H
#define TAVRIN_ASSOCIATION_DETAIL_H

// Library-internal first-stage matching that works in caller-owned buffers; not installed.

#include <Eigen/Dense>

#include <utility>
#include <vector>

namespace ocsort {
namespace association_detail {

// Buffers kept by the caller so that steady frames do not reallocate them.
struct Scratch {
    std::vector<float>& iou;
    std::vector<float>& work;
    std::vector<int>& counts;
    std::vector<char>& taken;
    std::vector<int>& row_assignment;
    std::vector<int>& col_assignment;
    std::vector<std::pair<int, int> >& candidates;
};

// Column-major view of a matrix, also one kept in the caller's own storage.
using MatrixView = Eigen::Ref<const Eigen::MatrixXf>;

// associate() on shapes already checked (detections: box, score in the second-to-last column;
// tracks: box; velocities: (dy, dx); previous_observations: five columns), with the same
// results; the outputs are overwritten.
void associate_into(const Eigen::MatrixXf& detections, const MatrixView& tracks, float match_threshold,
                    const MatrixView& velocities, const MatrixView& previous_observations,
                    float direction_weight, Scratch scratch, std::vector<Eigen::Matrix<int, 1, 2> >& matches,
                    std::vector<int>& unmatched_dets, std::vector<int>& unmatched_trks);

}  // namespace association_detail
}  // namespace ocsort

#endif
