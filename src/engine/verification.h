// Whether a sorter's broadcast shows the configuration the tool sent it.
#pragma once

#include "model/difference.h"
#include "protocol/ipv4.h"
#include "protocol/sndp_msg.h"

// The Difference bits of what `heard`, broadcast from `source`, shows
// unlike `settings`, a row's whole settings once completed; 0 when it shows
// them all. The DHCP flag always counts. With DHCP off so do the address
// (the source of the broadcast), the mask text and the gateway, none
// included. With DHCP on the address is leased, so only the flag counts.
unsigned differences_from_row(const SndpCfgMsg& settings, const SndpCfgMsg& heard, const IpAddress& source);

// The settings a reply of `settings` changes for a sorter that broadcast
// `heard` from `source` (Setting bits): those that differ, and where DHCP
// is turned on, the gateway too if it changes.
unsigned changed_settings(const SndpCfgMsg& settings, const SndpCfgMsg& heard, const IpAddress& source);

// The fixed address `sent` assigns; false when it assigns none (DHCP on, or no -i).
bool assigned_address(const SndpCfgMsg& sent, IpAddress* address);
