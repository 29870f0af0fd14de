#include "platform/signals.h"

#include "platform/posix_signals_internal.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Set by the signal handler, read by the run between waits. A handler has
// nowhere else to write: these are the process's, as the signal is.
volatile std::sig_atomic_t stop_status = 0;
// A pipe the handler writes a byte into: its reading end sits in every
// socket set's wait, so a stop noted after the run last looked, and before
// the wait began, still ends the wait at once. Never read: a stop stands.
int stop_pipe[2] = {-1, -1};
// Where a stop leaves a wait inside the kernel that watches no descriptor;
// null while none is armed.
sigjmp_buf* volatile stop_escape = nullptr;

void note_stop(int signal) {
    const int saved = errno;
    stop_status = signal == SIGINT ? 130 : 143;
    const char byte = 1;
    if (stop_pipe[1] >= 0) (void)!write(stop_pipe[1], &byte, 1);
    errno = saved;
    sigjmp_buf* const escape = stop_escape;
    if (escape == nullptr) return;
    stop_escape = nullptr;
    siglongjmp(*escape, 1);
}

}  // namespace

void install_stop_handlers() {
    // A pipe that cannot be made leaves the waits as they were: woken by
    // the signal itself, if it lands inside them.
    if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        stop_pipe[0] = -1;
        stop_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait in progress ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_requested() {
    return stop_status;
}

int stop_descriptor() {
    return stop_pipe[0];
}

void arm_stop_escape(sigjmp_buf* escape) {
    stop_escape = escape;
}

void after_stop_escape() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace platform
