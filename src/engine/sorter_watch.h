// -l in a listening run: whether each sorter still broadcasts. One that
// falls silent for longer than a few of its intervals is restarting (a
// sorter restarts to take new settings); one heard only once has no
// rhythm yet, and is only ever gone. After GONE_MS it is gone, and heard
// again it is back.
#pragma once

#include <cstdint>

#include "model/live_sorters.h"
#include "protocol/sndp_msg.h"

// Heard at `now`, after `last_heard` (0 the first time); `changed` when it
// broadcasts other settings, or from another address, than last time.
void watch_heard(LiveSorter& sorter, std::uint64_t last_heard, std::uint64_t now, bool changed);

// Whether a sorter broadcasts other settings than before: its address
// text, mask, gateway or DHCP flag.
bool other_settings(const SndpCfgMsg& was, const SndpCfgMsg& is);

// The time is `now`, and it was last heard at `last_heard`.
void watch_silence(LiveSorter& sorter, std::uint64_t last_heard, std::uint64_t now);
