// What a run's events carry from the engine that decides them to the
// report that shows them.
#pragma once

#include <cstdint>

#include "model/probe.h"
#include "model/row_outcome.h"
#include "model/setting_rules.h"
#include "model/sorter_table.h"
#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

struct Changes;

struct SentEvent {
    const SndpCfgMsg* msg;
    Endpoint destination;
    int count;
    IpAddress sent_from;  // the interface that answered
    const Changes* changes;  // what it changes; null where the run heard nothing before (firewall mode)
};

struct NotVerifiedEvent {
    const SndpCfgMsg* sent;
    int seconds;
    const SndpCfgMsg* last;  // what the target last broadcast after the reply; null when not heard
    Endpoint last_source;
    unsigned differences;  // Difference bits
    // It came back on DHCP from a link-local address: no server gave it a lease.
    bool link_local;
    // Back from its restart without the configuration, this many seconds
    // after the first reply: the run did not wait all of `seconds`. -1 where
    // it did.
    int restarted_after;
};

// A reply to a sorter of a plan: its first, or one sent again because the
// sorter still broadcasts its old settings.
struct RowAnsweredEvent {
    const SndpCfgMsg* reply;
    Endpoint destination;
    IpAddress sent_from;
    int attempt;  // from 1
    const Changes* changes;
};

// A sorter of a plan broadcasts its row's settings: at once (it needed no
// reply) or after its restart.
struct RowVerifiedEvent {
    const SndpCfgMsg* row;
    Endpoint source;
    bool already;
};

// Who holds an address a sorter was to be given: another sorter, or a host
// that answered for it (ARP).
struct AddressHolder {
    const SndpCfgMsg* sorter;  // null when a host answered
    HardwareAddress hardware;
    int seconds_ago;  // a host's: how old its answer is, 0 where it answered the probe (ProbeAnswer)
};

// A rule of model/setting_rules.h that a row's settings, completed from its
// sorter's broadcast, break: the setting (a Setting bit; 0 for none), its
// value as the row would send it, and the rule's phrase. `kept` where the
// value is the sorter's own, not the row's.
struct RuleBreak {
    unsigned setting;
    bool kept;
    char value[16];  // its first bytes: a mask is received text
    std::uint8_t value_length;
    Fault fault;
};

// Why a row was not answered, beside who holds its address.
enum class SkipKind {
    address_held,  // a sorter outside the plan, or a host (the AddressHolder)
    rule_broken,   // its settings, completed, break a rule (`rule`)
    serial_twice,  // its serial was heard from two addresses: two sorters (`also_at`)
};
struct SkipReason {
    SkipKind kind;
    const RuleBreak* rule;
    // serial_twice: where the sorter of the row broadcast from, and the other.
    IpAddress heard_from;
    IpAddress also_at;
};

// What a run says before it sends, and sends all the same.
enum class WarningKind {
    gateway_dropped,  // the sorter's gateway, kept, lies outside the new subnet: none is sent
    out_of_reach,     // the new address is outside every subnet of the interface that hears the sorter
};
struct RowWarning {
    WarningKind kind;
    const SndpCfgMsg* settings;  // as completed: the serial, the new address and subnet
    bool plan;                   // a plan's row, which gives a gateway by its cell, not by -g
    IpAddress gateway;           // gateway_dropped
    // gateway_dropped: the new subnet; out_of_reach: the subnet of the
    // interface that hears it, and that interface by its listener and the
    // listener's address.
    IpAddress subnet;
    IpAddress netmask;
    int listener;
    IpAddress interface;
};

// A sorter's settings as one of its broadcasts showed them.
struct HeardSettings {
    IpAddress source;
    std::uint8_t mask_length;  // of the mask text, whole
    char mask[16];             // its first bytes
    std::uint8_t gateway[4];
    bool dhcp;
};

// What a reply changes: the settings it gives otherwise than the sorter
// broadcast them before (Setting bits, compared as verification compares,
// so that none is exactly "already configured"; with DHCP turned on, the
// gateway too where it changes), each as it was and as the reply gives it.
struct Changes {
    unsigned settings;
    HeardSettings before;
    const SndpCfgMsg* after;
};

// A targeted run's reply about to be sent: what it changes, or that the
// sorter, on DHCP without a lease, is answered again with what it has.
struct Changing {
    const SndpCfgMsg* target;  // the reply's settings
    bool no_lease;
    const Changes* changes;
};

struct PlanRowResult {
    const SndpCfgMsg* row;
    RowOutcome outcome;
    unsigned differences;    // not_verified: what it last broadcast unlike the row (Difference bits)
    bool heard_after_reply;  // not_verified: whether it was heard at all after the reply
    bool link_local;         // not_verified: back on DHCP without a lease
    AddressHolder holder;    // skipped, would_skip, conflict: who holds its address
    SkipReason skip;         // skipped, would_skip: why
    const Changes* changes;  // what its reply changes, or would: null where none was or would be sent
    // would_send: the subnet of the interface that hears it, which the
    // address it would be given lies outside; null where it does not.
    const ListenerSubnet* outside;
    int attempts;            // replies sent
    // What it broadcast before any reply, and after the last one; each only
    // where `heard` and `back` say so. A row that needed no reply is back
    // with the settings it was heard with.
    bool heard;
    HeardSettings before;
    bool back;
    HeardSettings after;
};

// A reply that is not sent, and the run ends: what the line names.
enum class RefusalKind {
    sorter_address,  // another sorter broadcasts from the address
    host_address,    // another host answered for the address
    open_broadcast,  // firewall mode by broadcast with no serial to name the sorter: a static address
    open_dhcp,       // the same, turning DHCP on
    routed_broadcast,  // firewall mode with no serial to a -r off the workstation's subnets ending in 255
    network_address,   // -r is the network address of a subnet of the workstation
    nothing_at_remote,  // nobody answered firewall mode's probe of -r
    rule_broken,     // the settings, completed from the sorter's broadcast, break a rule
    serial_twice,    // the serial was heard from two addresses, and -r names neither
};
struct Refusal {
    RefusalKind kind;
    const char* address;  // as it was given
    AddressHolder holder;
    const SndpCfgMsg* target;  // rule_broken, serial_twice: the sorter's settings as completed
    const RuleBreak* rule;     // rule_broken
    IpAddress heard_from;      // serial_twice: the two addresses, the first heard first
    IpAddress also_at;
    // A refusal of -r: its address, and the workstation's subnet that holds
    // it, by an address of its interface, the mask, and the interface's name
    // (empty or null where the system gives none).
    IpAddress remote;
    IpAddress local;
    IpAddress netmask;
    const char* local_name;
};

// What the run says, with -v, of the addresses it asks about.
enum class ProbeNoteKind {
    not_supported,  // the system cannot ask: nothing is probed
    off_network,    // the address is on none of the workstation's networks
};

// A targeted or firewall run ended by Ctrl+C or a request to end: whether
// its sorter was sent the configuration, and how often.
struct Interrupted {
    const SndpCfgMsg* target;  // as the command line gives it
    int attempts;              // replies sent; firewall mode's series is one
    int exit_status;           // 130 after Ctrl+C, 143 after a request to end
};

struct PlanProgress {
    int verified;
    int sent;  // answered, not yet verified
    int waiting;  // not yet heard
    int seconds;
};

struct PlanSummary {
    const char* file;
    const PlanRowResult* rows;  // in file order
    int count;
    int seconds;
    bool preview;
    bool interrupted;  // ended by Ctrl+C or a request to end
    OutcomeCounts outcomes;
};
