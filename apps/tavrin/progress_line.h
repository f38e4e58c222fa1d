#ifndef TAVRIN_APPS_TAVRIN_PROGRESS_LINE_H
#define TAVRIN_APPS_TAVRIN_PROGRESS_LINE_H

#include "track_runner.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// A progress bar on standard error, redrawn a few times a second from its own thread while
// it lives, and wiped when it goes. Shown only when standard error is a terminal.
class ProgressLine {
public:
    ProgressLine(const RunProgress& progress, long sequences, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void draw(double seconds) const;

    const RunProgress& progress_;
    long sequences_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

#endif
