// -o in a run that answers: a plan that puts back what each sorter
// broadcast before the run's first reply to it. The inventory's columns
// (inventory.h), a gateway of `none` where it had none and a DHCP row with
// no address or mask, and a note: `pending` while the sorter may still
// restart into the settings it was sent, which the plan reader answers
// even where the sorter broadcasts the row's settings (plan.h).
#pragma once

#include <cstddef>

#include "model/events.h"
#include "planfile/plan.h"
#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

constexpr const char ROLLBACK_HEADER[] = "serial,ip,mask,gateway,dhcp,location,interface_ip,interface_name,note";

struct RollbackRow {
    FieldText serial;
    HeardSettings before;      // as its sorter broadcast them before the reply
    const char* location;      // the plan's, whole; empty for none
    IpAddress interface;       // the address of the interface that heard it
    const char* interface_name;  // empty where unknown
    bool pending;
};

// A row holds at most a plan line's location and a handful of short fields.
constexpr std::size_t ROLLBACK_LINE_CAPACITY = 2 * MAX_PLAN_LINE;

// The row as the file holds it, without its line end. Returns its length;
// what fits of it is in `out`, NUL-ended.
std::size_t rollback_line(const RollbackRow& row, char* out, std::size_t capacity);
