#include "report/text_report.h"

#include "report/console.h"

namespace {

// A received text as it is printed. It is at most the rest of the record,
// and every byte of it takes at most four characters.
struct ShownText {
    char text[escaped_capacity(SNDP_MSG_SIZE)];
};

ShownText shown(const FieldText& field) {
    ShownText result;
    escape_received_text(field.text, field.length, result.text, sizeof result.text);
    return result;
}

ShownText shown_serial(const SndpCfgMsg& record) {
    return shown(read_text_field(record, record.serial));
}

const char* on_off(std::uint8_t dhcp_enabled) {
    return dhcp_enabled != 0 ? "On" : "Off";
}

// The comma-led texts stand as they are, whatever comes before them.
void print_flags(std::uint32_t flags, std::FILE* out) {
    static const struct {
        std::uint32_t bit;
        const char* text;
    } flag_texts[] = {
        {platform::INTERFACE_UP, "Interface up"},
        {platform::INTERFACE_BROADCAST, ", broadcasts are supported"},
        {platform::INTERFACE_MULTICAST, ", multicasts are supported"},
        {platform::INTERFACE_LOOPBACK, " (loopback)"},
        {platform::INTERFACE_POINT_TO_POINT, " (point-to-point)"},
    };
    for (const auto& flag : flag_texts) {
        if (flags & flag.bit) console_print(out, "%s", flag.text);
    }
}

void current_configuration(std::FILE* out, const SndpCfgMsg& record, const platform::Endpoint& source) {
    console_print(out, "Current configuration:\n");
    console_print(out, "    IP Address ...... %s\n", dotted(source.address).text);
    console_print(out, "    Subnet mask ..... %s\n", shown(read_text_field(record, record.subnet_mask)).text);
    if (has_gateway(record)) console_print(out, "    Gateway ......... %s\n", dotted(gateway_address(record)).text);
    console_print(out, "    DHCP ............ %s\n", on_off(record.dhcp_enabled));
}

// Which interface heard the sorter, and whether the sorter can be reached
// there at its address: on this cable, but outside its subnet, it cannot
// until it is given an address that is.
void heard_on(std::FILE* out, const LocalInterface& interface, const IpAddress& source) {
    console_print(out, "    Interface ....... %s\n", dotted(interface.address).text);
    if (in_subnet(source, interface.address, interface.netmask)) return;
    const std::uint32_t mask = ipv4_value(interface.netmask);
    const IpAddress network = ipv4_address(network_of(ipv4_value(interface.address), mask));
    console_print(out, "    (outside this interface's subnet %s/%d: configure it to reach it)\n", dotted(network).text,
                  prefix_length(mask));
}

// One line of what the sorter last broadcast, with what was sent beside it
// where the two differ.
void heard_line(std::FILE* err, const char* label, const char* heard, bool differs, const char* sent) {
    if (differs) {
        console_print(err, "    %s %s  (differs: sent %s)\n", label, heard, sent);
    } else {
        console_print(err, "    %s %s\n", label, heard);
    }
}

void last_broadcast(std::FILE* err, const NotVerifiedEvent& event) {
    const SndpCfgMsg& heard = *event.last;
    const SndpCfgMsg& sent = *event.sent;
    const unsigned d = event.differences;
    console_print(err, "What it last broadcast after the reply:\n");
    heard_line(err, "IP Address ......", dotted(event.last_source.address).text, d & DIFFERS_ADDRESS, sent.ip_address);
    heard_line(err, "Subnet mask .....", shown(read_text_field(heard, heard.subnet_mask)).text, d & DIFFERS_MASK,
               sent.subnet_mask);
    if (has_gateway(heard) || (d & DIFFERS_GATEWAY) != 0) {
        heard_line(err, "Gateway .........", has_gateway(heard) ? dotted(gateway_address(heard)).text : "none",
                   d & DIFFERS_GATEWAY, dotted(gateway_address(sent)).text);
    }
    heard_line(err, "DHCP ............", on_off(heard.dhcp_enabled), d & DIFFERS_DHCP, on_off(sent.dhcp_enabled));
}

}  // namespace

void TextReport::scanning_interfaces() {
    console_print(err_, "Scanning Local Network Interfaces . . .\n\n");
}

