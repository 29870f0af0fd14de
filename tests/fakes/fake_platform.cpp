/*
 * Backs the platform layer with one file-scope Platform record, so that tests script what the
 * program sees and read back what it did. The fake namespace's helpers fill that record: reset
 * sets the defaults, fail and fail_from arm failures for each operation, and the arrive family
 * queues Arrivals stamped with script_time. The platform functions consume that queue and append
 * to its logs, and those that can be scripted to fail first pass through failing, which counts
 * their calls. There are two clocks: monotonic_now, which waits, sends and sleeps move forward,
 * and the calendar clock, which moves only by clock_step at each reading. Counters, queues and
 * armed failures persist until reset replaces the record.
 */
#include "fakes/fake_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

// The scripted platform answers every concern's calls.
#include "platform/arp_prober.h"
#include "platform/clock.h"
#include "platform/command_line_words.h"
#include "platform/files.h"
#include "platform/interfaces.h"
#include "platform/signals.h"
#include "platform/sockets.h"
#include "platform/terminal.h"
#include "platform/whole_file.h"
#include "platform/winsock_errors.h"

namespace fake {

namespace {

// The one record that both namespaces read and write. It is zero-initialised at startup and
// replaced as a whole by reset.
Platform the_platform;

// Counts every call of the operation, armed or not, so fails_from is measured against all calls
// since reset. Example: after fail_from(send, 2, e), calls 0 and 1 pass and call 2 and every later
// call fail, with error set to e for last_error.
bool failing(Operation operation) {
    const int op = static_cast<int>(operation);
    const int call = the_platform.calls[op]++;
    if (!the_platform.fails[op] || call < the_platform.fails_from[op]) return false;
    the_platform.error = the_platform.failing_error;
    return true;
}

// What has been written to `stream` so far, buffered bytes included.
long written_to(std::FILE* stream) {
    // Flushing first makes buffered bytes count, and the end position after the seek is then the
    // total written. A null stream gives -1, the value Sent uses for no watched output.
    if (stream == nullptr) return -1;
    std::fflush(stream);
    std::fseek(stream, 0, SEEK_END);
    return std::ftell(stream);
}

}  // namespace

// Assigning a fresh Platform clears counters, queues and armed failures. The fields set after it
// are the defaults tests build on.
Platform& reset() {
    the_platform = Platform{};
    the_platform.host_name_resolves = true;
    the_platform.host_addresses = {IpAddress{{192, 168, 1, 10}}};
    the_platform.clock = platform::CalendarTime{2017, 12, 0, 31, 23, 59, 59, 999};
    the_platform.monotonic_now = CLOCK_START;
    the_platform.command_line_keeps_bytes = true;
    the_platform.arp_supported = true;
    // Starting script_time equal to monotonic_now makes the first scripted arrivals already due
    // when the first read happens.
    the_platform.script_time = CLOCK_START;
    return the_platform;
}

Platform& state() {
    return the_platform;
}

// Arming from call 0 makes every call fail.
void fail(Operation operation, int error) {
    fail_from(operation, 0, error);
}

// failing_error is a single value for all operations, so arming a second operation changes the
// error the first one reports too.
void fail_from(Operation operation, int call, int error) {
    the_platform.fails[static_cast<int>(operation)] = true;
    the_platform.fails_from[static_cast<int>(operation)] = call;
    the_platform.failing_error = error;
}

// Moves only the stamp given to later arrivals. monotonic_now catches up when receive_batch takes
// one of them.
void elapse(std::uint64_t milliseconds) {
    the_platform.script_time += milliseconds;
}

void arrive(const std::vector<std::uint8_t>& bytes, IpAddress source, std::uint16_t port) {
    arrive_on(0, bytes, source, port);
}

// receive_batch looks only at the front of the queue, so the order of scripting is the order of
// delivery.
void arrive_on(int socket, const std::vector<std::uint8_t>& bytes, IpAddress source, std::uint16_t port) {
    the_platform.arrivals.push_back(
        Arrival{platform::ReceiveStatus::datagram, bytes, {source, port}, 0, the_platform.script_time, socket});
}

// Example: two broadcasts scripted at time T are queued at T and again at T+1000. script_time
// stays at T+1000, so later arrivals follow the second round.
void arrive_twice(const std::vector<Broadcast>& broadcasts) {
    for (const Broadcast& broadcast : broadcasts) arrive(broadcast.bytes, broadcast.source, broadcast.port);
    elapse(BROADCAST_INTERVAL_MS);
    for (const Broadcast& broadcast : broadcasts) arrive(broadcast.bytes, broadcast.source, broadcast.port);
}

void arrive_twice(const std::vector<std::uint8_t>& bytes, IpAddress source, std::uint16_t port) {
    arrive_twice({Broadcast{bytes, source, port}});
}

// A non-datagram outcome from an empty source on socket 0. error is what last_error reports when
// the status is failed.
void arrive_status(platform::ReceiveStatus status, int error) {
    the_platform.arrivals.push_back(Arrival{status, {}, {{{0, 0, 0, 0}}, 0}, error, the_platform.script_time, 0});
}

// When receive_batch takes this arrival, it copies exit_status into stop_status for stop_requested
// and returns interrupted.
void request_stop(int exit_status) {
    Arrival arrival{platform::ReceiveStatus::interrupted, {}, {{{0, 0, 0, 0}}, 0}, 0, the_platform.script_time, 0};
    arrival.stop_status = exit_status;
    the_platform.arrivals.push_back(arrival);
}

}  // namespace fake

