// The sorters already announced in a run, so that each is announced once.
#pragma once

#include <cstdint>

#include "model/sorter_limit.h"
#include "protocol/sndp_msg.h"

class KnownSorters {
public:
    KnownSorters() { forget(); }
    void forget();
    int count() const { return count_; }
    // The sorter's place in the table, or -1.
    int find(const SndpCfgMsg& received) const { return find(read_text_field(received, received.serial)); }
    // The same by the serial's text, for a caller that has read it already:
    // on a busy network every record is looked up.
    int find(const FieldText& serial) const;
    bool knows(const SndpCfgMsg& received) const { return find(received) >= 0; }
    // False, and nothing stored, once the table is full.
    bool remember(const SndpCfgMsg& received, const IpAddress& source);
    // Sorter `index` heard again: what it broadcast last, and from where. A
    // sorter that restarts on a new address leaves its old one free.
    void heard_again(int index, const SndpCfgMsg& received, const IpAddress& source);
    // Its last record: the serial stays the one it was first known by.
    const SndpCfgMsg& record(int index) const { return entries_[index]; }
    const IpAddress& source(int index) const { return sources_[index]; }
    // The first sorter from place `from` on, other than `except` (by serial;
    // null for none), that broadcasts from `address`, or -1.
    int holder_of(const IpAddress& address, const SndpCfgMsg* except, int from = 0) const;

private:
    // Whole records, in order of first arrival, each its last; on lines of
    // their own, as each lookup compares one serial and copies one record.
    alignas(64) SndpCfgMsg entries_[MAX_SORTERS];
    IpAddress sources_[MAX_SORTERS];
    // The entries by their serials' hashes, open-addressed: a lookup among
    // 256 sorters looks at one or two slots rather than every entry. A slot
    // holds what tells serials apart without reading the entry, so that a
    // lookup on a busy network, where the table is mostly out of the cache,
    // reads one slot and one entry. An entry is never removed, only all at
    // once.
    struct Slot {
        std::uint32_t hash;
        std::int16_t entry;  // NO_ENTRY where free
        std::uint8_t length;  // of the serial
    };
    static constexpr int INDEX_SLOTS = 2 * MAX_SORTERS;
    static constexpr std::int16_t NO_ENTRY = -1;
    Slot index_[INDEX_SLOTS];
    int count_ = 0;
};
