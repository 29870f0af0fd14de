/*
 * Checks how text received from the network is made fit to print on a terminal, both by calling
 * escape_received_text directly and through whole runs of run_exchange against the scripted fake
 * platform. Each byte from 0x20 to 0x7E except the backslash prints as itself. The backslash is
 * doubled, and every other byte becomes a four-character \xHH escape with upper-case hex, so typed
 * backslash text never reads like a real control byte. The run tests feed records through
 * fake::arrive and compare the exact output and error streams, while the tool's echoes of
 * command-line words keep their bytes. A short test also fixes the singular or plural choice of
 * noun_for.
 */
#include "report/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/exchange.h"
#include "fakes/fake_platform.h"
#include "fakes/test_support.h"
#include "report/plural.h"

namespace {

using namespace std::string_view_literals;
using test_support::Arguments;
using test_support::CapturedStream;
using test_support::RecordBytes;

// Escapes into a buffer sized by escaped_capacity and returns the text up to its terminator. The
// escaped form holds no zero byte, because byte 0 itself becomes \x00, so reading up to the first
// NUL gets all of it.
std::string shown(std::string_view text) {
    std::vector<char> out(escaped_capacity(text.size()));
    const std::size_t length = escape_received_text(text.data(), text.size(), out.data(), out.size());
    // escape_received_text returns the length of the whole escaped text even when it has to cut,
    // so equal lengths show that nothing was cut.
    EXPECT_EQ(length, std::string(out.data()).size()) << "the room given is always enough";
    return out.data();
}

// A byte stands as itself only when it is printable ASCII. UTF-8 letters and C1 controls, whether
// raw or UTF-8 encoded, are escaped byte by byte, so none of them reaches the terminal as a byte
// it could act on.
TEST(ReceivedText, OnlyPrintableAsciiStandsAsItIs) {
    struct Case {
        std::string_view received;
        std::string_view printed;
    };
    // The last cases show why the backslash doubles: a real ESC prints as \x1B, while the four
    // typed characters backslash, x, 1, B print with two backslashes in front, so the two stay
    // apart.
    const Case cases[] = {
        {"514555555", "514555555"},
        {"", ""},
        {"SN-7 rev.B/2 (hall 3)", "SN-7 rev.B/2 (hall 3)"},
        {"\x1B[2J\x1B[H", "\\x1B[2J\\x1B[H"},                     // clear the screen, cursor home
        {"\x1B]0;pwned\x07", "\\x1B]0;pwned\\x07"},               // retitle the window
        {"ok\r\x1B[1Aevil\n", "ok\\x0D\\x1B[1Aevil\\x0A"},        // overwrite an earlier line
        {"\t\b\v\f", "\\x09\\x08\\x0B\\x0C"},
        {"\x00"sv, "\\x00"},
        {"\x01\x1F", "\\x01\\x1F"},
        {" ~", " ~"},                                             // the printable ends
        {"\x7F", "\\x7F"},
        {"\x9B" "2J\x80\x9F", "\\x9B2J\\x80\\x9F"},               // raw C1 controls, CSI first
        {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},                        // CSI encoded in UTF-8
        {"\xA0\xFF", "\\xA0\\xFF"},
        {"Gr\xC3\xB6\xC3\x9F" "e", "Gr\\xC3\\xB6\\xC3\\x9F" "e"},  // UTF-8 letters too
        {"A\x1BZ", "A\\x1BZ"},                                    // a real ESC ...
        {"A\\x1BZ", "A\\\\x1BZ"},                                 // ... and the text typed
        {"\\", "\\\\"},
    };
    for (const Case& c : cases) {
        // PrintToString shows the received bytes in escaped C form, so a failing case names its
        // input readably.
        SCOPED_TRACE(testing::PrintToString(std::string(c.received)));
        EXPECT_EQ(shown(c.received), c.printed);
    }
}

// Goes through all 256 byte values one by one, so each byte is checked against the three rules:
// doubled backslash, printable as it is, or \xHH.
TEST(ReceivedText, EveryByteIsItselfADoubledBackslashOrAnEscape) {
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        // Where char is signed, values 128 to 255 wrap to negatives here, but the bit pattern the
        // escaper reads stays the same.
        const char byte = static_cast<char>(value);
        const std::string printed = shown(std::string_view(&byte, 1));
        char escape[5];
        // Five chars hold the four of the escape plus the terminator. %02X gives two upper-case
        // hex digits, e.g. 27 gives \x1B.
        std::snprintf(escape, sizeof escape, "\\x%02X", value);
        // The backslash, 0x5C, lies inside the printable range, so it has to be tested before that
        // range.
        if (value == '\\') {
            EXPECT_EQ(printed, "\\\\");
        } else if (value >= 0x20 && value <= 0x7E) {
            EXPECT_EQ(printed, std::string(1, byte));
        } else {
            EXPECT_EQ(printed, escape);
        }
    }
}

