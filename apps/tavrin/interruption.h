#ifndef TAVRIN_APPS_TAVRIN_INTERRUPTION_H
#define TAVRIN_APPS_TAVRIN_INTERRUPTION_H

// Ctrl-C, kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) end a run between two steps
// instead of in the middle of one, so that every file is written whole or not at all and no
// temporary file stays behind; the verb then says what it wrote and exits 128 + the signal.

#include <stdexcept>
#include <string>

namespace interruption {

// Thrown by check() once a signal came; the verb catches it where it can say what it wrote.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal) : std::runtime_error("interrupted"), signal_(signal) {}
    int signal() const { return signal_; }

private:
    int signal_;
};

// Catches the three signals from now on. One the process was started ignoring (nohup's
// SIGHUP, a background job's SIGINT) stays ignored.
void catch_signals();

// The signal caught so far, or 0.
int caught();

// Throws Interrupted when a signal was caught.
void check();

// "SIGINT", "SIGTERM" or "SIGHUP".
std::string signal_name(int signal);

// What a shell reports for a program ended by the signal: 128 + its number (130 for SIGINT).
inline int exit_status(int signal) { return 128 + signal; }

}  // namespace interruption

#endif
