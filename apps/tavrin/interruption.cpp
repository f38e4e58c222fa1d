#include "interruption.h"

#include <atomic>
#include <csignal>

namespace interruption {

namespace {

// Lock-free, so the handler may store into it and the worker threads read it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_signal(int signal) { g_signal.store(signal); }

}  // namespace

void catch_signals() {
    for (const int signal : kSignals) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        // Interrupted reads and writes resume: the run stops at its next check, not in a call.
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

int caught() { return g_signal.load(); }

void check() {
    if (const int signal = caught()) throw Interrupted(signal);
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
    }
    return "signal " + std::to_string(signal);
}

}  // namespace interruption
