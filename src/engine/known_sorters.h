// The sorters already announced in a run, so that each is announced once.
#pragma once

#include <cstdint>

#include "protocol/sndp_msg.h"

constexpr int MAX_KNOWN_SORTERS = 256;

class KnownSorters {
public:
    void forget() { count_ = 0; }
    int count() const { return count_; }
    bool knows(const SndpCfgMsg& received) const;
    // False, and nothing stored, once the table is full.
    bool remember(const SndpCfgMsg& received);

private:
    SndpCfgMsg entries_[MAX_KNOWN_SORTERS];  // whole records, in order of first arrival
    // A hash of each entry's serial, so that a lookup on a busy network
    // compares whole serials only where the hashes agree.
    std::uint32_t serial_hashes_[MAX_KNOWN_SORTERS];
    int count_ = 0;
};
