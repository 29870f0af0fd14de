/*
 * Reads the host's interface records and chooses from them: the interfaces -b all listens on, how
 * many of those lie beside a bound address, the name that holds an address, and the address that
 * -b NAME stands for. A listening interface is up and broadcast and not loopback, and only the
 * first such record of each interface index counts. resolve_bind_name rewrites the run's options
 * before any socket opens. It tries the name as given, then the part before a lone '@'. Names in
 * its lines are escaped as received text is.
 */
#include "exchange/interface_list.h"

#include <cstring>

#include "report/console.h"

namespace {

// Both the up and the broadcast bits must be set and the loopback bit clear; flags with only the
// up bit set fail.
bool listens_on(const platform::InterfaceRecord& record) {
    const std::uint32_t wanted = platform::INTERFACE_UP | platform::INTERFACE_BROADCAST;
    return (record.flags & wanted) == wanted && (record.flags & platform::INTERFACE_LOOPBACK) == 0;
}

// Whether an earlier record of the list belongs to the same interface.
bool interface_seen_before(const InterfaceList& list, int at) {
    // Only an earlier record that passes listens_on counts, so a failing first record of an index
    // does not hide a later one that passes.
    for (int i = 0; i < at; ++i) {
        if (list.records[i].index == list.records[at].index && listens_on(list.records[i])) return true;
    }
    return false;
}

}  // namespace

bool read_interface_list(platform::UdpSocket* socket, int capacity, InterfaceList* list) {
    list->count = 0;
    // Clamped to the array's size, so the query can never write past `records`.
    if (capacity > ALL_INTERFACES_CAPACITY) capacity = ALL_INTERFACES_CAPACITY;
    return platform::query_interface_list(socket, list->records, capacity, &list->count);
}

int choose_every_interface(const InterfaceList& list, ListenAddress* chosen, int capacity) {
    int count = 0;
    // Interfaces past `capacity` are dropped without notice.
    for (int i = 0; i < list.count && count < capacity; ++i) {
        if (!listens_on(list.records[i]) || interface_seen_before(list, i)) continue;
        const platform::InterfaceRecord& record = list.records[i];
        // `name` points into the record in `list`, so it stays valid only while `list` does.
        chosen[count++] = ListenAddress{record.address, record.netmask, record.name};
    }
    return count;
}

int every_interface_beside(const InterfaceList& list, const IpAddress& bound) {
    unsigned bound_index = 0;
    bool bound_listed = false;
    // Stops at the first record holding `bound`; bound_index is then that record's index. Where no
    // record holds it, bound_listed stays false and bound_index is not consulted.
    for (int i = 0; i < list.count && !bound_listed; ++i) {
        bound_listed = list.records[i].address == bound;
        bound_index = list.records[i].index;
    }
    int every = 0;
    bool another = false;
    for (int i = 0; i < list.count; ++i) {
        if (!listens_on(list.records[i]) || interface_seen_before(list, i)) continue;
        ++every;
        // For example, listening interfaces with indexes 2 and 3 and `bound` on index 2 give 2;
        // with only index 2 the result is 0. An unlisted `bound` makes any listening interface
        // count.
        if (!bound_listed || list.records[i].index != bound_index) another = true;
    }
    return another ? every : 0;
}

const char* name_of(const InterfaceList& list, const IpAddress& address) {
    for (int i = 0; i < list.count; ++i) {
        if (list.records[i].address == address) return list.records[i].name;
    }
    // The same empty string is returned when no record holds the address.
    return "";
}

namespace {

// What -b NAME quotes: as long as any interface's name, escaped as received text is.
struct QuotedName {
    // Sized by escaped_capacity, so the longest interface name fits once escaped.
    char text[escaped_capacity(platform::INTERFACE_NAME_SIZE)];
};

QuotedName quoted(const char* name) {
    QuotedName shown{};
    escape_received_text(name, std::strlen(name), shown.text, sizeof shown.text);
    return shown;
}

// Digits and dots only: meant as an address, most likely one cut short.
bool looks_like_an_address(const char* word) {
    // An empty word also passes, since it has no character to fail on.
    for (const char* c = word; *c != '\0'; ++c) {
        if (!is_digit(*c) && *c != '.') return false;
    }
    return true;
}

// `ip -br link` shows a veth's or a VLAN's name as NAME@PEER: with no
// interface named that whole, and one '@' in it, the part before it, in
// `name`. False where the word is not of that form.
bool name_before_peer(const char* word, char (&name)[platform::INTERFACE_NAME_SIZE]) {
    const char* at = std::strchr(word, '@');
    // Refuses a word with no '@', with '@' first, or with a second '@'. For example, "eth0.5@eth0"
    // yields "eth0.5".
    if (at == nullptr || at == word || std::strchr(at + 1, '@') != nullptr) return false;
    const std::size_t length = static_cast<std::size_t>(at - word);
    // The name must leave room for its terminator.
    if (length >= sizeof name) return false;
    std::memcpy(name, word, length);
    name[length] = '\0';
    return true;
}

}  // namespace

BindName resolve_bind_name(RunOptions& run, std::FILE* err) {
    if (run.bind_name == nullptr) return BindName::ready;
    IpAddress address{};
    platform::NamedInterface found = platform::find_named_interface(run.bind_name, &address);
    char before_peer[platform::INTERFACE_NAME_SIZE];
    // The part before '@' is tried only after a clean not_found, never after a failed read.
    if (found == platform::NamedInterface::not_found && name_before_peer(run.bind_name, before_peer)) {
        found = platform::find_named_interface(before_peer, &address);
        if (found == platform::NamedInterface::found) {
            console_print(err, "Note: no interface is named '%s'; bound '%s'.\n", quoted(run.bind_name).text,
                          quoted(before_peer).text);
        }
    }
    switch (found) {
        case platform::NamedInterface::found:
            // Setting bind_given makes choose_local_address take this address as it stands.
            run.bind_address = address;
            run.bind_given = true;
            return BindName::ready;
        case platform::NamedInterface::failed:
            console_print(err, "fatal: could not read this workstation's interfaces: %d\n", platform::last_error());
            return BindName::failed;
        case platform::NamedInterface::not_found: break;
    }
    // A word of only digits and dots is told it is no address; any other word is told no interface
    // has that name.
    if (looks_like_an_address(run.bind_name)) {
        console_print(err,
                      "fatal: -b '%s' is neither an address (four numbers) nor an interface name; 'vormcfg -v' "
                      "lists them.\n",
                      quoted(run.bind_name).text);
    } else {
        console_print(err, "fatal: -b '%s': no interface of this workstation has that name; 'vormcfg -v' lists them.\n",
                      quoted(run.bind_name).text);
    }
    return BindName::refused;
}
