// What a run's events carry from the engine that decides them to the
// report that shows them.
#pragma once

#include "model/row_outcome.h"
#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

struct SentEvent {
    const SndpCfgMsg* msg;
    Endpoint destination;
    int count;
    IpAddress sent_from;  // the interface that answered
};

struct NotVerifiedEvent {
    const SndpCfgMsg* sent;
    int seconds;
    const SndpCfgMsg* last;  // what the target last broadcast after the reply; null when not heard
    Endpoint last_source;
    unsigned differences;  // Difference bits
};

// A reply to a sorter of a plan: its first, or one sent again because the
// sorter still broadcasts its old settings.
struct RowAnsweredEvent {
    const SndpCfgMsg* reply;
    Endpoint destination;
    IpAddress sent_from;
    int attempt;  // from 1
};

// A sorter of a plan broadcasts its row's settings: at once (it needed no
// reply) or after its restart.
struct RowVerifiedEvent {
    const SndpCfgMsg* row;
    Endpoint source;
    bool already;
};

struct PlanRowResult {
    const SndpCfgMsg* row;
    RowOutcome outcome;
    unsigned differences;    // not_verified: what it last broadcast unlike the row (Difference bits)
    bool heard_after_reply;  // not_verified: whether it was heard at all after the reply
};

struct PlanProgress {
    int verified;
    int sent;  // answered, not yet verified
    int waiting;  // not yet heard
    int seconds;
};

struct PlanSummary {
    const char* file;
    const PlanRowResult* rows;  // in file order
    int count;
    int seconds;
    bool preview;
    bool interrupted;  // ended by Ctrl+C or a request to end
};
