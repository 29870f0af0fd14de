// A reply completed with the system's clock. The record takes its time
// stamp as an argument; the exchange, which talks to the system, reads the
// clock at the last moment before the reply leaves.
#pragma once

#include "protocol/sndp_msg.h"

// Stamps the record with the current UTC time, then writes the magic and
// the reply type.
void complete_outgoing(SndpCfgMsg& msg);
