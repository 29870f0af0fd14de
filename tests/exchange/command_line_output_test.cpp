/*
 * Runs parse_command_line on words typed, through a fake platform, and checks two things: the
 * outcome it returns and the text it writes to a captured error stream. print_usage is checked
 * against usage_text.
 */
#include "exchange/command_line_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/test_support.h"

namespace {

using test_support::Arguments;
using test_support::CapturedStream;

// What one parse gives back: its outcome and all the error text it wrote.
struct Printed {
    ParseOutcome outcome;
    std::string err;
};

// Each call parses into a fresh record and fresh run options, so no case sees another's results.
Printed read(const std::vector<std::string>& words) {
    Arguments arguments(words);
    CapturedStream err;
    SndpCfgMsg msg;
    RunOptions run;
    const ParseOutcome outcome = parse_command_line(arguments.argc(), arguments.argv(), msg, run, err.get());
    return {outcome, err.text()};
}

// The fake platform's state is reset before and after each test, because one test changes
// command_line_keeps_bytes.
class ParseCommandLine : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { fake::reset(); }
};

// Every line in the order found, each quoting what was typed whole, however
// long: the line is not built in a buffer of its own.
TEST_F(ParseCommandLine, PrintsEveryFaultInOrderWithTheTypedTextWhole) {
    // 3000 digits is far longer than any fixed line buffer would hold; each message must still
    // quote it whole.
    const std::string long_text(3000, '9');
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    // The "-r" case stops at the bad address with one line. The "-i" case goes on to report that
    // "-w" lacks "-s". "-v" alone prints nothing.
    const Case cases[] = {
        {{"-d", "maybe", "-t", "0"},
         "fatal: the '-d' argument must be 'on' or 'off', not 'maybe'.\n"
         "fatal: the '-t' argument '0' must be a whole number of seconds from 1 to 86400.\n"},
        {{"-w", long_text}, "fatal: the '-w' argument '" + long_text +
                                "' must be a whole number of seconds from 1 to 86400.\n"},
        {{"-d", long_text}, "fatal: the '-d' argument must be 'on' or 'off', not '" + long_text + "'.\n"},
        {{"--" + long_text}, "fatal: '--" + long_text +
                                 "' is not an option: options are single letters after one dash, as listed below.\n"},
        {{"-r", "10.0.0.300", "-f", "-d", "on"},
         "fatal: the '-r' argument '10.0.0.300' has a number outside 0 to 255.\n"},
        {{"-i", "0.1.2.3", "-w", "5"},
         "fatal: the '-i' argument '0.1.2.3' is in 0.0.0.0/8, which names no host.\n"
         "fatal: the '-w' option needs the serial number of the sorter to verify, given with '-s'.\n"},
        {{"-v"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front());
        const Printed printed = read(c.words);
        // An empty expected text means the parse must go on to run; any message means a usage
        // error.
        EXPECT_EQ(printed.outcome, c.err.empty() ? ParseOutcome::run : ParseOutcome::usage_error);
        EXPECT_EQ(printed.err, c.err);
    }
}

// Whether a serial outside ASCII is taken is the system's to say.
TEST_F(ParseCommandLine, AsksThePlatformWhetherTheWordsAreBytes) {
    // "\xC3\xA9" are two bytes outside ASCII inside the serial.
    const std::vector<std::string> words = {"-s", "S\xC3\xA9RIAL", "-d", "on"};
    EXPECT_EQ(read(words).outcome, ParseOutcome::run);
    // Once the fake says the command line does not keep bytes, the same words are refused with the
    // plan-file hint.
    fake::state().command_line_keeps_bytes = false;
    EXPECT_EQ(read(words).err,
              "fatal: the '-s' argument holds characters outside ASCII, which this command line cannot pass "
              "exactly; use a plan file.\n");
}

TEST(PrintUsage, PrintsTheUsageTextAsItIs) {
    CapturedStream err;
    print_usage(err.get());
    EXPECT_EQ(err.text(), usage_text());
}

}  // namespace
