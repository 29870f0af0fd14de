// ARP frames laid out here by hand, field by field as RFC 826 and Ethernet
// place them: the request a probe sends, and the replies that answer it and
// those that do not. Each frame is handed over in a buffer of exactly its
// length, so that a read past its end shows under the sanitizers.
#include "platform/arp_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::ArpAsker;
using platform::ArpWatch;

// OURS and OUR_ADDRESS are the asker, HOST owns PROBED, and OTHER_HOST and OTHER_ADDRESS belong to
// a second machine on the same 10.9.0 network.
const HardwareAddress OURS{{0x02, 0x00, 0x0a, 0x09, 0x00, 0x01}};
const HardwareAddress HOST{{0x02, 0x00, 0x0a, 0x09, 0x00, 0x32}};
const HardwareAddress OTHER_HOST{{0x02, 0x00, 0x0a, 0x09, 0x00, 0x33}};
const HardwareAddress EVERYONE{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
const HardwareAddress NOBODY{{0, 0, 0, 0, 0, 0}};
const IpAddress OUR_ADDRESS{{10, 9, 0, 1}};
const IpAddress PROBED{{10, 9, 0, 50}};
const IpAddress OTHER_ADDRESS{{10, 9, 0, 51}};

// Appends the bytes in memory order; the two-byte fields are pushed high byte first by hand
// instead, as the wire order is big-endian.
void append(Bytes* bytes, const void* data, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), from, from + size);
}

// An ARP frame, field by field.
struct Frame {
    // The defaults make the reply that answers: HOST, owner of PROBED, telling OURS by unicast,
    // under ethertype 0x0806, which marks ARP.
    HardwareAddress destination = OURS;
    std::uint16_t ethertype = 0x0806;
    std::array<std::uint8_t, 6> kind{{0x00, 0x01, 0x08, 0x00, 6, 4}};  // Ethernet, IPv4, their address lengths
    std::uint16_t operation = 2;
    HardwareAddress sender_hardware = HOST;
    IpAddress sender = PROBED;
    HardwareAddress target_hardware = OURS;
    IpAddress target = OUR_ADDRESS;
    std::size_t padding = 0;

    // Lays out 14 bytes of Ethernet header and 28 of ARP, 42 in all. sender_hardware fills both
    // the Ethernet source and the ARP sender field, so a case that changes it changes both.
    Bytes bytes() const {
        Bytes laid;
        append(&laid, destination.bytes, 6);
        append(&laid, sender_hardware.bytes, 6);
        laid.push_back(static_cast<std::uint8_t>(ethertype >> 8));
        laid.push_back(static_cast<std::uint8_t>(ethertype));
        append(&laid, kind.data(), kind.size());
        laid.push_back(static_cast<std::uint8_t>(operation >> 8));
        laid.push_back(static_cast<std::uint8_t>(operation));
        append(&laid, sender_hardware.bytes, 6);
        append(&laid, sender.octets, 4);
        append(&laid, target_hardware.bytes, 6);
        append(&laid, target.octets, 4);
        // Zero bytes after the ARP body; 18 of them bring the 42 bytes to Ethernet's least frame
        // of 60, which a reader must accept as the same reply.
        laid.resize(laid.size() + padding, 0);
        return laid;
    }
};

// requested says whether the request has gone out; replies read while it is false are expected to
// answer nothing.
ArpWatch watch_of(bool requested) {
    ArpWatch watch{};
    watch.asker = ArpAsker{OURS, OUR_ADDRESS};
    watch.target = PROBED;
    watch.requested = requested;
    return watch;
}

void take(ArpWatch* watch, const Bytes& frame) {
    // The vector bytes() returns may keep spare capacity from its inserts, so a read past its size
    // could still land inside its allocation; the copy sizes the block to the frame.
    const Bytes exact(frame);  // a heap block of the frame's length alone
    platform::watch_frame(watch, exact.data(), exact.size());
}

