// What a run does, decided once from the command line and read by every
// part that acts differently for it.
#pragma once

enum class RunMode {
    listening,  // no serial: announce what is heard, answer nothing
    targeted,   // -s: answer that sorter's broadcast
    firewall,   // -f: send to the -r address without waiting for a broadcast
    plan,       // -p: answer and verify every sorter of a plan file
};