namespace platform {

// Handles are slots of the_sockets. id is the opening order and is copied into each Sent record.
struct UdpSocket {
    int id;  // in the order opened, from 0
};

// Holds only how many sockets are waited on. An arrival scripted for an index at or above count is
// consumed as interrupted.
struct SocketSet {
    int count;
};

namespace {
// open_udp_socket refuses only once sockets_opened exceeds MAX_SOCKETS, so it hands out up to
// MAX_SOCKETS + 1 handles. Closing frees no slot.
UdpSocket the_sockets[MAX_SOCKETS + 1];
// There is one set: each open overwrites its count and returns the same pointer.
SocketSet the_set;
}

// Counted only when the start succeeds.
bool start_network() {
    if (fake::failing(fake::Operation::start_network)) return false;
    ++fake::the_platform.network_starts;
    return true;
}

void stop_network() {
    ++fake::the_platform.network_stops;
}

int last_error() {
    return fake::the_platform.error;
}

UdpSocket* open_udp_socket() {
    // The scripted failure is checked before the limit, so an armed failure reports failing_error
    // rather than 24.
    if (fake::failing(fake::Operation::open_socket)) return nullptr;
    fake::Platform& p = fake::the_platform;
    if (p.sockets_opened > MAX_SOCKETS) {
        p.error = 24;  // as EMFILE
        return nullptr;
    }
    UdpSocket* socket = &the_sockets[p.sockets_opened];
    socket->id = p.sockets_opened++;
    return socket;
}

// Only counted. sockets_opened is not lowered, so later opens still take fresh slots.
void close_socket(UdpSocket*) {
    ++fake::the_platform.sockets_closed;
}

bool enable_broadcast(UdpSocket*) {
    if (fake::failing(fake::Operation::enable_broadcast)) return false;
    fake::the_platform.broadcast_enabled = true;
    return true;
}

// A scripted failure records nothing. Otherwise bound_to keeps the first bind and binds logs every
// bind.
bool bind_socket(UdpSocket*, const Endpoint& local) {
    if (fake::failing(fake::Operation::bind_socket)) return false;
    fake::Platform& p = fake::the_platform;
    if (!p.bound) p.bound_to = local;
    p.bound = true;
    p.binds.push_back(local);
    return true;
}

// The socket array is not kept, only its count.
SocketSet* open_socket_set(UdpSocket* const*, int count) {
    the_set.count = count;
    ++fake::the_platform.socket_sets_opened;
    return &the_set;
}

void close_socket_set(SocketSet*) {
    ++fake::the_platform.socket_sets_closed;
}

namespace {

// Puts one scripted datagram in the batch's next slot.
void take(const fake::Arrival& arrival, DatagramBatch* batch) {
    // Copies at most DATAGRAM_CAPACITY bytes into the slot at batch->count. The caller keeps count
    // below BATCH_CAPACITY. Example: an arrival one byte longer than DATAGRAM_CAPACITY is cut to
    // DATAGRAM_CAPACITY and marked truncated.
    ReceivedDatagram& got = batch->datagrams[batch->count];
    const std::size_t length = arrival.bytes.size() < DATAGRAM_CAPACITY ? arrival.bytes.size() : DATAGRAM_CAPACITY;
    // The copy is skipped for an empty arrival, whose data() need not point anywhere.
    if (length > 0) std::memcpy(batch->data[batch->count], arrival.bytes.data(), length);
    got.length = length;
    got.source = arrival.source;
    got.truncated = arrival.status == ReceiveStatus::truncated || arrival.bytes.size() > DATAGRAM_CAPACITY;
    ++batch->count;
}

// Whether a scripted arrival can join a read as a datagram of its batch.
bool joins(const fake::Arrival& arrival, int socket, std::uint64_t now) {
    // Only datagrams on the same socket, already due by the clock as it stood after the first one,
    // and carrying no stop may join. A stop, another status, a later arrival or one for another
    // socket ends the batch and waits for the next read.
    const bool datagram = arrival.status == ReceiveStatus::datagram || arrival.status == ReceiveStatus::truncated;
    return datagram && arrival.socket == socket && arrival.at <= now && arrival.stop_status == 0;
}

}  // namespace

// The front arrival is taken only if it falls by the deadline. With a deadline, an empty queue or
// a later front moves the clock to the deadline and times out without consuming anything. Without
// one, an empty queue fails with SCRIPT_EXHAUSTED. Otherwise the clock moves to the arrival, any
// stop is latched, and a datagram opens a batch that takes the following arrivals that join.
// Example: batch_limit 4, then three due datagrams on socket 0 followed by one on socket 1, gives
// a batch of three and logs 3 in batches.
ReceiveStatus receive_batch(SocketSet* set, DatagramBatch* batch, std::uint64_t deadline) {
    const int count = set->count;
    fake::Platform& p = fake::the_platform;
    // A scripted failure consumes nothing and leaves the clock where it was.
    if (fake::failing(fake::Operation::receive)) return ReceiveStatus::failed;
    const bool in_time = !p.arrivals.empty() && (deadline == NO_DEADLINE || p.arrivals.front().at <= deadline);
    if (!in_time && deadline != NO_DEADLINE) {
        // The clock only moves forward, so an earlier deadline leaves it unchanged.
        if (p.monotonic_now < deadline) p.monotonic_now = deadline;
        return ReceiveStatus::timed_out;
    }
    if (!in_time) {
        p.error = fake::SCRIPT_EXHAUSTED;
        return ReceiveStatus::failed;
    }
    const fake::Arrival next = p.arrivals.front();
    p.arrivals.pop_front();
    if (p.monotonic_now < next.at) p.monotonic_now = next.at;
    if (next.stop_status != 0) p.stop_status = next.stop_status;
    // The arrival is already consumed and its stop latched, so the next read moves on to the
    // following one.
    if (next.socket >= count) {
        // Scripted for a socket the run did not open: it never arrives.
        return ReceiveStatus::interrupted;
    }
    if (next.status == ReceiveStatus::failed) p.error = next.error;
    // Any other scripted status is returned without touching the batch.
    if (next.status != ReceiveStatus::datagram && next.status != ReceiveStatus::truncated) return next.status;
    batch->which = next.socket;
    batch->count = 0;
    take(next, batch);
    // A batch_limit of 0 or 1 gives batches of one, since the first arrival is taken before the
    // loop checks the limit.
    const int limit = p.batch_limit < BATCH_CAPACITY ? p.batch_limit : BATCH_CAPACITY;
    while (batch->count < limit && !p.arrivals.empty() && joins(p.arrivals.front(), next.socket, p.monotonic_now)) {
        take(p.arrivals.front(), batch);
        p.arrivals.pop_front();
    }
    p.batches.push_back(batch->count);
    return ReceiveStatus::datagram;
}

// Every attempt is logged first, with the clock before this send, and moves the clock by
// send_milliseconds, so a failed send is still recorded and takes time. Then an armed send failure
// returns -1. Otherwise send_results, indexed by attempt number, may replace the result and set
// error to failing_error. Example: send_results {-1} with a 20-byte datagram makes the first send
// return -1 and later ones return 20.
long send_datagram(UdpSocket* socket, const void* data, std::size_t length, const Endpoint& destination,
                   bool dont_route) {
    fake::Platform& p = fake::the_platform;
    const std::size_t number = p.sent.size();
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    p.sent.push_back(fake::Sent{std::vector<std::uint8_t>(bytes, bytes + length), destination, dont_route,
                                socket->id, fake::written_to(p.watched_output), p.fine_timing,
                                p.monotonic_now});
    p.monotonic_now += p.send_milliseconds;
    if (fake::failing(fake::Operation::send)) return -1;
    if (number < p.send_results.size() && p.send_results[number] != static_cast<long>(length)) {
        p.error = p.failing_error;
        return p.send_results[number];
    }
    return static_cast<long>(length);
}

// Copies at most capacity addresses and drops the rest. An empty address list counts as failure
// even when the name resolves.
bool resolve_host_addresses(IpAddress* addresses, int capacity, int* count) {
    const fake::Platform& p = fake::the_platform;
    *count = 0;
    if (!p.host_name_resolves) return false;
    for (const IpAddress& address : p.host_addresses) {
        if (*count < capacity) addresses[(*count)++] = address;
    }
    return *count > 0;
}

bool query_interface_list(UdpSocket*, InterfaceRecord* records, int capacity, int* count) {
    fake::Platform& p = fake::the_platform;
    // Counted before the failure check, so failed queries count too.
    ++p.interface_queries;
    if (fake::failing(fake::Operation::query_interfaces)) return false;
    // A list that does not fit fails as a whole rather than being cut short.
    if (p.interfaces.size() > static_cast<std::size_t>(capacity)) {
        p.error = 105;  // the list does not fit, as ENOBUFS
        return false;
    }
    int found = 0;
    for (const fake::Interface& interface : p.interfaces) {
        // Example: interfaces scripted with indexes 0, 7 and 0 get 1, 7 and 3.
        const unsigned index = interface.index != 0 ? interface.index : static_cast<unsigned>(found + 1);
        InterfaceRecord& record = records[found++];
        record = InterfaceRecord{index, interface.address, interface.netmask, interface.broadcast, interface.flags, {}};
        // snprintf cuts a long name to the buffer and always ends it with a terminator.
        std::snprintf(record.name, sizeof record.name, "%s", interface.name);
    }
    *count = found;
    return true;
}

NamedInterface find_named_interface(const char* name, IpAddress* address) {
    fake::Platform& p = fake::the_platform;
    // An unreadable list is reported before any name is compared. After that, the first exact byte
    // match wins.
    if (p.names_unreadable_error != 0) {
        p.error = p.names_unreadable_error;
        return NamedInterface::failed;
    }
    for (const fake::Interface& interface : p.interfaces) {
        if (std::strcmp(interface.name, name) != 0) continue;
        *address = interface.address;
        return NamedInterface::found;
    }
    return NamedInterface::not_found;
}

// Uses Winsock's numbers on every host, so the errors a test scripts for failed binds and sends
// are classified the same way everywhere.
BindFailure classify_bind_failure(int error) {
    return winsock_bind_failure(error);
}

bool is_terminal(std::FILE*) {
    return fake::the_platform.terminal;
}

TerminalSize terminal_size(std::FILE*) {
    return fake::the_platform.terminal_size;
}

// The saved mode is always {0, false}, and restore_terminal does nothing with it.
bool enable_cursor_control(std::FILE*, TerminalMode* before) {
    *before = TerminalMode{0, false};
    return fake::the_platform.cursor_control;
}

void restore_terminal(std::FILE*, const TerminalMode&) {}

void install_stop_handlers() {
    fake::the_platform.stop_handlers_installed = true;
}

// Nonzero only after receive_batch has taken a stop arrival. It stays set until reset.
int stop_requested() {
    return fake::the_platform.stop_status;
}

// Files are the test's own, on the real file system.
FileRead read_file(const char* path, char* buffer, std::size_t capacity, std::size_t* size, int* error) {
    std::FILE* file = std::fopen(path, "rb");
    // A failed open reports errno before any reading is attempted.
    if (file == nullptr) {
        *error = errno;
        return FileRead::failed;
    }
    return read_whole_file(file, buffer, capacity, size, error);
}

bool path_exists(const char* path) {
    std::error_code ignored;
    // An error from the file system query counts as the path not existing.
    return std::filesystem::exists(std::filesystem::u8path(path), ignored);
}

NewFile create_new_file(const char* path, std::FILE** file, int* error) {
    // An existing path is refused with EEXIST before fopen, since "wb" would empty it.
    if (path_exists(path)) {
        *error = EEXIST;
        return NewFile::exists;
    }
    *file = std::fopen(path, "wb");
    if (*file != nullptr) return NewFile::created;
    *error = errno;
    return NewFile::failed;
}

bool close_synced(std::FILE* file, int* error) {
    // The stream is closed even when the flush fails. The result reports only the flush.
    const bool written = std::fflush(file) == 0;
    if (!written) *error = errno;
    std::fclose(file);
    return written;
}

bool sync_file(std::FILE* file, int* error) {
    const bool written = std::fflush(file) == 0;
    if (!written) *error = errno;
    return written;
}

bool end_file_here(std::FILE* file, int* error) {
    const long at = std::ftell(file);
    if (at < 0 || std::fflush(file) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

Rename rename_new(const char* from, const char* to, int* error) {
    // An existing target is refused with EEXIST instead of being replaced.
    if (path_exists(to)) {
        *error = EEXIST;
        return Rename::taken;
    }
    std::error_code failure;
    std::filesystem::rename(std::filesystem::u8path(from), std::filesystem::u8path(to), failure);
    if (!failure) return Rename::done;
    *error = failure.value();
    return Rename::failed;
}

void remove_file(const char* path) {
    std::error_code ignored;
    // Errors are ignored, so removing a missing file is not a failure.
    std::filesystem::remove(std::filesystem::u8path(path), ignored);
}

void current_utc_time(CalendarTime* now) {
    fake::Platform& p = fake::the_platform;
    ++p.clock_reads;
    *now = p.clock;
    p.clock.milliseconds = static_cast<std::uint16_t>(p.clock.milliseconds + p.clock_step);
}

SendFailure classify_send_failure(int error) {
    return winsock_send_failure(error);
}

// The address given to each slot, and whether its probe started.
struct ArpProber {
    std::vector<IpAddress> slots;
    std::vector<bool> started;
};

ArpProber* open_arp_prober(int slot_count) {
    ++fake::the_platform.probers_opened;
    // Every open returns this one static prober and resets all of its slots to not started.
    static ArpProber prober;
    prober.slots.assign(static_cast<std::size_t>(slot_count), IpAddress{});
    prober.started.assign(static_cast<std::size_t>(slot_count), false);
    return &prober;
}

namespace {

// As the systems' probers: a slot past those opened is refused.
bool is_slot(const ArpProber* prober, int slot) {
    return slot >= 0 && static_cast<std::size_t>(slot) < prober->slots.size();
}

}  // namespace

void close_arp_prober(ArpProber*) {
    ++fake::the_platform.probers_closed;
}

bool start_probe(ArpProber* prober, int slot, const IpAddress& address) {
    if (!is_slot(prober, slot)) return false;
    // Every probe on a slot in range is logged, even when ARP is unsupported. In that case the
    // slot stays not started and probe_verdict answers not_supported.
    fake::the_platform.probed.push_back(address);
    prober->slots[slot] = address;
    prober->started[slot] = fake::the_platform.arp_supported;
    return fake::the_platform.arp_supported;
}

ProbeVerdict probe_verdict(ArpProber* prober, int slot, HardwareAddress* hardware, int* seconds_ago) {
    *seconds_ago = 0;
    if (!is_slot(prober, slot) || !prober->started[slot]) return ProbeVerdict::not_supported;
    // Neighbours are looked up at each verdict, so one added after the probe started still
    // answers. The first match wins.
    for (const auto& neighbour : fake::the_platform.neighbours) {
        if (neighbour.address != prober->slots[slot]) continue;
        *hardware = neighbour.hardware;
        *seconds_ago = neighbour.seconds_ago;
        return ProbeVerdict::answered;
    }
    return ProbeVerdict::no_answer;
}

bool firewall_may_drop_incoming() {
    return fake::the_platform.firewall_may_drop;
}

bool command_line_keeps_bytes() {
    return fake::the_platform.command_line_keeps_bytes;
}

void read_command_line(int argc, char** argv, int* count, char*** words) {
    *count = argc;
    *words = argv;
}

// The fine clock is the monotonic one: a wait moves it as a pause does.
std::uint64_t precise_microseconds() {
    // Milliseconds to microseconds.
    return fake::the_platform.monotonic_now * 1000u;
}

// Waits are logged in whole milliseconds, rounded down, and an instant already passed logs 0.
// late_wakes moves the clock but not the log. Example: monotonic_now 1000000 and an instant of
// 1000002500 µs give a wait of 2, which is logged, and the clock moves to 1000002 plus any late
// wake.
void sleep_until(std::uint64_t instant_microseconds) {
    fake::Platform& p = fake::the_platform;
    const std::uint64_t now = p.monotonic_now * 1000u;
    const std::uint64_t wait = instant_microseconds > now ? (instant_microseconds - now) / 1000u : 0;
    const std::size_t number = p.sleeps.size();
    p.sleeps.push_back(static_cast<unsigned>(wait));
    p.monotonic_now += wait + (number < p.late_wakes.size() ? p.late_wakes[number] : 0u);
}

void begin_fine_timing() {
    // Each Sent copies this flag, so a test can tell which sends were made while fine timing was
    // held.
    fake::the_platform.fine_timing = true;
    ++fake::the_platform.fine_timing_begins;
}

void end_fine_timing() {
    fake::the_platform.fine_timing = false;
}

std::uint64_t monotonic_milliseconds() {
    return fake::the_platform.monotonic_now;
}

}  // namespace platform
