// SPDX-License-Identifier: MIT
// Fuzz target for the card library: its own sources on a fake libusb 0.1 (fake_libusb.h) whose
// every answer comes from the input, driven through its eleven entries in an order the input
// draws, each call checked against the library's contract (library_contract.h).
//
// The input, read front to back: one byte picks the entry (modulo 11, in the order of
// korvane_exports.h), then come its arguments, then the answers to the USB calls it makes, then
// the next entry's byte. Arguments:
//   LibMain              the reason, 1 byte
//   mivra_open           the index, 4 bytes little-endian
//   mivra_set_mode       the mode, 4 bytes
//   mivra_read_channel   the length, 4 bytes
//   mivra_write_channel  the length, 4 bytes; frame byte 0 (n), 1 byte; then its n bytes
//   mivra_read_channel3  the length, 2 bytes
// The others take none.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fake_libusb.h"
#include "fuzz_input.h"
#include "library_contract.h"

namespace {

// The library's state outlives an input. Every input starts from the same one, so that a
// finding replays on its own: no connection, an empty device table and a frame buffer of zeros,
// reached through the entries themselves (and checked like any other call) on normal answers.
void start_afresh()
{
    namespace contract = korvane::fuzz::library_contract;
    korvane::fuzz::fake_usb::answer_from(nullptr);
    contract::close();
    korvane::fuzz::fake_usb::one_card_world();
    if (contract::init() != 1 || contract::open(0) != 0)
        korvane::fuzz::fake_usb::violation("no connection to the one card of a well-behaved bus");
    contract::read_channel(0);  // 255 zero bytes into the frame buffer
    contract::close();
    korvane::fuzz::fake_usb::clear_world();
    contract::init();
    if (korvane::fuzz::fake_usb::open_handles() != 0)
        korvane::fuzz::fake_usb::violation("a handle left open after mivra_close");
}

void call_entry(FuzzInput& in)
{
    namespace contract = korvane::fuzz::library_contract;
    switch (in.byte() % 11) {
    // clang-format off
    case 0: contract::lib_main(in.byte()); break;
    case 1: contract::dll_version(); break;
    case 2: contract::init(); break;
    case 3: contract::open(in.u32()); break;
    case 4: contract::close(); break;
    case 5: contract::get_version(); break;
    case 6: contract::get_mode(); break;
    case 7: contract::set_mode(in.u32()); break;
    case 8: contract::read_channel(in.u32()); break;
    // clang-format on
    case 9: {
        const uint32_t length = in.u32();
        std::vector<uint8_t> frame(1 + in.byte());
        frame[0] = static_cast<uint8_t>(frame.size() - 1);
        in.bytes(frame.data() + 1, frame.size() - 1);
        contract::write_channel(length, frame);
        break;
    }
    default:
        contract::read_channel3(in.u16());
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool loaded = (korvane::fuzz::library_contract::check_loaded(), true);
    (void)loaded;
    start_afresh();
    FuzzInput in(data, size);
    korvane::fuzz::fake_usb::answer_from(&in);
    while (!in.empty()) call_entry(in);
    korvane::fuzz::fake_usb::answer_from(nullptr);
    return 0;
}
