/*
 * Checks JsonLine, which gathers one JSON object at a time. json_begin opens the object, the
 * member and open/close calls add to it, and json_end writes it with a newline to a stream. Text
 * is escaped so that any byte sequence comes out as ASCII that maps back to the same bytes. An
 * object that does not fit is dropped whole.
 */
#include "report/json_line.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/test_support.h"

namespace {

using test_support::CapturedStream;

// Runs a member-adding function between json_begin and json_end and returns what reached the
// stream.
std::string written(void (*build)(JsonLine&)) {
    CapturedStream out;
    JsonLine line;
    json_begin(line);
    build(line);
    json_end(line, out.get());
    return out.text();
}

TEST(JsonLine, TextFromTheNetworkBecomesLosslessAscii) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string json;  // the string as written
        bool hex_added;
    };
    const Case cases[] = {
        {"printable ASCII as it is", "514555555 A-z~", "\"514555555 A-z~\"", false},
        {"empty", "", "\"\"", false},
        {"quote and backslash escaped", "a\"b\\c", "\"a\\\"b\\\\c\"", false},
        {"a literal backslash-x text stays text", "A\\x1BZ", "\"A\\\\x1BZ\"", false},
        {"control bytes", std::string("\x00\x1b\x1f\x7f", 4), "\"\\u0000\\u001b\\u001f\\u007f\"", true},
        {"Latin-1 and C1 bytes by code point", "\xe9\x9b\xff", "\"\\u00e9\\u009b\\u00ff\"", true},
        {"UTF-8 is kept byte by byte", "\xc3\xa9", "\"\\u00c3\\u00a9\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStream out;
        JsonLine line;
        json_begin(line);
        json_text(line, "serial", c.bytes.data(), c.bytes.size());
        json_hex_if_escaped(line, "serial_hex", c.bytes.data(), c.bytes.size());
        json_end(line, out.get());
        std::string expected = "{\"serial\":" + c.json;
        if (c.hex_added) {
            expected += ",\"serial_hex\":\"";
            // The hex member spells every byte as two lower-case digits, e.g. the bytes 0x00 0x1b
            // give 001b.
            for (unsigned char byte : c.bytes) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", byte);
                expected += digits;
            }
            expected += "\"";
        }
        EXPECT_EQ(out.text(), expected + "}\n");
    }
}

// A null key adds an array element rather than a member. Commas go between members and between
// elements but not after an opening bracket, and an empty array or object is still closed.
TEST(JsonLine, MembersArraysAndNestedObjects) {
    EXPECT_EQ(written([](JsonLine& line) {
                  json_text(line, "event", "not_verified");
                  json_number(line, "seconds", 300);
                  json_open_array(line, "differs");
                  json_text(line, nullptr, "gateway");
                  json_text(line, nullptr, "dhcp");
                  json_close_array(line);
                  json_open_array(line, "none");
                  json_close_array(line);
                  json_open_object(line, "last");
                  json_null(line, "gateway");
                  json_bool(line, "dhcp", false);
                  json_close_object(line);
                  json_bool(line, "done", true);
              }),
              "{\"event\":\"not_verified\",\"seconds\":300,\"differs\":[\"gateway\",\"dhcp\"],\"none\":[],"
              "\"last\":{\"gateway\":null,\"dhcp\":false},\"done\":true}\n");
    // With no members the object is still written as braces and a newline.
    EXPECT_EQ(written([](JsonLine&) {}), "{}\n");
}

TEST(JsonLine, AnObjectThatDoesNotFitIsNotWrittenAtAll) {
    // Text of JSON_LINE_CAPACITY bytes cannot fit once the key, quotes and braces are added.
    // json_end then writes nothing rather than a cut object, and overflowed stays set for the
    // caller to check.
    const std::string huge(JSON_LINE_CAPACITY, 'x');
    CapturedStream out;
    JsonLine line;
    json_begin(line);
    json_text(line, "big", huge.data(), huge.size());
    json_end(line, out.get());
    EXPECT_TRUE(line.overflowed);
    EXPECT_EQ(out.text(), "");
}

}  // namespace
