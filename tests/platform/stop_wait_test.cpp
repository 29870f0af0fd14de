// The real platform's wait on a socket set, against a stop that lands
// after the run last looked for one and before the wait begins: the wait
// must end at once as interrupted, not at the next datagram.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "platform/signals.h"
#include "platform/sockets.h"

namespace {

// A socket no datagram reaches (a port of its own on the loopback), in a
// set, and the wait on it with no deadline after `signal` is raised. Ends
// the process: with the stop's status where the wait ended as
// interrupted, 1 where it ended otherwise. An alarm ends a wait that never
// wakes, which kills the process with SIGALRM.
void wait_after(int signal) {
    platform::install_stop_handlers();
    platform::UdpSocket* socket = platform::open_udp_socket();
    if (socket == nullptr || !platform::bind_socket(socket, platform::Endpoint{IpAddress{{127, 0, 0, 1}}, 0})) {
        std::_Exit(2);
    }
    platform::SocketSet* set = platform::open_socket_set(&socket, 1);
    if (set == nullptr) std::_Exit(2);
    // The window: the signal is held back while the run looks for a stop,
    // and arrives once it has looked, just before the wait.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    raise(signal);
    const bool seen_before = platform::stop_requested() != 0;
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
    alarm(5);
    static platform::DatagramBatch batch;
    const platform::ReceiveStatus status = platform::receive_batch(set, &batch, platform::NO_DEADLINE);
    alarm(0);
    const bool interrupted = status == platform::ReceiveStatus::interrupted && !seen_before;
    std::_Exit(interrupted ? platform::stop_requested() : 1);
}

TEST(StopWait, ASignalJustBeforeAWaitWithoutDeadlineEndsItAtOnce) {
    EXPECT_EXIT(wait_after(SIGINT), testing::ExitedWithCode(130), "");
    EXPECT_EXIT(wait_after(SIGTERM), testing::ExitedWithCode(143), "");
}

}  // namespace