void TextReport::interface(const platform::InterfaceRecord& record) {
    // The netmask comes before the broadcast address, though the system's
    // record holds them the other way round.
    console_print(out_, "  IP: %16s", dotted(record.address).text);
    console_print(out_, " SubnetMask: %s ", dotted(record.netmask).text);
    console_print(out_, " Bcast Addr: %s", dotted(record.broadcast).text);
    console_print(out_, "\n  ");
    print_flags(record.flags, out_);
    console_print(out_, "\n\n");
}

void TextReport::started(const StartedEvent& event) {
    for (int i = 0; i < event.interface_count; ++i) {
        console_print(out_, "vormcfg running on network interface %s\n", dotted(event.interfaces[i]).text);
    }
    if (!serial_is_empty(*event.msg)) {
        console_print(out_, "Waiting for LumatrexExpert serial # %s\n", event.msg->serial);
    } else {
        console_print(out_, "Listening mode: Waiting for Lumatrex Expert broadcast activity...\n");
    }
    console_print(out_, "Press CTRL + C to quit\n\n");
}

void TextReport::sorter(const SorterEvent& event) {
    console_print(out_, "Serial Number '%s' is broadcasting.\n", shown_serial(*event.record).text);
    if (!verbose_) return;
    current_configuration(out_, *event.record, event.source);
    if (every_interface_) heard_on(out_, event.heard_on, event.source.address);
}

void TextReport::table_full(int capacity) {
    console_print(err_, "Note: %d sorters are listed; sorters heard from now on are not announced.\n", capacity);
}

void TextReport::sent(const SentEvent& event) {
    const SndpCfgMsg& msg = *event.msg;
    console_print(out_,
                  "\nThis is the configuration that was sent to '%s'.\n"
                  "Restart the sorter and re-run 'vormcfg -v' to verify this configuration:\n\n",
                  msg.serial);
    console_print(out_, "    IP Address ...... %s\n", msg.ip_address);
    if (msg.subnet_mask[0] != '\0') console_print(out_, "    Subnet mask ..... %s\n", msg.subnet_mask);
    if (has_gateway(msg)) console_print(out_, "    Gateway ......... %s\n", dotted(gateway_address(msg)).text);
    console_print(out_, "    DHCP ............ %s\n", on_off(msg.dhcp_enabled));
}

void TextReport::target_not_heard(const SndpCfgMsg& msg, int seconds) {
    console_print(err_, "Serial # %s was not heard within %d seconds.\n", msg.serial, seconds);
}

void TextReport::listening_done(int sorters, int seconds) {
    console_print(out_, "Sorters heard: %d in %d seconds.\n", sorters, seconds);
}

void TextReport::nothing_heard(const IpAddress& listened_on, int seconds, bool firewall_may_drop) {
    console_print(err_, "Hint: nothing was heard on %s; 'vormcfg -b all -v -t %d' listens on every interface.\n",
                  dotted(listened_on).text, seconds);
    if (firewall_may_drop) {
        console_print(err_,
                      "Hint: Windows Defender Firewall may be dropping UDP port 50003; see the README's Windows "
                      "section.\n");
    }
}

void TextReport::verifying(const SndpCfgMsg& msg, int seconds) {
    console_print(out_, "Waiting up to %d seconds for '%s' to restart with this configuration (Ctrl+C to stop)...\n",
                  seconds, msg.serial);
}

void TextReport::verified(const SndpCfgMsg& msg, const platform::Endpoint& source) {
    console_print(out_, "Verified: '%s' now broadcasts this configuration from %s.\n", msg.serial,
                  dotted(source.address).text);
}

void TextReport::not_verified(const NotVerifiedEvent& event) {
    console_print(err_, "Not verified: '%s' did not come back with this configuration within %d seconds.\n",
                  event.sent->serial, event.seconds);
    if (event.last == nullptr) {
        console_print(err_, "It was not heard after the reply.\n");
        return;
    }
    last_broadcast(err_, event);
    if (event.differences == DIFFERS_GATEWAY) {
        console_print(err_, "It kept its gateway: assigning a gateway needs scanner firmware v2.7 or above.\n");
    }
}

void TextReport::conflict(const IpAddress& address, const SndpCfgMsg& record) {
    console_print(err_, "Warning: %s is also the address of sorter '%s'.\n", dotted(address).text,
                  shown_serial(record).text);
}

void TextReport::failed(const FailedEvent& event) {
    console_print(err_, "%s\n", event.message);
}

void TextReport::no_route(const IpAddress& local, const IpAddress& destination) {
    console_print(err_, "Hint: no route from %s to %s; bind the interface that reaches it with -b.\n",
                  dotted(local).text, dotted(destination).text);
}
