// The loop that feeds the engine: it receives, hands each record and the
// time to the engine, carries out the engine's actions (the sends, the
// announcements, the report's events) and waits until the engine asks to be
// woken. It decides nothing itself.
#pragma once

#include "engine/engine.h"
#include "exchange/session.h"

// Runs `engine`, begun and given its rows, over the session's sockets.
// Returns the exit status it ends with.
int run_loop(Session& session, Engine& engine);
