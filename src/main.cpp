#include <cstdio>
#include <memory>

#include "exchange/exchange.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
    int count = 0;
    char** words = nullptr;
    platform::read_command_line(argc, argv, &count, &words);
    const std::unique_ptr<RunTables> tables(new RunTables());
    return run_exchange(count, words, stdout, stderr, *tables);
}
