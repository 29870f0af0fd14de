// -b NAME against the names the system holds: on Windows an adapter's
// UTF-16 name against the UTF-8 the command line gave.
#include "platform/interface_name.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(InterfaceName, TypedUtf8MatchesTheAdaptersUtf16NameUnitForUnit) {
    // Units as Windows keeps them, written out: wchar_t is wider on Linux.
    const wchar_t ethernet_2[] = {'E', 't', 'h', 'e', 'r', 'n', 'e', 't', ' ', '2', 0};
    const wchar_t with_umlaut[] = {'L', 'A', 'N', '-', 'V', 'e', 'r', 'b', 'i', 'n', 'd', 'u', 'n', 'g', ' ',
                                   0x00E4, 0};
    const wchar_t with_en_dash[] = {'H', 'a', 'l', 'l', 'e', ' ', 0x2013, ' ', '2', 0};
    const wchar_t with_emoji[] = {'W', 'i', 0xD83D, 0xDCF6, 0};  // U+1F4F6, a surrogate pair
    const wchar_t empty[] = {0};
    struct Case {
        const char* what;
        const wchar_t* system_name;
        const char* typed;
        bool equal;
    };
    const Case cases[] = {
        {"the same ASCII name", ethernet_2, "Ethernet 2", true},
        {"another case", ethernet_2, "ethernet 2", false},
        {"a blank more", ethernet_2, "Ethernet 2 ", false},
        {"the name's start only", ethernet_2, "Ethernet", false},
        {"the name and more", ethernet_2, "Ethernet 22", false},
        {"two bytes in UTF-8", with_umlaut, "LAN-Verbindung \xC3\xA4", true},
        {"a Latin-1 byte for the same letter", with_umlaut, "LAN-Verbindung \xE4", false},
        {"an overlong encoding of the same letter", with_umlaut, "LAN-Verbindung \xE0\x83\xA4", false},
        {"three bytes in UTF-8", with_en_dash, "Halle \xE2\x80\x93 2", true},
        {"a hyphen for the dash", with_en_dash, "Halle - 2", false},
        {"the dash cut short", with_en_dash, "Halle \xE2\x80", false},
        {"four bytes, two units", with_emoji, "Wi\xF0\x9F\x93\xB6", true},
        {"the pair encoded one by one (CESU-8)", with_emoji, "Wi\xED\xA0\xBD\xED\xB3\xB6", false},
        {"nothing typed against a name", ethernet_2, "", false},
        {"a name against an empty one", empty, "Ethernet 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::utf16_name_equals(c.system_name, c.typed), c.equal);
    }
}

TEST(InterfaceName, ALongNameIsCutBeforeTheCharacterThatDoesNotFit) {
    struct Case {
        const char* name;
        std::size_t capacity;
        const char* copied;
    };
    const Case cases[] = {
        {"eth0", 8, "eth0"},
        {"eth0", 5, "eth0"},                               // exactly fits with its NUL
        {"ethernet", 5, "ethe"},                           // ASCII: cut anywhere
        {"ab\xC3\xA4", 4, "ab"},                           // the second byte of a would not fit
        {"ab\xC3\xA4", 5, "ab\xC3\xA4"},
        {"a\xE2\x80\x93z", 4, "a"},                        // the dash: cut before its first byte
        {"a\xE2\x80\x93z", 5, "a\xE2\x80\x93"},
        {"\xF0\x9F\x93\xB6x", 4, ""},
        {"x", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.capacity));
        char out[16];
        std::memset(out, '#', sizeof out);
        platform::copy_interface_name(c.name, out, c.capacity);
        EXPECT_STREQ(out, c.copied);
        EXPECT_EQ(out[c.capacity], '#') << "written past the capacity";
    }
}

}  // namespace
