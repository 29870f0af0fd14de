/*
 * Hands out option letters one call at a time: next either continues inside a grouped word through
 * cursor or moves to a new word with start_next_word. An option's argument comes from the rest of
 * its word or from the word after it.
 */
#include "cli/get_option.h"

#include <cstring>

namespace {

const char* word_at(int argc, char* const argv[], int index) {
    return index < argc ? argv[index] : nullptr;
}

// Moves to the next word; false when the options have ended there.
bool start_next_word(OptionScanner& scan, int argc, char* const argv[]) {
    if (scan.index == 0) scan.index = 1;  // word 0 is the program name
    const char* word = word_at(argc, argv, scan.index);
    // A lone "-" or a word without a dash ends the options and stays in argument, with index left
    // on that word.
    if (word == nullptr || word[0] != '-' || word[1] == '\0') {
        scan.argument = word;
        return false;
    }
    if (std::strcmp(word, "--") == 0) {
        ++scan.index;
        scan.argument = word_at(argc, argv, scan.index);
        return false;
    }
    scan.word = word;
    scan.cursor = word + 1;
    ++scan.index;
    return true;
}

}  // namespace

int OptionScanner::next(int argc, char* const argv[], const char* option_string) {
    // Setting index back to 0 restarts the scan and drops any group left half read.
    if (index == 0) cursor = nullptr;
    argument = nullptr;
    letter = '\0';
    missing_argument = false;
    if (cursor == nullptr || *cursor == '\0') {
        if (!start_next_word(*this, argc, argv)) return -1;
    }
    letter = *cursor++;
    const char* entry = std::strchr(option_string, letter);
    // ':' is no option, since in the option string it marks that the letter before it takes an
    // argument.
    if (letter == ':' || entry == nullptr) return '?';
    if (entry[1] != ':') return letter;
    if (*cursor != '\0') {
        argument = cursor;  // attached, as in -s514555555
        cursor = nullptr;
    } else if (index < argc) {
        argument = argv[index++];
    } else {
        missing_argument = true;
        return '?';
    }
    return letter;
}
