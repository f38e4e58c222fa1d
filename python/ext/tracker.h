#ifndef TAVRIN_PYTHON_TRACKER_H
#define TAVRIN_PYTHON_TRACKER_H

#include "tracker_state.h"

#include <tavrin/OCsort.h>
#include <tavrin/sequence/tracker_config.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin_python {

// What one update reports: M rows of seven floats (x1, y1, x2, y2, id, conf, class), the M
// ids as exact integers and, when asked for, the M detection rows they matched (-1: none).
struct TrackedFrame {
    std::vector<float> rows;
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> detections;
};

// A tracker with its own id counter (independent of every other tracker), no trace output and
// the library's frame clock: each update names its frame, and every frame since the last
// update ages every track. Calls run without the GIL; the mutex makes concurrent calls on one
// tracker take turns instead of racing. update throws std::invalid_argument for a matrix
// without six columns or a frame that does not follow the last one, before anything changes.
class Tracker {
public:
    // frame passed to update for "the frame after the last one".
    static constexpr std::int64_t kNextFrame = 0;

    explicit Tracker(const tavrin::TrackerConfig& config);
    // An independent snapshot that goes on exactly as the original would.
    Tracker(const Tracker& other);
    Tracker& operator=(const Tracker&) = delete;

    // Tracks one frame. Must be called without the GIL held: it may wait for another thread.
    TrackedFrame update(Eigen::MatrixXf dets, std::int64_t frame, bool with_detections);
    // Back to the state of a new tracker with the same parameters.
    void reset();

    // The state as bytes (see tracker_state.h), and a fresh tracker set to bytes of another
    // with this one's parameters. load throws StateError, leaving the tracker as it was.
    std::string save() const;
    void load(const std::string& bytes);

    const tavrin::TrackerConfig& config() const { return config_; }
    int frame_count() const { return frame_count_.load(); }

private:
    // other's tracker, copied under other's lock.
    static ocsort::OCSort locked_copy(const Tracker& other);

    tavrin::TrackerConfig config_;
    ocsort::OCSort tracker_;
    mutable std::mutex mutex_;
    // A copy of the tracker's frame counter that needs no lock to read.
    std::atomic<int> frame_count_{0};
};

}  // namespace tavrin_python

#endif
