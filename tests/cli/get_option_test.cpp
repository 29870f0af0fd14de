/*
 * Tests OptionScanner, a getopt-style scanner driven through next() with OPTION_STRING. A table of
 * word lists is scanned until next() returns -1, checking each letter and argument and then the
 * argument and index left behind. Other tests check that setting index to 0 restarts a scan, that
 * two scanners over the same words keep separate state, and what letter, word, missing_argument
 * and asked_for_help() report once a '?' comes back.
 */
#include "cli/get_option.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fakes/test_support.h"

namespace {

using test_support::Arguments;

// A null pointer in the tables means "no argument". Because describe prints it as (none), an
// empty-string argument never compares equal to it.
constexpr const char* NONE = nullptr;

struct Returned {
    int letter;
    const char* argument;  // NONE when the scanner gave none
};

struct ScanCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<Returned> returned;
    const char* final_argument;  // the scanner's argument once -1 is returned
    int final_index;             // the scanner's index once -1 is returned
};

// Compares texts by content rather than by pointer, and keeps null apart from "" in failure
// messages.
std::string describe(const char* text) {
    return text == nullptr ? "(none)" : "\"" + std::string(text) + "\"";
}

// -1 is the end-of-scan result, so it is shown as a number rather than as a character.
std::string describe(int letter) {
    return letter == -1 ? "-1" : std::string("'") + static_cast<char>(letter) + "'";
}

// Makes gtest print a case by its name instead of by the bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class GetOptionScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(GetOptionScan, ReturnsLettersArgumentsAndWhereTheOptionsEnd) {
    const ScanCase& c = GetParam();
    Arguments arguments(c.words);
    OptionScanner scanner;
    std::size_t step = 0;
    // step counts the options returned so far and indexes the expected list, so each iteration
    // checks the step-th expected letter and argument.
    for (int letter; (letter = scanner.next(arguments.argc(), arguments.argv(), OPTION_STRING)) != -1; ++step) {
        SCOPED_TRACE("option " + std::to_string(step + 1));
        // Stops the test before c.returned is indexed past its end when the scanner yields more
        // options than the table lists.
        ASSERT_LT(step, c.returned.size()) << "unexpected " << describe(letter);
        EXPECT_EQ(describe(letter), describe(c.returned[step].letter));
        EXPECT_EQ(describe(scanner.argument), describe(c.returned[step].argument));
    }
    // Catches the opposite fault: next() returned -1 before every expected option had come back.
    EXPECT_EQ(step, c.returned.size()) << "the scan ended early";
    EXPECT_EQ(describe(scanner.argument), describe(c.final_argument));
    EXPECT_EQ(scanner.index, c.final_index);
}

// final_index counts the slot before the first word: no words leave it at 1. With {"-s",
// "514555555", "-v"}, -s takes the next word as its argument, -v sits at 3 and the scan ends at 4.
// When a plain word ends the options, index stays on it and argument points at it. A "--" is
// skipped instead, leaving argument on the word after it.
const ScanCase scan_cases[] = {
    {"no_words", {}, {}, NONE, 1},
    {"one_flag", {"-v"}, {{'v', NONE}}, NONE, 2},
    {"grouped_flags", {"-vf"}, {{'v', NONE}, {'f', NONE}}, NONE, 2},
    {"attached_argument", {"-s514555555"}, {{'s', "514555555"}}, NONE, 2},
    {"argument_in_next_word", {"-s", "514555555", "-v"}, {{'s', "514555555"}, {'v', NONE}}, NONE, 4},
    {"group_ending_in_option_with_argument", {"-vs", "514"}, {{'v', NONE}, {'s', "514"}}, NONE, 3},
    {"group_with_attached_argument", {"-vs514", "-dON"}, {{'v', NONE}, {'s', "514"}, {'d', "ON"}}, NONE, 3},
    {"argument_that_looks_like_an_option", {"-s", "-v"}, {{'s', "-v"}}, NONE, 3},
    {"empty_argument", {"-s", "", "-v"}, {{'s', ""}, {'v', NONE}}, NONE, 4},
    {"double_dash_ends_options", {"-v", "--", "-s", "1"}, {{'v', NONE}}, "-s", 3},
    {"double_dash_last", {"-v", "--"}, {{'v', NONE}}, NONE, 3},
    {"first_plain_word_ends_options", {"-v", "514555555", "-s", "1"}, {{'v', NONE}}, "514555555", 2},
    {"plain_word_first", {"514555555", "-s", "1"}, {}, "514555555", 1},
    {"empty_word_ends_options", {"-v", "", "-f"}, {{'v', NONE}}, "", 2},
    {"lone_dash_ends_options", {"-", "-v"}, {}, "-", 1},
    {"unknown_letter", {"-x", "-v"}, {{'?', NONE}, {'v', NONE}}, NONE, 3},
    {"unknown_letter_in_group", {"-vXf"}, {{'v', NONE}, {'?', NONE}, {'f', NONE}}, NONE, 2},
    {"question_mark", {"-?"}, {{'?', NONE}}, NONE, 2},
    {"colon_is_no_option", {"-:"}, {{'?', NONE}}, NONE, 2},
    {"missing_argument_at_the_end", {"-v", "-s"}, {{'v', NONE}, {'?', NONE}}, NONE, 3},
    {"missing_argument_after_group", {"-vi"}, {{'v', NONE}, {'?', NONE}}, NONE, 2},
    {"long_option_is_read_as_letters", {"--verbose"}, {{'?', NONE}, {'v', NONE}, {'?', NONE}, {'r', "bose"}}, NONE, 2},
};

