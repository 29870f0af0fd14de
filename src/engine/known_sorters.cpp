#include "engine/known_sorters.h"

#include <cstring>

namespace {

// FNV-1a over the serial as it is read for comparison.
std::uint32_t serial_hash(const SndpCfgMsg& record) {
    const FieldText serial = read_text_field(record, record.serial);
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < serial.length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(serial.text[i])) * 16777619u;
    }
    return hash;
}

}  // namespace

bool KnownSorters::knows(const SndpCfgMsg& received) const {
    const std::uint32_t hash = serial_hash(received);
    for (int i = 0; i < count_; ++i) {
        if (serial_hashes_[i] == hash && same_serial(received, entries_[i])) return true;
    }
    return false;
}

bool KnownSorters::remember(const SndpCfgMsg& received) {
    if (count_ == MAX_KNOWN_SORTERS) return false;
    std::memcpy(&entries_[count_], &received, sizeof received);
    serial_hashes_[count_] = serial_hash(received);
    ++count_;
    return true;
}
