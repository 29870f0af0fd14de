// A small option scanner in the classic style: letters grouped after one
// dash, "--" ends the options, the first word that is no option ends them
// too. Each parse makes a scanner of its own, so no scan sees another's.
#pragma once

struct OptionScanner {
    const char* argument = nullptr;  // argument of the option just returned
    int index = 0;                   // next argument word to look at; 0 before the first
    const char* cursor = nullptr;    // next letter inside a group such as -vf
    // The letter just read and the word it stands in, as typed: what a '?'
    // stands for, so that the caller can say what was wrong.
    char letter = '\0';
    const char* word = nullptr;
    bool missing_argument = false;  // the '?' just returned is a letter whose argument never came

    // Returns the next option letter, '?' for an unknown letter or a
    // missing argument, or -1 when the options have ended. Prints nothing.
    int next(int argc, char* const argv[], const char* option_string);

    // True when the '?' just returned stands for a typed -?, not for a
    // letter the option string lacks.
    bool asked_for_help() const {
        return letter == '?';
    }
};
