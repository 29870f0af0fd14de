#include "planfile/fields.h"

#include <cstring>

namespace plan_reading {

namespace {

// Spaces and tabs around a field are not its text; a tab that separates
// fields is no blank.
bool is_blank(char c, char separator) {
    return c == ' ' || (c == '\t' && separator != '\t');
}

bool is_separator(char c) {
    return c == ',' || c == ';' || c == '\t';
}

// One field from `*at` up to the separator or the line's end. A quoted
// field keeps the separator and takes "" as one quote. False, with the
// reason, for a field no spreadsheet writes.
bool read_field(const Line& line, char separator, std::size_t* at, char* out, std::size_t* length,
                const char** fault) {
    std::size_t i = *at;
    while (i < line.length && is_blank(line.text[i], separator)) ++i;
    std::size_t n = 0;
    if (i < line.length && line.text[i] == '"') {
        for (++i;; ++i) {
            if (i == line.length) {
                *fault = "a quoted field runs past the end of the line";
                return false;
            }
            if (line.text[i] == '"' && i + 1 < line.length && line.text[i + 1] == '"') {
                out[n++] = '"';
                ++i;
            } else if (line.text[i] == '"') {
                break;
            } else {
                out[n++] = line.text[i];
            }
        }
        for (++i; i < line.length && is_blank(line.text[i], separator); ++i) {
        }
        if (i < line.length && line.text[i] != separator) {
            *fault = "text follows a closing quote";
            return false;
        }
    } else {
        for (; i < line.length && line.text[i] != separator; ++i) {
            if (line.text[i] == '"') {
                *fault = "a double quote stands inside an unquoted field";
                return false;
            }
            out[n++] = line.text[i];
        }
        while (n > 0 && is_blank(out[n - 1], separator)) --n;
    }
    *length = n;
    *at = i + 1;  // past the separator, or past the end
    return true;
}

}  // namespace

char first_separator(const Line& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.length; ++i) {
        if (line.text[i] == '"') quoted = !quoted;
        if (!quoted && is_separator(line.text[i])) return line.text[i];
    }
    return ',';
}

bool split_fields(const Line& line, char separator, Fields* fields, const char** fault) {
    fields->count = 0;
    char* out = fields->storage;
    for (std::size_t at = 0; at <= line.length && fields->count < MAX_FIELDS;) {
        std::size_t length = 0;
        if (!read_field(line, separator, &at, out, &length, fault)) return false;
        out[length] = '\0';
        fields->text[fields->count] = out;
        fields->length[fields->count] = length;
        ++fields->count;
        out += length + 1;
    }
    return true;
}

bool holds_nul(const Fields& fields) {
    for (int i = 0; i < fields.count; ++i) {
        if (std::strlen(fields.text[i]) != fields.length[i]) return true;
    }
    return false;
}

int filled_fields(const Fields& fields) {
    int count = fields.count;
    while (count > 0 && fields.length[count - 1] == 0) --count;
    return count;
}

bool only_separators(const Line& line) {
    for (std::size_t i = 0; i < line.length; ++i) {
        if (line.text[i] != ' ' && !is_separator(line.text[i])) return false;
    }
    return true;
}

}  // namespace plan_reading
