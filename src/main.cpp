#include <cstdio>

#include "exchange/exchange.h"
#include "memory/owned.h"
#include "platform/command_line_words.h"

int main(int argc, char* argv[]) {
    int count = 0;
    char** words = nullptr;
    platform::read_command_line(argc, argv, &count, &words);
    // The run's tables are too large for a thread's stack.
    const Owned<RunTables> tables;
    if (!tables) {
        std::fputs("fatal: not enough memory to start.\n", stderr);
        return EXIT_STATUS_NETWORK_FAILURE;
    }
    return run_exchange(count, words, stdout, stderr, *tables);
}
