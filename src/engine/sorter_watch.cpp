/*
 * Tracks whether each sorter still broadcasts. watch_heard learns a sorter's shortest gap between
 * broadcasts and marks it back after a silence, and watch_silence marks it restarting or gone as
 * time passes with nothing heard. other_settings compares the fields of two broadcasts. Both
 * watchers change state only through set_state, so `changed` keeps the time of the last real
 * change of state.
 */
#include "engine/sorter_watch.h"

#include <cstring>

#include "engine/rhythm.h"

namespace {

void set_state(LiveSorter& sorter, SorterState state, std::uint64_t now) {
    // Setting the state it already has keeps the earlier change time.
    if (sorter.state == state) return;
    sorter.state = state;
    sorter.changed = now;
}

}  // namespace

bool other_settings(const SndpCfgMsg& was, const SndpCfgMsg& is) {
    const FieldText was_ip = read_text_field(was, was.ip_address);
    const FieldText is_ip = read_text_field(is, is.ip_address);
    const FieldText was_mask = read_text_field(was, was.subnet_mask);
    const FieldText is_mask = read_text_field(is, is.subnet_mask);
    // Lengths are compared first, so memcmp reads only bytes both texts hold. The DHCP flags are
    // compared as booleans, so any two nonzero values count as equal.
    return was_ip.length != is_ip.length || std::memcmp(was_ip.text, is_ip.text, is_ip.length) != 0 ||
           was_mask.length != is_mask.length || std::memcmp(was_mask.text, is_mask.text, is_mask.length) != 0 ||
           std::memcmp(was.gateway, is.gateway, sizeof is.gateway) != 0 || (was.dhcp_enabled != 0) != (is.dhcp_enabled != 0);
}

void watch_heard(LiveSorter& sorter, std::uint64_t last_heard, std::uint64_t now, bool changed) {
    if (last_heard == 0) {
        sorter = LiveSorter{SorterState::broadcasting, now, 0};
        return;
    }
    // A clock at or before the last broadcast gives a gap of 0 rather than wrapping around as an
    // unsigned value.
    const std::uint64_t gap = now > last_heard ? now - last_heard : 0;
    // A silence long enough to be called a restart says nothing of the
    // rhythm, whether or not the time was looked at during it.
    const bool silence = sorter.state == SorterState::restarting || sorter.state == SorterState::gone ||
                         (sorter.interval != 0 && gap > restart_silence_for(sorter.interval)) || gap > GONE_MS;
    // The interval only shrinks toward the shortest gap seen. With an interval of 2000, a gap of
    // 1500 makes it 1500, and a gap of 3000 leaves it at 2000.
    if (!silence && gap >= SAME_BROADCAST_MS && (sorter.interval == 0 || gap < sorter.interval)) sorter.interval = gap;
    if (silence) set_state(sorter, SorterState::back, now);
    // Other settings move the change time without changing the state.
    if (changed) sorter.changed = now;
}

void watch_silence(LiveSorter& sorter, std::uint64_t last_heard, std::uint64_t now) {
    if (now <= last_heard) return;
    const std::uint64_t silent = now - last_heard;
    // Gone is checked first. Restarting also needs a learned interval, so a sorter heard once can
    // only become gone.
    if (silent > GONE_MS) {
        set_state(sorter, SorterState::gone, now);
    } else if (sorter.interval != 0 && silent > restart_silence_for(sorter.interval) &&
               sorter.state != SorterState::gone) {
        set_state(sorter, SorterState::restarting, now);
    }
}
