#ifndef TAVRIN_PYTHON_TRACKER_H
#define TAVRIN_PYTHON_TRACKER_H

#include <tavrin/OCsort.h>
#include <tavrin/sequence/tracker_config.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavrin_python {

// What one update reports: M rows of seven floats (x1, y1, x2, y2, id, conf, class) and
// the M ids as exact integers.
struct TrackedFrame {
    std::vector<float> rows;
    std::vector<std::int64_t> ids;
};

// A tracker with its own id counter (independent of every other tracker) and no trace
// output. Calls run without the GIL; the mutex makes concurrent calls on one tracker take
// turns instead of racing. update throws std::invalid_argument for a matrix without six
// columns, before anything changes.
class Tracker {
public:
    explicit Tracker(const tavrin::TrackerConfig& config);

    // Tracks one frame. Must be called without the GIL held: it may wait for another thread.
    TrackedFrame update(Eigen::MatrixXf dets);

    const tavrin::TrackerConfig& config() const { return config_; }
    int frame_count() const { return frame_count_.load(); }

private:
    tavrin::TrackerConfig config_;
    ocsort::OCSort tracker_;
    std::mutex mutex_;
    // A copy of the tracker's frame counter that needs no lock to read.
    std::atomic<int> frame_count_{0};
};

}  // namespace tavrin_python

#endif
