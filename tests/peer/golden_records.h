// The golden records of testdata/ and the settings each carries, for the C++
// tests that hold a copy of the record's layout to them: the tool's, the
// simulator's and the peer's. Nothing here knows where a field lies: the
// bytes come from the files, and each test reads them through its own copy.
// lab/golden_records.py is the same table for the Python side.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testdata {

// Calendar time in UTC, in the order the record holds it.
struct Stamp {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day_of_week;  // Sunday is 0
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
    std::uint16_t milliseconds;
};

struct Record {
    const char* file;  // in testdata/
    bool refused;      // malformed: every reader must refuse the whole record
    // What the record carries (for a refused one: what it would carry, were
    // it well formed).
    std::uint32_t msg_type;
    const char* serial;
    const char* ip;
    const char* mask;
    bool dhcp;
    std::uint8_t gateway[4];  // all zero: none
    Stamp stamp;
};

constexpr std::uint32_t BROADCAST = 1;
constexpr std::uint32_t REPLY = 3;

inline const Record RECORDS[] = {
    {"broadcast.hex", false, BROADCAST, "514555571", "10.9.0.77", "255.255.252.0", false, {10, 9, 3, 254},
     {2026, 3, 6, 14, 9, 26, 53, 589}},
    {"reply_gateway.hex", false, REPLY, "514555555", "10.9.0.101", "255.255.255.0", false, {10, 9, 0, 1},
     {2027, 8, 4, 19, 17, 42, 31, 706}},
    {"reply_no_gateway.hex", false, REPLY, "514555556", "10.9.0.102", "255.255.255.0", false, {0, 0, 0, 0},
     {2028, 5, 1, 22, 6, 38, 47, 913}},
    {"reply_dhcp.hex", false, REPLY, "514555557", "", "", true, {0, 0, 0, 0}, {2029, 10, 4, 25, 21, 15, 9, 444}},
    {"reply_longest_texts.hex", false, REPLY, "GOLDEN-514555555-ABCDEFGHIJ", "192.168.123.234", "255.255.255.248",
     true, {192, 168, 123, 233}, {2031, 11, 4, 27, 13, 45, 56, 789}},
    {"malformed_magic.hex", true, REPLY, "514555555", "10.9.0.101", "255.255.255.0", false, {10, 9, 0, 1},
     {2027, 8, 4, 19, 17, 42, 31, 706}},
};

inline bool has_gateway(const Record& record) {
    return (record.gateway[0] | record.gateway[1] | record.gateway[2] | record.gateway[3]) != 0;
}

using Bytes = std::vector<std::uint8_t>;

// The bytes of a hex fixture: hex digits, whitespace anywhere between bytes,
// "#" to the end of a line a comment. Empty, and the test failed, when the
// file cannot be read.
inline Bytes read_hex_fixture(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return Bytes();
    }
    std::string digits;
    for (std::string line; std::getline(file, line);) {
        for (char c : line.substr(0, line.find('#'))) {
            if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
        }
    }
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        EXPECT_EQ(end, pair.c_str() + 2) << "not a hex byte: " << pair << " in " << path;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    EXPECT_EQ(digits.size() % 2, 0u) << "half a byte at the end of " << path;
    return bytes;
}

inline Bytes bytes_of(const Record& record) {
    return read_hex_fixture(std::string(VORMCFG_TESTDATA_DIR) + "/" + record.file);
}

}  // namespace testdata
