/*
 * Turns a Linux bind errno into a BindFailure, using the header's fixed numbers rather than system
 * headers.
 */
#include "platform/linux_errors.h"

namespace platform {

BindFailure linux_bind_failure(int error) {
    switch (error) {
        case LINUX_ADDRESS_IN_USE: return BindFailure::address_in_use;
        case LINUX_ADDRESS_NOT_AVAILABLE: return BindFailure::address_not_available;
        // Any other number, access denied included, counts as other.
        default: return BindFailure::other;
    }
}

}  // namespace platform
