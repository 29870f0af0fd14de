// Interface names as the platform files read and compare them, free of
// system headers, so that every build compiles this and runs its unit test.
#pragma once

#include <cstddef>

namespace platform {

// Whether the name Windows holds for an adapter, one UTF-16 code unit per
// element and NUL-terminated, is exactly `typed`, the UTF-8 the command line
// gave: unit for unit, case and blanks included. Typed text that is not
// well-formed UTF-8 names no adapter.
bool utf16_name_equals(const wchar_t* system_name, const char* typed);

// Copies the UTF-8 `name` into `out`, NUL-terminated; a name too long for
// `capacity` is cut before the character that does not fit, never inside it.
void copy_interface_name(const char* name, char* out, std::size_t capacity);

}  // namespace platform
