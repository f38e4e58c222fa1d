#include "tracker.h"

#include <utility>

namespace tavrin_python {

Tracker::Tracker(const tavrin::TrackerConfig& config) : config_(config), tracker_(tavrin::make_tracker(config)) {}

TrackedFrame Tracker::update(Eigen::MatrixXf dets) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Eigen::RowVectorXf> rows = tracker_.update(std::move(dets));
    frame_count_.store(tracker_.frame_counter);

    TrackedFrame frame;
    frame.rows.reserve(rows.size() * 7);
    for (const Eigen::RowVectorXf& row : rows) frame.rows.insert(frame.rows.end(), row.data(), row.data() + 7);
    frame.ids = tracker_.reported_ids();
    return frame;
}

}  // namespace tavrin_python
