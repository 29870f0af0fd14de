#include <cstdio>
#include <cstdlib>
#include <new>

#include "exchange/exchange.h"
#include "platform/command_line_words.h"

int main(int argc, char* argv[]) {
    int count = 0;
    char** words = nullptr;
    platform::read_command_line(argc, argv, &count, &words);
    // The run's tables are too large for a thread's stack. They come from
    // the C library's allocator: the tool links no C++ runtime.
    void* memory = std::calloc(1, sizeof(RunTables));
    if (memory == nullptr) {
        std::fputs("fatal: not enough memory to start.\n", stderr);
        return EXIT_STATUS_NETWORK_FAILURE;
    }
    RunTables* tables = new (memory) RunTables();
    const int status = run_exchange(count, words, stdout, stderr, *tables);
    tables->~RunTables();
    std::free(memory);
    return status;
}
