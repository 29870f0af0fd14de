// Windows keeps the command line as UTF-16 text.
#include "platform/command_line_words.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

namespace platform {

bool command_line_keeps_bytes() {
    return false;
}

namespace {

// One UTF-16 word as UTF-8, on the heap for the rest of the run.
char* utf8_of(const wchar_t* word) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, word, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return nullptr;
    char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (text != nullptr && WideCharToMultiByte(CP_UTF8, 0, word, -1, text, size, nullptr, nullptr) != size) {
        std::free(text);
        text = nullptr;
    }
    return text;
}

}  // namespace

void read_command_line(int argc, char** argv, int* count, char*** words) {
    *count = argc;
    *words = argv;
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide == nullptr) return;
    char** converted = static_cast<char**>(std::malloc((static_cast<std::size_t>(wide_count) + 1) * sizeof(char*)));
    bool whole = converted != nullptr;
    for (int i = 0; whole && i < wide_count; ++i) {
        converted[i] = utf8_of(wide[i]);
        whole = converted[i] != nullptr;
    }
    LocalFree(wide);
    if (!whole) return;  // the little held stays: the run is short
    converted[wide_count] = nullptr;
    *count = wide_count;
    *words = converted;
}

}  // namespace platform
