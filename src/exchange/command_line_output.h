// The command line as a run reads it: the options parsed (cli/command_line.h)
// for the system the tool runs on, and the lines that refuse them printed.
#pragma once

#include <cstdio>

#include "cli/command_line.h"

// parse_arguments, with every fault on `err` in the order it was found.
ParseOutcome parse_command_line(int argc, char* const argv[], SndpCfgMsg& msg, RunOptions& run, std::FILE* err);

void print_usage(std::FILE* err);
