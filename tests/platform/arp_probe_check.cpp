// The platform's ARP prober on its own, for the end-to-end tests:
//
//   arp_probe_check WAIT_MS ADDRESS...
//
// starts one probe per address, waits WAIT_MS milliseconds and prints one
// line per address, in the order given:
//
//   ADDRESS answered aa:bb:cc:dd:ee:ff
//   ADDRESS answered aa:bb:cc:dd:ee:ff 12 s ago   (what the system held from before the probe)
//   ADDRESS no_answer
//   ADDRESS not_supported
//
// At most as many addresses as a run probes at once. A probe that could
// not start says why on stderr. Exit status 0, or 2 for
// a wrong command line and 1 when no prober could be opened.
#include "model/sorter_limit.h"
#include "platform/arp_prober.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "protocol/ipv4.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3 || argc - 2 > MAX_SORTERS) {
        std::fprintf(stderr, "usage: arp_probe_check WAIT_MS ADDRESS... (at most %d addresses)\n", MAX_SORTERS);
        return 2;
    }
    char* end = nullptr;
    const unsigned long wait_ms = std::strtoul(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0') {
        std::fprintf(stderr, "arp_probe_check: %s is no number of milliseconds\n", argv[1]);
        return 2;
    }
    const int count = argc - 2;
    IpAddress addresses[MAX_SORTERS];
    for (int i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        if (parse_dotted_quad(argv[2 + i], &value) != DottedQuad::valid) {
            std::fprintf(stderr, "arp_probe_check: %s is no IPv4 address\n", argv[2 + i]);
            return 2;
        }
        addresses[i] = ipv4_address(value);
    }
    if (!platform::start_network()) {
        std::fprintf(stderr, "arp_probe_check: the network could not be started (error %d)\n",
                     platform::last_error());
        return 1;
    }
    platform::ArpProber* prober = platform::open_arp_prober(count);
    if (prober == nullptr) {
        std::fprintf(stderr, "arp_probe_check: no prober (error %d)\n", platform::last_error());
        platform::stop_network();
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (!platform::start_probe(prober, i, addresses[i])) {
            std::fprintf(stderr, "arp_probe_check: %s: not started (error %d)\n", dotted(addresses[i]).text,
                         platform::last_error());
        }
    }
    platform::sleep_until(platform::precise_microseconds() + static_cast<std::uint64_t>(wait_ms) * 1000u);
    for (int i = 0; i < count; ++i) {
        HardwareAddress hardware{};
        int seconds_ago = 0;
        const platform::ProbeVerdict verdict = platform::probe_verdict(prober, i, &hardware, &seconds_ago);
        const AddressText shown = dotted(addresses[i]);
        switch (verdict) {
        case platform::ProbeVerdict::answered:
            std::printf("%s answered %s", shown.text, colon_hex(hardware).text);
            if (seconds_ago > 0) std::printf(" %d s ago", seconds_ago);
            std::printf("\n");
            break;
        case platform::ProbeVerdict::no_answer:
            std::printf("%s no_answer\n", shown.text);
            break;
        case platform::ProbeVerdict::not_supported:
            std::printf("%s not_supported\n", shown.text);
            break;
        }
    }
    std::fflush(stdout);
    platform::close_arp_prober(prober);
    platform::stop_network();
    return 0;
}
