#ifndef TAVRIN_ASSOCIATION_INTERNAL_H
#define TAVRIN_ASSOCIATION_INTERNAL_H

// Library-internal first-stage matching that works in caller-owned buffers; not installed.

#include <Eigen/Dense>

#include <utility>
#include <vector>

namespace ocsort::internal {

// Buffers kept by the caller so that steady frames do not reallocate them.
struct AssociationScratch {
    std::vector<float> iou, work;
    std::vector<int> counts, row_assignment, col_assignment;
    std::vector<char> taken;
    std::vector<std::pair<int, int> > candidates;
};

// Column-major view of a matrix, also one kept in the caller's own storage.
using MatrixView = Eigen::Ref<const Eigen::MatrixXf>;

// associate() on shapes already checked (detections: box, score in the second-to-last column;
// tracks: box; velocities: (dy, dx); previous_observations: five columns), with the same
// results; the outputs are overwritten.
void associate_into(const Eigen::MatrixXf& detections, const MatrixView& tracks, float match_threshold,
                    const MatrixView& velocities, const MatrixView& previous_observations,
                    float direction_weight, AssociationScratch& scratch, std::vector<Eigen::Matrix<int, 1, 2> >& matches,
                    std::vector<int>& unmatched_dets, std::vector<int>& unmatched_trks);

}  // namespace ocsort::internal

#endif
