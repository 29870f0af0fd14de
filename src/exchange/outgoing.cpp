/*
 * Reads the UTC clock into a zeroed time and hands it to the two-argument complete_outgoing.
 */
#include "exchange/outgoing.h"

#include "platform/platform.h"

void complete_outgoing(SndpCfgMsg& msg) {
    platform::CalendarTime now{};
    platform::current_utc_time(&now);
    complete_outgoing(msg, now);
}
