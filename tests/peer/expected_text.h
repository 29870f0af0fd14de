// What the tool prints for what it received, worked out apart from the
// tool: the C++ side of lab/expected_text.py.
//
// Text that came off the network is shown so that it can neither act on a
// terminal nor pass for other text: printable ASCII (0x20 to 0x7E) as it
// is, a backslash as \\, every other byte as \xNN. A text field is read up
// to its NUL; one without a NUL runs on to the record's last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "peer/sndp_peer.h"

namespace peer {

constexpr char ANNOUNCEMENT_HEAD[] = "Serial Number '";
constexpr char TABLE_FULL_NOTE[] = "Note: 256 sorters are listed; sorters heard from now on are not announced.\n";

// The text field at `offset` of a record.
inline std::string field_text(const std::uint8_t* record, std::size_t offset) {
    std::string text;
    for (std::size_t i = offset; i < RECORD_SIZE && record[i] != 0; ++i) text += static_cast<char>(record[i]);
    return text;
}

// The screen form of received bytes.
inline std::string shown(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// The line for a sorter heard for the first time, `serial` as shown.
inline std::string announcement(const std::string& serial) {
    return ANNOUNCEMENT_HEAD + serial + "' is broadcasting.\n";
}

// The lines once the tool is bound to `local`; a null `serial` is listening.
inline std::string start_lines(const char* serial, const std::string& local) {
    std::string text = "vormcfg running on network interface " + local + "\n";
    if (serial != nullptr) {
        text += std::string("Waiting for LumatrexExpert serial # ") + serial + "\n";
    } else {
        text += "Listening mode: Waiting for Lumatrex Expert broadcast activity...\n";
    }
    return text + "Press CTRL + C to quit\n\n";
}

// The head of what is printed after a configuration was sent; a run that
// `waits` for the restart (-w) gives no advice to verify it.
inline std::string summary_head(const std::string& serial, bool waits = false) {
    return "\nThis is the configuration that was sent to '" + serial + "'.\n" +
           (waits ? "" : "Restart the sorter and re-run 'vormcfg -v' to verify this configuration:\n") + "\n";
}

// The line after the summary when -w waits for the restart.
inline std::string waiting_line(const std::string& serial, int seconds) {
    return "Waiting up to " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") + " for '" + serial +
           "' to restart with this configuration (Ctrl+C to stop)...\n";
}

}  // namespace peer
