// A row completed when it is decided, once its sorter has been heard: each
// setting it does not give is what the sorter broadcasts, but a gateway it
// keeps that lies outside a new subnet, which is useless there and is
// dropped; and the whole is held to the rules a row written whole is held to.
// From then on these are the row's settings: its reply, its verification
// and what the reports show.
#pragma once

#include "model/events.h"
#include "model/setting_rules.h"
#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

struct Completed {
    SndpCfgMsg settings;
    bool gateway_dropped;
    IpAddress dropped_gateway;
    RuleBreak rule;  // its `setting` 0 where none is broken
};

// `given` and `gives` as the row has them (Setting bits), `heard` the
// sorter's latest broadcast from `source`. `naming` is how the lines name an
// address the row gives; one kept is the sorter's.
Completed complete_row(const SndpCfgMsg& given, unsigned gives, const SndpCfgMsg& heard, const IpAddress& source,
                       const AddressNaming& naming);
