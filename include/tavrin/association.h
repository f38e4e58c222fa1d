#ifndef TAVRIN_ASSOCIATION_H
#define TAVRIN_ASSOCIATION_H

#include <tavrin/export.h>

#include <Eigen/Dense>

#include <tuple>
#include <vector>

namespace ocsort {

// IoU of every pair: rows are boxes of bboxes1, columns boxes of bboxes2 (x1, y1, x2, y2 first).
TAVRIN_API Eigen::MatrixXf iou_batch(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2);

// Generalised IoU rescaled to [0, 1]; plain IoU when any enclosing box is degenerate.
TAVRIN_API Eigen::MatrixXf giou_batch(const Eigen::MatrixXf& bboxes1, const Eigen::MatrixXf& bboxes2);

// Unit directions from each track's earlier observation to each detection, as
// (dy, dx) matrices of tracks x detections.
TAVRIN_API std::tuple<Eigen::MatrixXf, Eigen::MatrixXf> speed_direction_batch(const Eigen::MatrixXf& dets,
                                                                              const Eigen::MatrixXf& tracks);

// First-stage matching of one class's detections to its predicted tracks by IoU plus a
// motion-direction term. Returns (matches as (detection, track), unmatched detections,
// unmatched tracks).
TAVRIN_API std::tuple<std::vector<Eigen::Matrix<int, 1, 2> >, std::vector<int>, std::vector<int> > associate(
    Eigen::MatrixXf detections, Eigen::MatrixXf tracks, float match_threshold, Eigen::MatrixXf velocities,
    Eigen::MatrixXf previous_observations, float direction_weight);

}  // namespace ocsort

#endif
