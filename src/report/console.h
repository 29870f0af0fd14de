// Console output. Every line is flushed as it is written so that a pipe
// (vormcfg -v | tee log) holds everything printed before an interrupt.
#pragma once

#include <cstddef>
#include <cstdio>

// The plan reader escapes what it quotes without printing it, so the
// escaping of received text sits below both, with the text classes.
#include "protocol/ascii.h"

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void console_print(std::FILE* stream, const char* format, ...);
