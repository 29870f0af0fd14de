#include <cstdio>

#include "exchange/exchange.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
    int count = 0;
    char** words = nullptr;
    platform::read_command_line(argc, argv, &count, &words);
    return run_exchange(count, words, stdout, stderr);
}
