#include "engine/known_sorters.h"

#include <cstring>

namespace {

constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15u;

static_assert(SNDP_MSG_SIZE <= 255, "a serial's length fits its byte");

// The serial as it is read for comparison, eight bytes at a time: every
// record heard on a busy network is hashed.
std::uint32_t serial_hash(const FieldText& serial) {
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
    for (Slot& slot : index_) slot.entry = NO_ENTRY;
}

// Entries with one hash sit in the order they were remembered along the
// slots from their hash on, so the first that matches is the first known.
int KnownSorters::find(const FieldText& serial) const {
    const std::uint32_t hash = serial_hash(serial);
    for (std::uint32_t at = hash % INDEX_SLOTS; index_[at].entry != NO_ENTRY; at = (at + 1) % INDEX_SLOTS) {
        const Slot& slot = index_[at];
        if (slot.hash == hash && slot.length == serial.length &&
            std::memcmp(entries_[slot.entry].serial, serial.text, serial.length) == 0) {
            return slot.entry;
        }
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
    if (count_ == MAX_SORTERS) return false;
    std::memcpy(&entries_[count_], &received, sizeof received);
    sources_[count_] = source;
    const FieldText serial = read_text_field(received, received.serial);
    const std::uint32_t hash = serial_hash(serial);
    std::uint32_t at = hash % INDEX_SLOTS;
    while (index_[at].entry != NO_ENTRY) at = (at + 1) % INDEX_SLOTS;
    index_[at] = Slot{hash, static_cast<std::int16_t>(count_), static_cast<std::uint8_t>(serial.length)};
    ++count_;
    return true;
}
