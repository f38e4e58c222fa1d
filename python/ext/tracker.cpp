/*
 * Wraps the library tracker so that several Python threads can share one instance. Every read or
 * replacement of the tracker happens under the mutex. Each change republishes the frame counter to
 * the atomic, so frame_count() needs no lock. Replacement trackers are built before the lock is
 * taken.
 */
#include "tracker.h"

#include <cstdint>
#include <utility>

namespace tavrin_python {

Tracker::Tracker(const tavrin::TrackerConfig& config) : config_(config), tracker_(tavrin::make_tracker(config)) {}

Tracker::Tracker(const Tracker& other) : config_(other.config_), tracker_(locked_copy(other)) {
    // The atomic cannot be copied, so it is set from the freshly copied tracker rather than read
    // from other.
    frame_count_.store(tracker_.frame_counter);
}

ocsort::OCSort Tracker::locked_copy(const Tracker& other) {
    std::lock_guard<std::mutex> lock(other.mutex_);
    return other.tracker_;
}

TrackedFrame Tracker::update(Eigen::MatrixXf dets, std::int64_t frame, bool with_detections) {
    std::lock_guard<std::mutex> lock(mutex_);
    // kNextFrame becomes one past the last frame, so 41 gives 42. At INT64_MAX the addition is
    // skipped so it cannot overflow.
    if (frame == kNextFrame) frame = tracker_.last_frame() + (tracker_.last_frame() < INT64_MAX);
    const std::vector<Eigen::RowVectorXf> rows = tracker_.update(std::move(dets), frame);
    frame_count_.store(tracker_.frame_counter);

    TrackedFrame out;
    out.rows.reserve(rows.size() * 7);
    for (const Eigen::RowVectorXf& row : rows) out.rows.insert(out.rows.end(), row.data(), row.data() + 7);
    out.ids = tracker_.reported_ids();
    if (with_detections) {
        const std::vector<int>& matched = tracker_.reported_detections();
        out.detections.assign(matched.begin(), matched.end());
    }
    return out;
}

void Tracker::reset() {
    ocsort::OCSort fresh = tavrin::make_tracker(config_);
    std::lock_guard<std::mutex> lock(mutex_);
    tracker_ = std::move(fresh);
    frame_count_.store(0);
}

std::string Tracker::save() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return save_state(tracker_);
}

void Tracker::load(const std::string& bytes) {
    ocsort::OCSort loaded = tavrin::make_tracker(config_);
    load_state(bytes, loaded);
    std::lock_guard<std::mutex> lock(mutex_);
    tracker_ = std::move(loaded);
    frame_count_.store(tracker_.frame_counter);
}

}  // namespace tavrin_python
