#include "platform/signals.h"

#include <csignal>

namespace platform {

namespace {

// Set by the signal handler, read by the run between waits.
volatile std::sig_atomic_t stop_status = 0;

void note_stop(int signal) {
    stop_status = signal == SIGINT ? 130 : 143;
}

}  // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait in poll() ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_requested() {
    return stop_status;
}

}  // namespace platform
