/*
 * Draws the progress bar from a background thread that wakes every 200 ms and reads counters that
 * other threads update in a RunProgress. The destructor sets stop_ under the mutex, wakes the
 * thread, joins it and then wipes the line. When the bar is disabled or standard error is not a
 * terminal, no thread starts and the destructor does nothing.
 */
#include "progress_line.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

ProgressLine::ProgressLine(const RunProgress& progress, long sequences, bool enabled)
    : progress_(progress), sequences_(sequences) {
    if (!enabled || ::isatty(STDERR_FILENO) == 0) return;
    thread_ = std::thread([this] {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for returns true only once stop_ is set, while each 200 ms timeout returns false
        // and redraws.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; }))
            draw(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::fputs("\r\033[K", stderr);  // leave the line clean for what follows
    std::fflush(stderr);
}

void ProgressLine::draw(double seconds) const {
    const long done = progress_.sequences_done.load();
    const long frames = progress_.frames_done.load();
    const long loaded = progress_.frames_loaded.load();
    constexpr int kWidth = 24;
    // The share of sequences done is scaled to 24 cells: with 3 of 8 done, 24 * 3 / 8 fills 9
    // cells.
    const int filled = sequences_ > 0 ? static_cast<int>(kWidth * done / sequences_) : 0;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r\033[K[%s] %ld/%ld sequences, %ld/%ld frames, %.0f frames/s", bar.c_str(), done, sequences_,
                 frames, loaded, seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
    std::fflush(stderr);
}
