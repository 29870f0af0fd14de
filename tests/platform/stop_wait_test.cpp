// The real platform's wait on a socket set, against a stop that lands
// after the run last looked for one and before the wait begins: the wait
// must end at once as interrupted, not at the next datagram.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "platform/signals.h"
#include "platform/sockets.h"

namespace {

// A set of one socket no datagram reaches (a port of its own on the
// loopback), with the stop handlers installed. Ends the process with 2
// where it cannot be made.
platform::SocketSet* quiet_set() {
    platform::install_stop_handlers();
    platform::UdpSocket* socket = platform::open_udp_socket();
    if (socket == nullptr || !platform::bind_socket(socket, platform::Endpoint{IpAddress{{127, 0, 0, 1}}, 0})) {
        std::_Exit(2);
    }
    platform::SocketSet* set = platform::open_socket_set(&socket, 1);
    if (set == nullptr) std::_Exit(2);
    return set;
}

// The wait on a quiet set with no deadline. An alarm ends a wait that
// never wakes, which kills the process with SIGALRM.
platform::ReceiveStatus wait_forever(platform::SocketSet* set) {
    alarm(5);
    static platform::DatagramBatch batch;
    const platform::ReceiveStatus status = platform::receive_batch(set, &batch, platform::NO_DEADLINE);
    alarm(0);
    return status;
}

// The wait after `signal` is raised in the window: after the run last
// looked for a stop, before the wait begins. Ends the process: with the
// stop's status where the wait ended as interrupted, 1 where it ended
// otherwise.
void wait_after(int signal) {
    platform::SocketSet* set = quiet_set();
    // The signal is held back while the run looks for a stop, and arrives
    // once it has looked, just before the wait.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    raise(signal);
    const bool seen_before = platform::stop_requested() != 0;
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
    const platform::ReceiveStatus status = wait_forever(set);
    const bool interrupted = status == platform::ReceiveStatus::interrupted && !seen_before;
    std::_Exit(interrupted ? platform::stop_requested() : 1);
}

// The wait, and `signal` raised by a timer 100 ms into it. Ends the
// process as wait_after does, and with 1 where the stop signals are still
// held afterwards.
void wait_then(int signal) {
    platform::SocketSet* set = quiet_set();
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = signal;
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) std::_Exit(2);
    itimerspec when{};
    when.it_value.tv_nsec = 100 * 1000 * 1000;
    if (timer_settime(timer, 0, &when, nullptr) != 0) std::_Exit(2);
    const platform::ReceiveStatus status = wait_forever(set);
    sigset_t held;
    sigprocmask(SIG_BLOCK, nullptr, &held);
    const bool let_through = sigismember(&held, SIGINT) == 0 && sigismember(&held, SIGTERM) == 0;
    const bool interrupted = status == platform::ReceiveStatus::interrupted && let_through;
    std::_Exit(interrupted ? platform::stop_requested() : 1);
}

TEST(StopWait, ASignalJustBeforeAWaitWithoutDeadlineEndsItAtOnce) {
    EXPECT_EXIT(wait_after(SIGINT), testing::ExitedWithCode(130), "");
    EXPECT_EXIT(wait_after(SIGTERM), testing::ExitedWithCode(143), "");
}

TEST(StopWait, ASignalDuringAWaitWithoutDeadlineEndsItAndIsLetThroughAgain) {
    EXPECT_EXIT(wait_then(SIGINT), testing::ExitedWithCode(130), "");
    EXPECT_EXIT(wait_then(SIGTERM), testing::ExitedWithCode(143), "");
}

}  // namespace