// The capacity counts the terminating NUL. The escaper writes only whole characters and whole
// escapes that fit with room left for the NUL, stops at the first one that does not fit, and still
// returns the length the whole text would need.
TEST(ReceivedText, ShortRoomCutsBetweenWholeCharacters) {
    struct Case {
        std::string_view received;
        std::size_t capacity;
        std::string_view written;
        std::size_t whole_length;
    };
    // Worked case: "ab\x1Bc" in 6 writes "ab" (2 bytes), then the escape needs 4 more plus 1 for
    // the NUL, and 7 > 6, so it stops there even though "c" alone would fit. The whole length is 2
    // + 4 + 1 = 7.
    const Case cases[] = {
        {"abc", 4, "abc", 3},
        {"abc", 3, "ab", 3},
        {"abc", 1, "", 3},
        {"\x1B", 5, "\\x1B", 4},
        {"\x1B", 4, "", 4},
        {"ab\x1B", 6, "ab", 6},
        {"ab\x1B" "c", 6, "ab", 7},  // nothing after an escape that did not fit
        {"\\", 3, "\\\\", 2},
        {"a\\", 3, "a", 3},
        {"a\\b", 3, "a", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.received)) + " in " + std::to_string(c.capacity));
        // One byte more than the capacity, set to '#', catches any write past the room given. The
        // rest of the '#' fill makes a missing terminator show up as extra text.
        std::vector<char> out(c.capacity + 1, '#');
        EXPECT_EQ(escape_received_text(c.received.data(), c.received.size(), out.data(), c.capacity), c.whole_length);
        EXPECT_EQ(std::string(out.data()), c.written);
        EXPECT_EQ(out[c.capacity], '#') << "wrote past the room given";
    }
    // With capacity zero there is no room even for the terminator, so the one byte must stay
    // untouched, while the needed length, 4 for one escape, is still returned.
    char untouched = '#';
    EXPECT_EQ(escape_received_text("\x1B", 1, &untouched, 0), 4u);
    EXPECT_EQ(untouched, '#');
}

// Only a count of exactly one takes the singular. 11 and 21 show that the choice does not go by
// the last digit, and 0 and -1 take the plural.
TEST(Counts, OnlyExactlyOneTakesTheSingular) {
    const struct {
        long count;
        const char* noun;
    } cases[] = {{0, "sorters"}, {1, "sorter"}, {2, "sorters"}, {11, "sorters"}, {21, "sorters"}, {-1, "sorters"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_STREQ(noun_for(c.count, "sorter", "sorters"), c.noun);
    }
}

// --- In a run ---------------------------------------------------------------

const IpAddress SORTER{{192, 168, 1, 50}};

// Whole runs with one scripted broadcast each. The serial, and under -v the mask, print escaped
// inside the announcement, while the tool's own labels around them print as they are.
TEST(ReceivedTextInRun, AnnouncementsShowTheEscapesAndTheToolsOwnTextsStayAsTyped) {
    struct Case {
        const char* name;
        RecordBytes record;
        std::vector<std::string> words;
        std::string printed;
    };
    // The third case writes 28 bytes of serial at offset 13 and 63 more at offset 41 = 13 + 28, so
    // no zero byte separates them. The printed serial runs on through both and into the fake clock
    // stamp after them, whose non-printable bytes show as escapes.
    const std::string run_on_serial(28, 'R');
    const Case cases[] = {
        {"serial that clears the screen and retitles the window",
         RecordBytes().magic().serial("\x1B[2J\x1B]0;pwned\x07SN-1"), {},
         "Serial Number '\\x1B[2J\\x1B]0;pwned\\x07SN-1' is broadcasting.\n"},
        {"mask under -v",
         RecordBytes().magic().serial("SN-2").mask("255.0.0.0\x1B[8m"), {"-v"},
         "Serial Number 'SN-2' is broadcasting.\n"
         "Current configuration:\n"
         "    IP Address ...... 192.168.1.50\n"
         "    Subnet mask ..... 255.0.0.0\\x1B[8m\n"
         "    DHCP ............ Off\n"},
        {"serial run on into the time stamp",
         RecordBytes().magic().put(13, run_on_serial).put(41, std::string(63, 'Z')).fake_clock_stamp(), {},
         "Serial Number '" + run_on_serial + std::string(63, 'Z') +
             "\\xE1\\x07\\x0C' is broadcasting.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh fake platform, so arrivals and sends from the case before
        // do not carry over.
        fake::reset();
        fake::arrive(c.record, SORTER);
        CapturedStream out;
        CapturedStream err;
        Arguments arguments(c.words);
        EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()),
                  EXIT_STATUS_NETWORK_FAILURE);  // the script runs out
        // Only the text after the quit prompt is compared, which leaves out the start lines that
        // are the same for every case.
        const std::string text = out.text();
        const std::string start = "Press CTRL + C to quit\n\n";
        // ASSERT stops the case here when the prompt is missing, so the substr below is only
        // reached with a real position.
        ASSERT_NE(text.find(start), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find(start) + start.size()), c.printed);
    }
}

