// The sorters already announced in a run, so that each is announced once.
#pragma once

#include <cstdint>

#include "protocol/sndp_msg.h"

constexpr int MAX_KNOWN_SORTERS = 256;

class KnownSorters {
public:
    void forget() { count_ = 0; }
    int count() const { return count_; }
    // The sorter's place in the table, or -1.
    int find(const SndpCfgMsg& received) const;
    bool knows(const SndpCfgMsg& received) const { return find(received) >= 0; }
    // False, and nothing stored, once the table is full.
    bool remember(const SndpCfgMsg& received, const IpAddress& source);
    // Where sorter `index` broadcast from last: a sorter that restarts on a
    // new address leaves its old one free.
    void moved(int index, const IpAddress& source) { sources_[index] = source; }
    const SndpCfgMsg& record(int index) const { return entries_[index]; }
    // The first sorter from place `from` on, other than `except` (by serial;
    // null for none), that broadcasts from `address`, or -1.
    int holder_of(const IpAddress& address, const SndpCfgMsg* except, int from = 0) const;

private:
    SndpCfgMsg entries_[MAX_KNOWN_SORTERS];  // whole records, in order of first arrival
    IpAddress sources_[MAX_KNOWN_SORTERS];
    // A hash of each entry's serial, so that a lookup on a busy network
    // compares whole serials only where the hashes agree.
    std::uint32_t serial_hashes_[MAX_KNOWN_SORTERS];
    int count_ = 0;
};
