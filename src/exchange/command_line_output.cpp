#include "exchange/command_line_output.h"

#include "platform/command_line_words.h"
#include "report/console.h"

namespace {

// Each line is printed as it is found, and flushed, as every console line is.
void print_fault(void* context, const CommandLineFault& fault) {
    console_print(static_cast<std::FILE*>(context), "%s%s%s", fault.before, fault.typed != nullptr ? fault.typed : "",
                  fault.after);
}

}  // namespace

ParseOutcome parse_command_line(int argc, char* const argv[], SndpCfgMsg& msg, RunOptions& run, std::FILE* err) {
    const CommandLine line{argc, argv, platform::command_line_keeps_bytes()};
    return parse_arguments(line, msg, run, FaultSink{print_fault, err});
}

void print_usage(std::FILE* err) {
    console_print(err, "%s", usage_text());
}
