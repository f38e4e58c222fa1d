#ifndef TAVRIN_PYTHON_TRACKER_STATE_H
#define TAVRIN_PYTHON_TRACKER_STATE_H

#include <tavrin/OCsort.h>

#include <stdexcept>
#include <string>

namespace tavrin_python {

// Bytes that are not a state written by save_state.
class StateError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What a tracker holds beyond its parameters, in the exact bits: the counters, every track
// with its Kalman filter and the numbering, written from the library's public fields so that
// a restored tracker goes on exactly as the saved one would have. Native byte order and float
// format, checked when read back.
std::string save_state(const ocsort::OCSort& tracker);

// Reads bytes of save_state into `tracker`, which must be fresh and set up with the saved
// tracker's parameters (they are not part of the bytes). Throws StateError, leaving `tracker`
// as it was, for bytes that save_state did not write.
void load_state(const std::string& bytes, ocsort::OCSort& tracker);

}  // namespace tavrin_python

#endif
