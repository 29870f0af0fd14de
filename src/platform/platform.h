// Every concern of the platform at once, for the layers above while they
// still include this one header; each concern's own header says what it
// holds (src/platform/README.md).
#pragma once

#include "platform/arp_prober.h"
#include "platform/clock.h"
#include "platform/command_line_words.h"
#include "platform/files.h"
#include "platform/interfaces.h"
#include "platform/signals.h"
#include "platform/sockets.h"
#include "platform/terminal.h"
