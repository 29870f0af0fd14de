// A count in a line reads right: "1 sorter", "2 sorters", "0 seconds".
#pragma once

// The noun that follows `count`: `one` for exactly one, `more` otherwise.
inline const char* noun_for(long count, const char* one, const char* more) {
    return count == 1 ? one : more;
}