// The lambda names each instantiated test after its case's name field.
INSTANTIATE_TEST_SUITE_P(Words, GetOptionScan, ::testing::ValuesIn(scan_cases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(GetOption, IndexZeroStartsAFreshScan) {
    // The first scan stops inside a group; the next must not resume there.
    OptionScanner scanner;
    Arguments first{"-xv"};
    // The scan stops after 'x' with 'v' still waiting in the same word.
    ASSERT_EQ(scanner.next(first.argc(), first.argv(), OPTION_STRING), '?');

    Arguments second{"-f"};
    // Without this reset, next() would resume inside the old "-xv" group.
    scanner.index = 0;
    EXPECT_EQ(scanner.next(second.argc(), second.argv(), OPTION_STRING), 'f');
    EXPECT_EQ(scanner.next(second.argc(), second.argv(), OPTION_STRING), -1);
    // Index 2 is one past the single word, counting slot 0.
    EXPECT_EQ(scanner.index, 2);
}

// Two scanners side by side: neither moves the other.
TEST(GetOption, ScannersKeepTheirOwnPlace) {
    Arguments words{"-vs", "514", "-f"};
    OptionScanner first;
    OptionScanner second;
    ASSERT_EQ(first.next(words.argc(), words.argv(), OPTION_STRING), 'v');
    EXPECT_EQ(second.next(words.argc(), words.argv(), OPTION_STRING), 'v');
    EXPECT_EQ(first.next(words.argc(), words.argv(), OPTION_STRING), 's');
    EXPECT_EQ(describe(first.argument), describe("514"));
    EXPECT_EQ(describe(second.argument), describe(NONE));
    EXPECT_EQ(second.next(words.argc(), words.argv(), OPTION_STRING), 's');
    EXPECT_EQ(first.next(words.argc(), words.argv(), OPTION_STRING), 'f');
    EXPECT_EQ(first.next(words.argc(), words.argv(), OPTION_STRING), -1);
    EXPECT_EQ(second.index, 3);
}

// What the first '?' of a scan stands for: the letter and the word it came
// in, as the line that refuses the command line quotes them.
TEST(GetOption, SaysWhatAQuestionMarkStandsFor) {
    struct Case {
        std::vector<std::string> words;
        char letter;
        const char* word;
        bool missing_argument;
        bool asked_for_help;
    };
    const Case cases[] = {
        {{"-v", "-x", "-f"}, 'x', "-x", false, false},
        {{"-vXf"}, 'X', "-vXf", false, false},
        {{"--verbose"}, '-', "--verbose", false, false},
        {{"-:"}, ':', "-:", false, false},
        {{"-s", "1", "-\xC3\xA9"}, '\xC3', "-\xC3\xA9", false, false},
        {{"-v", "-s"}, 's', "-s", true, false},
        {{"-vi"}, 'i', "-vi", true, false},
        {{"-f", "-?"}, '?', "-?", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Arguments arguments(c.words);
        OptionScanner scanner;
        int letter = 0;
        // Runs the scan up to its first '?'. Letters returned before it must not leave
        // missing_argument set.
        while ((letter = scanner.next(arguments.argc(), arguments.argv(), OPTION_STRING)) != '?' && letter != -1) {
            EXPECT_FALSE(scanner.missing_argument);
        }
        ASSERT_EQ(letter, '?');
        // A letter not in the option string, including a non-ASCII byte, is reported as itself.
        // When an argument is missing, the reported letter is the one that needed it.
        EXPECT_EQ(scanner.letter, c.letter);
        EXPECT_EQ(describe(scanner.word), describe(c.word));
        EXPECT_EQ(scanner.missing_argument, c.missing_argument);
        EXPECT_EQ(scanner.asked_for_help(), c.asked_for_help);
    }
}

// '?' is both -? and a letter the scanner does not know; only the first asks for help.
TEST(GetOption, TellsAQuestionMarkFromAnUnknownLetter) {
    // The words give an unknown 'x', then '?' as an option of its own, then the unknown ':'. All
    // three return '?', and only the middle one counts as asking for help.
    Arguments words{"-x?", "-:"};
    OptionScanner scanner;
    ASSERT_EQ(scanner.next(words.argc(), words.argv(), OPTION_STRING), '?');
    EXPECT_FALSE(scanner.asked_for_help());
    ASSERT_EQ(scanner.next(words.argc(), words.argv(), OPTION_STRING), '?');
    EXPECT_TRUE(scanner.asked_for_help());
    ASSERT_EQ(scanner.next(words.argc(), words.argv(), OPTION_STRING), '?');
    EXPECT_FALSE(scanner.asked_for_help());
}

}  // namespace