TEST(ArpRequest, IsABroadcastFromTheAskersAddressesForTheTarget) {
    // Filled with 0xa5 first, so any byte build_arp_request leaves unwritten shows as a mismatch
    // instead of a lucky zero.
    std::uint8_t frame[platform::ARP_FRAME_LENGTH];
    std::memset(frame, 0xa5, sizeof frame);
    platform::build_arp_request(ArpAsker{OURS, OUR_ADDRESS}, PROBED, frame);
    Frame request;
    request.destination = EVERYONE;
    request.operation = 1;
    request.sender_hardware = OURS;
    request.sender = OUR_ADDRESS;
    request.target_hardware = NOBODY;
    request.target = PROBED;
    // Vector equality also compares lengths, so ARP_FRAME_LENGTH must equal the 42 bytes Frame
    // lays out.
    EXPECT_EQ(Bytes(frame, frame + sizeof frame), request.bytes());
}

TEST(ArpReply, OnlyTheTargetsReplyToOurHardwareAddressAfterTheRequestAnswers) {
    struct Case {
        const char* name;
        Frame frame;
        bool requested;  // whether the request went out before the frame was read
        bool answers;
    };
    // Each case starts from the default reply and changes one field; the captureless lambdas
    // convert to the function pointer this takes.
    const auto with = [](void (*change)(Frame*)) {
        Frame frame;
        change(&frame);
        return frame;
    };
    // A reply still answers when its Ethernet destination is broadcast or its ARP target address
    // is not ours. It fails when the ARP target hardware is anything but OURS, broadcast and zero
    // included, or when the sender address or operation differ. It also fails when the ethertype
    // or a hardware type, protocol type or address length byte differs.
    const Case cases[] = {
        {"the reply", Frame{}, true, true},
        {"padded to Ethernet's least frame", with([](Frame* f) { f->padding = 18; }), true, true},
        {"sent to every host, to our hardware address all the same",
         with([](Frame* f) { f->destination = EVERYONE; }), true, true},
        {"its target address not ours (as a prober of RFC 5227 is answered)",
         with([](Frame* f) { f->target = IpAddress{}; }), true, true},
        {"a reply before the request", Frame{}, false, false},
        {"another host's reply", with([](Frame* f) { f->sender = OTHER_ADDRESS; }), true, false},
        {"a request from the target", with([](Frame* f) { f->operation = 1; }), true, false},
        {"a reply to another hardware address", with([](Frame* f) { f->target_hardware = OTHER_HOST; }), true,
         false},
        {"an announcement to every host", with([](Frame* f) { f->target_hardware = EVERYONE; }), true, false},
        {"an announcement to nobody", with([](Frame* f) { f->target_hardware = NOBODY; }), true, false},
        {"not ARP", with([](Frame* f) { f->ethertype = 0x0800; }), true, false},
        {"ARP for another protocol", with([](Frame* f) { f->kind[2] = 0x86; f->kind[3] = 0xdd; }), true, false},
        {"another kind of hardware", with([](Frame* f) { f->kind[1] = 6; }), true, false},
        {"addresses of other lengths", with([](Frame* f) { f->kind[4] = 8; }), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArpWatch watch = watch_of(c.requested);
        take(&watch, c.frame.bytes());
        // ASSERT ends the whole test at the first disagreeing case, so the answer below is read
        // only when answered matched.
        ASSERT_EQ(watch.answered, c.answers);
        if (c.answers) {
            // The answer is the replying sender's hardware address, HOST in every case that
            // answers.
            EXPECT_EQ(std::memcmp(watch.answer.bytes, HOST.bytes, 6), 0);
        }
    }
}

TEST(ArpReply, AFrameCutShortAnswersNothing) {
    const Bytes whole = Frame{}.bytes();
    // Every length from empty up to one byte short of the 42-byte reply, each in its own
    // exact-size block.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        ArpWatch watch = watch_of(true);
        take(&watch, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_FALSE(watch.answered);
    }
}

TEST(ArpReply, TheFirstHostToAnswerIsKept) {
    Frame second;
    second.sender_hardware = OTHER_HOST;
    ArpWatch watch = watch_of(false);
    take(&watch, Frame{}.bytes());  // before the request: it answers nothing
    watch.requested = true;
    // second differs only in sender_hardware, so it answers with OTHER_HOST; the default reply
    // that follows must not replace it.
    take(&watch, second.bytes());
    take(&watch, Frame{}.bytes());
    ASSERT_TRUE(watch.answered);
    EXPECT_EQ(std::memcmp(watch.answer.bytes, OTHER_HOST.bytes, 6), 0);
}

}  // namespace
