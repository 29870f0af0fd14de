// A plan file: the sorters a run commissions, one row each, with the
// settings each is to broadcast afterwards. Text as spreadsheets write it:
// serial,ip,mask,gateway,dhcp in that order, or columns found by name in a
// header line, which is a first line with a field "serial" or "Serial
// Number"; ",", ";" or a tab between fields; fields in double quotes as
// RFC 4180 writes them; UTF-8, with or without its byte-order mark, or
// UTF-16 with one (Excel's "Unicode Text"); CR LF line ends, spaces around
// fields, empty lines and lines starting with # are taken as they come.
// A column `note` that says `pending`, in any letter case, marks a row
// pending (PlanRow); any other note is a remark, left alone.
#pragma once

#include <cstddef>

#include "model/row_location.h"
#include "model/settings.h"
#include "model/sorter_limit.h"
#include "protocol/sndp_msg.h"

// The limits hold for the text as UTF-8: a UTF-16 file is held to them once
// converted.
constexpr std::size_t MAX_PLAN_BYTES = 1024 * 1024;
constexpr std::size_t MAX_PLAN_LINE = 1024;
// The largest file whose text can be within MAX_PLAN_BYTES: UTF-16 with
// its byte-order mark and every character ASCII.
constexpr std::size_t MAX_PLAN_FILE_BYTES = 2 * MAX_PLAN_BYTES + 2;
constexpr int PLAN_ERRORS_SHOWN = 20;

struct PlanRow {
    // The record as the command line would build it from -s, -i, -u, -g and
    // -d, with the settings the row does not give left empty.
    SndpCfgMsg settings;
    // Which settings it gives (Setting bits): one it leaves empty, or has no
    // column or field for, keeps what the sorter broadcasts. A gateway of
    // `none` gives no gateway. An ip and a mask come with DHCP off, given or
    // not: a row gives the three together, DHCP on alone, or none of them.
    unsigned gives;
    int line;  // the row's physical line in the file, from 1
    // Its note says `pending`: a rollback file's row whose sorter was
    // answered and may still broadcast the settings the row puts back, to
    // restart later into the ones it was sent. Answered all the same.
    bool pending;
};

struct Plan {
    PlanRow rows[MAX_SORTERS];
    int count;
    // Where each row's sorter stands, locations[i] for rows[i], when the
    // header names a location column.
    bool has_location;
    RowLocation locations[MAX_SORTERS];
    // The same whole, as the file has it, for the rollback file to keep.
    char whole_locations[MAX_SORTERS][MAX_PLAN_LINE + 1];
};

constexpr std::size_t PLAN_ERROR_CAPACITY = 320;

struct PlanError {
    int line;  // 0 for the file as a whole
    char text[PLAN_ERROR_CAPACITY];
};

// Each fault of a bad line is one error; a bad line is shown with all of
// its faults or not at all.
struct PlanErrors {
    PlanError shown[PLAN_ERRORS_SHOWN];  // the faults of the first bad lines, in file order
    int shown_count;
    int count;      // every bad line, shown or not
    int not_shown;  // the bad lines past those shown
};

// Reads a plan from the bytes of its file. False when any line is bad: the
// errors then say which and why, and the plan is not to be used.
bool parse_plan(const char* bytes, std::size_t size, Plan* plan, PlanErrors* errors);

// How many bytes the file's text takes as UTF-8, which MAX_PLAN_BYTES
// limits: its size, or for UTF-16 the size it converts to.
std::size_t plan_text_size(const char* bytes, std::size_t size);
