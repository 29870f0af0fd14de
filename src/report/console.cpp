/*
 * Prints formatted text to the stream and flushes it after each call.
 */
#include "report/console.h"

#include <cstdarg>

void console_print(std::FILE* stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stream, format, arguments);
    va_end(arguments);
    std::fflush(stream);
}
