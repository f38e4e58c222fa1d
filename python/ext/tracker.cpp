#include "tracker.h"

#include <cstdint>
#include <utility>

namespace tavrin_python {

Tracker::Tracker(const tavrin::TrackerConfig& config) : config_(config), state_{tavrin::make_tracker(config)} {}

Tracker::Tracker(const Tracker& other) : config_(other.config_), state_{tavrin::make_tracker(other.config_)} {
    std::lock_guard<std::mutex> lock(other.mutex_);
    state_ = other.state_;
    frame_count_.store(other.frame_count_.load());
}

TrackedFrame Tracker::update(Eigen::MatrixXf dets, std::int64_t frame, bool with_detections) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame == kNextFrame) frame = state_.last_frame + (state_.last_frame < INT64_MAX);
    ocsort::OCSort& tracker = state_.tracker;
    const std::vector<Eigen::RowVectorXf> rows = tracker.update(std::move(dets), frame);
    state_.last_frame = frame;
    frame_count_.store(tracker.frame_counter);

    TrackedFrame out;
    out.rows.reserve(rows.size() * 7);
    for (const Eigen::RowVectorXf& row : rows) out.rows.insert(out.rows.end(), row.data(), row.data() + 7);
    out.ids = tracker.reported_ids();
    // A restored tracker numbers its tracks from its own counter, id_base below their ids.
    if (state_.id_base != 0) {
        for (std::size_t i = 0; i < out.ids.size(); ++i) {
            out.ids[i] += state_.id_base;
            out.rows[i * 7 + 4] = static_cast<float>(out.ids[i]);
        }
    }
    if (with_detections) {
        const std::vector<int>& matched = tracker.reported_detections();
        out.detections.assign(matched.begin(), matched.end());
    }
    return out;
}

void Tracker::reset() {
    TrackerState fresh{tavrin::make_tracker(config_)};
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = std::move(fresh);
    frame_count_.store(0);
}

std::string Tracker::save() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return save_state(state_);
}

void Tracker::load(const std::string& bytes) {
    TrackerState loaded{tavrin::make_tracker(config_)};
    load_state(bytes, loaded);
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = std::move(loaded);
    frame_count_.store(state_.tracker.frame_counter);
}

}  // namespace tavrin_python