// The lines on the error stream that carry received text: the block of what
// the target last broadcast when it did not come back as configured, the
// warning about another sorter on the address just given out, and the
// refusal to give an address another sorter broadcasts from.
TEST(ReceivedTextInRun, ErrorStreamLinesShowTheEscapesToo) {
    const IpAddress new_address{{10, 9, 0, 101}};
    const RecordBytes target = RecordBytes().magic().serial("T1");
    const RecordBytes restarted =
        RecordBytes().magic().byte(9, 1).serial("T1").mask("0.0\x9B" "1m\\x9B").gateway(10, 9, 0, 1);
    // The other sorter's serial mixes a window-title sequence, a UTF-8 encoded CSI and a trailing
    // backslash, each expected escaped in both the warning and the refusal line.
    const RecordBytes other = RecordBytes().magic().serial("O\x1B]0;x\x07\xC2\x9B\\");
    const std::string not_verified =
        "Not verified: 'T1' did not come back with this configuration within 5 seconds.\n"
        "What it last broadcast after the reply:\n"
        "    IP Address ...... 10.9.0.101\n"
        "    Subnet mask ..... 0.0\\x9B1m\\\\x9B  (differs: sent 255.255.255.0)\n"
        "    Gateway ......... 10.9.0.1\n"
        "    DHCP ............ Off\n";
    struct Case {
        const char* name;
        // Each from the new address: heard while the run listens, or after its reply.
        std::vector<RecordBytes> before_the_reply;
        std::vector<RecordBytes> after_the_reply;
        std::string err;
    };
    // The cases differ only in when records arrive from 10.9.0.101. After the reply, the run has
    // already answered, so it warns of the conflict before the not-verified block. Before the
    // reply, it refuses and sends nothing.
    const Case cases[] = {
        {"mask in the last broadcast, raw CSI and a typed one", {}, {restarted}, not_verified},
        {"serial of another sorter on the new address", {}, {other, restarted},
         "Warning: 10.9.0.101 is also the address of sorter 'O\\x1B]0;x\\x07\\xC2\\x9B\\\\'.\n" + not_verified},
        {"serial of another sorter on the address to be given", {other}, {},
         "fatal: 10.9.0.101 is the address of sorter 'O\\x1B]0;x\\x07\\xC2\\x9B\\\\': nothing was sent.\n"},
    };
    // The script: the target is heard, the case's early records arrive, one second passes, the
    // target is heard again, another second passes, then the late records arrive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::arrive(target, SORTER);
        for (const RecordBytes& record : c.before_the_reply) fake::arrive(record, new_address);
        fake::elapse(1000);
        fake::arrive(target, SORTER);  // heard again: answered
        fake::elapse(1000);
        for (const RecordBytes& record : c.after_the_reply) fake::arrive(record, new_address);
        CapturedStream out;
        CapturedStream err;
        Arguments arguments{"-s", "T1", "-d", "off", "-i", "10.9.0.101", "-u", "255.255.255.0", "-g", "10.9.0.1",
                            "-w", "5"};
        // The exit status is not checked here; only the error stream is compared.
        run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get());
        EXPECT_EQ(err.text(), c.err);
    }
}

// The line before a targeted run's reply names the mask the sorter had.
TEST(ReceivedTextInRun, TheChangeLineShowsTheEscapesToo) {
    fake::reset();
    // The record is heard twice and the run answers. The change line before the reply shows ip and
    // mask from old to new, with the received mask escaped.
    fake::arrive_twice(RecordBytes().magic().serial("T1").mask("255.0.0.0\x1B[8m"), SORTER);
    CapturedStream out;
    CapturedStream err;
    Arguments arguments{"-s", "T1", "-i", "192.168.1.60", "-u", "255.255.255.0", "-g", "none"};
    EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_SUCCESS);
    EXPECT_NE(out.text().find("Changing 'T1': ip 192.168.1.50 -> 192.168.1.60, mask 255.0.0.0\\x1B[8m -> "
                              "255.255.255.0.\n"),
              std::string::npos)
        << out.text();
}

// Matching compares raw bytes, so a -s word holding a tab finds the record with the same tab, and
// exactly one reply is sent. Only the line announcing the received serial escapes the tab as \x09;
// the waiting line and the line naming where the configuration went echo the typed word with its
// tab.
TEST(ReceivedTextInRun, TargetWithAControlByteIsMatchedOnItsBytes) {
    fake::reset();
    fake::arrive(RecordBytes().magic().serial("T\tX"), SORTER);
    CapturedStream out;
    CapturedStream err;
    Arguments arguments{"-s", "T\tX", "-i", "10.0.0.9", "-u", "255.0.0.0"};
    EXPECT_EQ(run_exchange(arguments.argc(), arguments.argv(), out.get(), err.get()), EXIT_STATUS_SUCCESS);
    EXPECT_EQ(fake::state().sent.size(), 1u);
    const std::string text = out.text();
    EXPECT_NE(text.find("Waiting for LumatrexExpert serial # T\tX\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Serial Number 'T\\x09X' is broadcasting.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("This is the configuration that was sent to 'T\tX'.\n"), std::string::npos) << text;
    EXPECT_EQ(err.text(), "");
}

}  // namespace
