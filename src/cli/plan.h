// A plan file: the sorters a run commissions, one row each, with the
// settings each is to broadcast afterwards. Text as spreadsheets write it:
// serial,ip,mask,gateway,dhcp in that order, or columns found by a header
// line whose first field is "serial"; "," or ";" between fields; fields in
// double quotes as RFC 4180 writes them; a UTF-8 byte-order mark, CR LF line
// ends, spaces around fields, empty lines and lines starting with # are
// taken as they come.
#pragma once

#include <cstddef>

#include "protocol/sndp_msg.h"

constexpr int MAX_PLAN_ROWS = 256;  // as many sorters as one run keeps apart
constexpr std::size_t MAX_PLAN_BYTES = 1024 * 1024;
constexpr std::size_t MAX_PLAN_LINE = 1024;
constexpr int PLAN_ERRORS_SHOWN = 20;

struct PlanRow {
    // The record as the command line would build it from -s, -i, -u, -g and
    // -d. An empty gateway is none, and is what the sorter has to broadcast.
    SndpCfgMsg settings;
    int line;  // the row's physical line in the file, from 1
};

struct Plan {
    PlanRow rows[MAX_PLAN_ROWS];
    int count;
};

constexpr std::size_t PLAN_ERROR_CAPACITY = 320;

struct PlanError {
    int line;  // 0 for the file as a whole
    char text[PLAN_ERROR_CAPACITY];
};

struct PlanErrors {
    PlanError shown[PLAN_ERRORS_SHOWN];  // the first bad lines, in file order
    int count;                           // every bad line, shown or not
};

// Reads a plan from the bytes of its file. False when any line is bad: the
// errors then say which and why, and the plan is not to be used.
bool parse_plan(const char* bytes, std::size_t size, Plan* plan, PlanErrors* errors);
