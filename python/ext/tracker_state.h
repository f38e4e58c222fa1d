#ifndef TAVRIN_PYTHON_TRACKER_STATE_H
#define TAVRIN_PYTHON_TRACKER_STATE_H

#include <tavrin/OCsort.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrin_python {

// What a tracker holds beyond its parameters, in the exact bits: the frame counter, every
// track with its Kalman filter, and the numbering. Written from the library's public fields,
// so that a restored tracker goes on exactly as the saved one would have.
//
// The library numbers new tracks from a counter it keeps to itself. A restored tracker starts
// that counter at 0 again; its tracks are therefore stored `id_base` below their ids, and
// every id the tracker reports is its own plus id_base (0 for a tracker never restored).
struct TrackerState {
    ocsort::OCSort tracker;
    std::int64_t id_base = 0;
    std::int64_t last_frame = 0;  // the frame clock's last frame; 0 before the first
};

// Bytes that are not a state written by save_state.
class StateError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The state as bytes (native byte order and float format, checked when read back).
std::string save_state(const TrackerState& state);

// Reads bytes of save_state into `state`, whose tracker must be fresh and set up with the
// saved tracker's parameters (they are not part of the bytes). Throws StateError, leaving
// `state` as it was, for bytes that save_state did not write.
void load_state(const std::string& bytes, TrackerState& state);

}  // namespace tavrin_python

#endif
