#include "platform/arp_prober.h"

#include "platform/win32_sockets_internal.h"

#include <iphlpapi.h>

#include <cstdlib>
#include <cstring>

namespace platform {

// SendARP waits for the answer, seconds for an address nobody holds: each
// probe asks in a worker thread of its own, which leaves its result in the
// probe's slot.
struct ProbeSlot {
    IPAddr address;  // written before the worker starts
    HANDLE worker;   // null until a probe starts here
    bool refused;    // the last start failed: the verdict is not_supported
    volatile LONG state;
    // The worker's result, written before it sets state to PROBE_DONE.
    DWORD result;
    ULONG length;
    ULONG hardware[2];
};

struct ArpProber {
    int slot_count;
    ProbeSlot* slots;  // slot_count of them, allocated apart: see close_arp_prober()
};

namespace {

constexpr LONG PROBE_IDLE = 0;
constexpr LONG PROBE_RUNNING = 1;
constexpr LONG PROBE_DONE = 2;
// A worker needs little stack; this much is only reserved, not committed.
constexpr SIZE_T PROBE_STACK = 256 * 1024;
// How long closing waits for workers still in SendARP.
constexpr ULONGLONG PROBE_CLOSE_WAIT_MS = 250;
constexpr ULONG ETHERNET_ADDRESS_LENGTH = 6;

DWORD WINAPI ask_for_address(void* parameter) {
    ProbeSlot* probe = static_cast<ProbeSlot*>(parameter);
    ULONG hardware[2] = {};
    ULONG length = sizeof hardware;
    probe->result = SendARP(probe->address, 0, hardware, &length);
    probe->length = length;
    std::memcpy(probe->hardware, hardware, sizeof hardware);
    // A full barrier: the slot's result is whole before the verdict sees it done.
    InterlockedExchange(&probe->state, PROBE_DONE);
    return 0;
}

LONG probe_state(ProbeSlot& probe) {
    return InterlockedCompareExchange(&probe.state, PROBE_IDLE, PROBE_IDLE);
}

}  // namespace

ArpProber* open_arp_prober(int slot_count) {
    ArpProber* prober = static_cast<ArpProber*>(std::calloc(1, sizeof(ArpProber)));
    ProbeSlot* slots = static_cast<ProbeSlot*>(std::calloc(static_cast<std::size_t>(slot_count), sizeof(ProbeSlot)));
    if (prober == nullptr || slots == nullptr) {
        std::free(prober);
        std::free(slots);
        WSASetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    prober->slot_count = slot_count;
    prober->slots = slots;
    return prober;
}

void close_arp_prober(ArpProber* prober) {
    const ULONGLONG deadline = GetTickCount64() + PROBE_CLOSE_WAIT_MS;
    bool all_ended = true;
    for (int slot = 0; slot < prober->slot_count; ++slot) {
        ProbeSlot& probe = prober->slots[slot];
        if (probe.worker == nullptr) continue;
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (WaitForSingleObject(probe.worker, left) != WAIT_OBJECT_0) all_ended = false;
        CloseHandle(probe.worker);  // the thread runs on without its handle
    }
    // A worker still in SendARP writes its slot when the call returns, so
    // the slots (about 40 bytes each) stay allocated for it, rather than
    // closing wait the seconds SendARP may take to give up on an address.
    if (all_ended) std::free(prober->slots);
    std::free(prober);
}

bool start_probe(ArpProber* prober, int slot, const IpAddress& address) {
    if (slot < 0 || slot >= prober->slot_count) {
        WSASetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ProbeSlot& probe = prober->slots[slot];
    probe.refused = true;
    if (probe.worker != nullptr) {
        // The slot's earlier probe still asks, and will write its result here.
        if (probe_state(probe) == PROBE_RUNNING) {
            WSASetLastError(ERROR_BUSY);
            return false;
        }
        CloseHandle(probe.worker);
        probe.worker = nullptr;
    }
    std::memcpy(&probe.address, address.octets, sizeof probe.address);
    probe.state = PROBE_RUNNING;  // the thread's start publishes the slot to it
    probe.worker = CreateThread(nullptr, PROBE_STACK, ask_for_address, &probe, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                nullptr);
    if (probe.worker == nullptr) {
        probe.state = PROBE_IDLE;
        WSASetLastError(static_cast<int>(GetLastError()));
        return false;
    }
    probe.refused = false;
    return true;
}

// SendARP asks the network each time: its answer is always fresh.
ProbeVerdict probe_verdict(ArpProber* prober, int slot, HardwareAddress* hardware, int* seconds_ago) {
    *seconds_ago = 0;
    if (slot < 0 || slot >= prober->slot_count) return ProbeVerdict::not_supported;
    ProbeSlot& probe = prober->slots[slot];
    const LONG state = probe_state(probe);
    if (probe.refused || state == PROBE_IDLE) return ProbeVerdict::not_supported;
    if (state == PROBE_RUNNING) return ProbeVerdict::no_answer;
    // Wine has no SendARP and says so; every other failure is an address
    // nobody answered for.
    if (probe.result == ERROR_NOT_SUPPORTED) return ProbeVerdict::not_supported;
    if (probe.result != NO_ERROR || probe.length != ETHERNET_ADDRESS_LENGTH) return ProbeVerdict::no_answer;
    std::memcpy(hardware->bytes, probe.hardware, ETHERNET_ADDRESS_LENGTH);
    return ProbeVerdict::answered;
}

}  // namespace platform
