#include "engine/known_sorters.h"

#include <cstring>

namespace {

constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15u;

// The serial as it is read for comparison, eight bytes at a time: every
// record heard on a busy network is hashed.
std::uint32_t serial_hash(const SndpCfgMsg& record) {
    const FieldText serial = read_text_field(record, record.serial);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(serial.text);
    std::uint64_t hash = serial.length;
    std::size_t i = 0;
    for (; i + 8 <= serial.length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        hash = (hash ^ word) * MIX;
        hash ^= hash >> 29;
    }
    if (i < serial.length) {
        std::uint64_t word = 0;
        for (; i < serial.length; ++i) word = word << 8 | text[i];
        hash = (hash ^ word) * MIX;
        hash ^= hash >> 29;
    }
    // The high half of a product: its low bits alone would depend on the
    // low bits of the serial's words only.
    return static_cast<std::uint32_t>((hash * MIX) >> 32);
}

}  // namespace

void KnownSorters::forget() {
    count_ = 0;
    for (std::int16_t& slot : index_) slot = NO_ENTRY;
}

// Entries with one hash sit in the order they were remembered along the
// slots from their hash on, so the first that matches is the first known.
int KnownSorters::find(const SndpCfgMsg& received) const {
    const std::uint32_t hash = serial_hash(received);
    for (std::uint32_t slot = hash % INDEX_SLOTS; index_[slot] != NO_ENTRY; slot = (slot + 1) % INDEX_SLOTS) {
        const int i = index_[slot];
        if (serial_hashes_[i] == hash && same_serial(received, entries_[i])) return i;
    }
    return -1;
}

int KnownSorters::holder_of(const IpAddress& address, const SndpCfgMsg* except, int from) const {
    for (int i = from; i < count_; ++i) {
        if (sources_[i] != address) continue;
        if (except == nullptr || !same_serial(*except, entries_[i])) return i;
    }
    return -1;
}

void KnownSorters::heard_again(int index, const SndpCfgMsg& received, const IpAddress& source) {
    std::memcpy(&entries_[index], &received, sizeof received);
    sources_[index] = source;
}

bool KnownSorters::remember(const SndpCfgMsg& received, const IpAddress& source) {
    if (count_ == MAX_KNOWN_SORTERS) return false;
    std::memcpy(&entries_[count_], &received, sizeof received);
    sources_[count_] = source;
    const std::uint32_t hash = serial_hash(received);
    serial_hashes_[count_] = hash;
    std::uint32_t slot = hash % INDEX_SLOTS;
    while (index_[slot] != NO_ENTRY) slot = (slot + 1) % INDEX_SLOTS;
    index_[slot] = static_cast<std::int16_t>(count_);
    ++count_;
    return true;
}
