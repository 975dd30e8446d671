// SPDX-License-Identifier: MIT
// The library's contract checked entry by entry: the model's state, and the USB calls and results
// each entry may make on the fake USB layer.
#include "library_contract.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Korvane.h"
#include "korvane_wire.h"
#include "fake_libusb.h"

using korvane::fuzz::fake_usb::UsbCall;
using korvane::fuzz::fake_usb::UsbFn;

namespace korvane::fuzz::library_contract {
namespace {

// The entry wrappers clear the USB log, call one library entry, walk the log against what `state`
// says is due, and compare the return value last. `state` is a model of the library's memory: init
// fills the table, open and close set the connection, and requests and replies change the frame.
// The wrappers therefore build on one another, and each has to change the model just as the
// library changes itself, or a later entry is judged wrongly. Data that arrives is copied from the
// log into the model. A mismatch ends the process through violation.
constexpr uint32_t kReadChannelBuffer = 2 * KORVANE_FRAME_SIZE;  // more than the library may ever copy
constexpr uint8_t kUntouched = 0xA5;  // fills caller buffers, to show what the library left alone

struct LibraryState {
    // Records owned by the fake USB layer. open compares their addresses and does not read them.
    std::vector<struct usb_device*> table;  // the cards of the latest mivra_init
    // Null when not connected. It stays set when configuring or claiming fails, so the next open
    // or close must still release and close it.
    usb_dev_handle* handle = nullptr;
    std::array<uint8_t, KORVANE_FRAME_SIZE> frame{};  // what cmd_buffer holds: zero at load
    const void* frame_address = nullptr;              // cmd_buffer, as the first exchange shows it
};
// Lasts as long as the process: close resets only the handle, and init replaces only the table.
LibraryState state;

// Formats into a local buffer first so that the entry's name can go in front; text past 511
// characters is cut off.
[[noreturn]] __attribute__((format(printf, 2, 3))) void fail(const char* entry, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fuzz::fake_usb::violation("%s: %s", entry, text);
}

// The USB calls one entry made, taken in order.
class CallWalk {
public:
    // Holds a reference to the live log, not a copy, so clear_calls or another USB call during the
    // walk would invalidate what next returned.
    explicit CallWalk(const char* entry) : entry_(entry), calls_(fuzz::fake_usb::calls()) {}

    const UsbCall& next(UsbFn fn)
    {
        if (pos_ == calls_.size()) fail(entry_, "no %s call where one was due", fuzz::fake_usb::name_of(fn));
        const UsbCall& call = calls_[pos_++];
        if (call.fn != fn)
            fail(entry_, "%s where %s was due", fuzz::fake_usb::name_of(call.fn), fuzz::fake_usb::name_of(fn));
        return call;
    }

    // A call on the connection, with `arg` its configuration, interface or endpoint.
    const UsbCall& on_connection(UsbFn fn, int arg)
    {
        const UsbCall& call = next(fn);
        // Compares with the model at this moment, so open sets the new handle before checking the
        // calls made on it, and close clears the handle only after checking usb_close.
        if (call.handle != state.handle)
            fail(entry_, "%s on handle %p, not the connection %p", fuzz::fake_usb::name_of(fn),
                static_cast<void*>(call.handle), static_cast<void*>(state.handle));
        if (call.arg != arg) fail(entry_, "%s with 0x%x, not 0x%x", fuzz::fake_usb::name_of(fn), call.arg, arg);
        return call;
    }

    // Checks the size asked for, not the result; judging the result is left to the caller.
    const UsbCall& transfer(UsbFn fn, int arg, int size)
    {
        const UsbCall& call = on_connection(fn, arg);
        if (call.size != size) fail(entry_, "%s of %d bytes, not %d", fuzz::fake_usb::name_of(fn), call.size, size);
        if (call.timeout != KORVANE_TIMEOUT_MS)
            fail(entry_, "%s with timeout %d ms", fuzz::fake_usb::name_of(fn), call.timeout);
        return call;
    }

    // A transfer in or out of cmd_buffer.
    const UsbCall& frame_transfer(UsbFn fn, int arg, int size)
    {
        const UsbCall& call = transfer(fn, arg, size);
        if (state.frame_address == nullptr) state.frame_address = call.bytes;
        // Once an exchange has shown the address, a transfer through any other buffer fails.
        if (call.bytes != state.frame_address)
            fail(entry_, "%s on %p, not the frame buffer %p", fuzz::fake_usb::name_of(fn), call.bytes,
                state.frame_address);
        return call;
    }

    // A vendor request built from the frame buffer's bytes 1 to 5.
    const UsbCall& vendor_request(int request_type, int size)
    {
        const UsbCall& call = on_connection(UsbFn::ControlMsg, request_type);
        // Low byte first: 0x34 and 0x12 in bytes 2 and 3 give 0x1234. The wrappers set only bytes
        // 0 and 1 themselves, so bytes 2 to 5 are what earlier replies and reads left there.
        const int value = state.frame[2] | state.frame[3] << 8;
        const int index = state.frame[4] | state.frame[5] << 8;
        if (call.request != state.frame[1] || call.value != value || call.index != index)
            fail(entry_, "request 0x%02x value 0x%04x index 0x%04x, not 0x%02x 0x%04x 0x%04x", call.request, call.value,
                call.index, state.frame[1], value, index);
        if (call.size != size) fail(entry_, "wLength %d, not %d", call.size, size);
        if (call.timeout != KORVANE_TIMEOUT_MS) fail(entry_, "timeout %d ms", call.timeout);
        // A request without data has no buffer to check, so its pointer is ignored.
        if (size != 0) {
            if (state.frame_address == nullptr) state.frame_address = call.bytes;
            if (call.bytes != state.frame_address)
                fail(entry_, "reply into %p, not the frame buffer %p", call.bytes, state.frame_address);
        }
        return call;
    }

    // Has to close every walk, since calls beyond the expected ones are noticed only here.
    void end()
    {
        if (pos_ != calls_.size()) fail(entry_, "a further call, %s", fuzz::fake_usb::name_of(calls_[pos_].fn));
    }

private:
    const char* entry_;
    const std::vector<UsbCall>& calls_;
    size_t pos_ = 0;
};

// Only a negative result is a failure: -1 gives 1, while 0, a short count and a count above the
// size asked all give 0.
int32_t status_of(int usb_result) { return usb_result < 0 ? 1 : 0; }

// With KORVANE_FUZZ_TRACE set, each entry's result and USB calls go to standard error: to see what
// a corpus file or a finding does.
void trace(const char* entry, long long result)
{
    // Read once, at the first traced entry; changing the variable later has no effect.
    static const bool enabled = std::getenv("KORVANE_FUZZ_TRACE") != nullptr;
    if (!enabled) return;
    std::fprintf(stderr, "%s -> %lld\n", entry, result);
    for (const UsbCall& call : fuzz::fake_usb::calls())
        std::fprintf(stderr, "  %s(0x%x size %d) -> %d, %zu bytes in or out\n", fuzz::fake_usb::name_of(call.fn),
            call.arg, call.size, call.result, call.data.size());
}

// Bytes past the data keep their older values, as in a buffer that a short transfer fills only in
// part. The data is no longer than the transfer size already checked, and that size must fit in
// the frame.
void receive_into_frame(const UsbCall& call) { std::copy(call.data.begin(), call.data.end(), state.frame.begin()); }

template <typename Result>
void expect_result(const char* entry, Result result, Result expected)
{
    // Comes before the comparison, so an entry that returns the wrong value is still traced before
    // the abort.
    trace(entry, static_cast<long long>(result));
    if (result != expected)
        fail(entry, "returned %lld, not %lld", static_cast<long long>(result), static_cast<long long>(expected));
}

// The caller's buffer holds `expected` from its start and is untouched after it. Compared with
// memcmp, which the fuzzer's instrumentation follows as one call rather than byte by byte.
void expect_buffer(const char* entry, const uint8_t* buffer, size_t size, const uint8_t* expected, size_t count)
{
    // Must be at least as long as the longest tail compared; read_channel3 can ask for 65535
    // bytes. A wrapper with a larger buffer would need a longer pattern.
    static const std::vector<uint8_t> untouched(65536, kUntouched);
    // The tests for zero lengths keep memcmp from being given the null pointer that an empty
    // vector may return, as when read_channel3 runs without a connection.
    if ((count == 0 || std::memcmp(buffer, expected, count) == 0) &&
        (size == count || std::memcmp(buffer + count, untouched.data(), size - count) == 0))
        return;
    // Reached only after a mismatch, to name the first wrong byte.
    for (size_t i = 0; i < size; ++i) {
        const uint8_t want = i < count ? expected[i] : kUntouched;
        if (buffer[i] != want)
            fail(entry, "caller's byte %zu is 0x%02x, not 0x%02x (%zu bytes due)", i, buffer[i], want, count);
    }
}

// A vendor request that reports the frame buffer's bytes whatever the transfer did.
void frame_reply(const char* entry, uint8_t size, uint8_t request)
{
    // Set even without a connection, so the entry is then expected to report the request code
    // itself from byte 1.
    state.frame[0] = size;
    state.frame[1] = request;
    CallWalk walk(entry);
    // vendor_request compares the call with bytes 1 to 5 before the reply is copied over them; the
    // other way round, the check would use the reply.
    if (state.handle != nullptr) receive_into_frame(walk.vendor_request(KORVANE_REQUEST_TYPE_IN, size));
    walk.end();
}

}  // namespace

// Must run before any other wrapper, since those clear the log that holds the load hook's
// usb_init.
void check_loaded()
{
    if (fuzz::fake_usb::init_calls() != 1)
        fail("load", "usb_init ran %d times before the first entry", fuzz::fake_usb::init_calls());
    CallWalk walk("load");  // and nothing else: no bus scan
    walk.next(UsbFn::Init);
    walk.end();
}

bool connected() { return state.handle != nullptr; }

void lib_main(uint32_t reason)
{
    fuzz::fake_usb::clear_calls();
    const int32_t result = LibMain(nullptr, reason, nullptr);
    CallWalk walk("LibMain");
    // Reason 1 is DLL_PROCESS_ATTACH on Windows, and it must run usb_init again. Any other reason
    // must make no USB call, and the result is 1 either way.
    if (reason == 1) walk.next(UsbFn::Init);
    walk.end();
    expect_result("LibMain", result, 1);
}

void dll_version()
{
    fuzz::fake_usb::clear_calls();
    const int32_t result = mivra_dll_version();
    // A walk that ends at once: the entry may make no USB call at all.
    CallWalk("mivra_dll_version").end();
    expect_result("mivra_dll_version", result, KORVANE_DLL_VERSION);
}

uint32_t init()
{
    fuzz::fake_usb::clear_calls();
    const uint32_t result = mivra_init();
    CallWalk walk("mivra_init");
    // Emptied first, so that without a reported driver the old cards are gone and the expected
    // count is 0. An open connection is not affected.
    state.table.clear();
    if (walk.next(UsbFn::GetVersion).driver_reported) {
        walk.next(UsbFn::FindBusses);
        walk.next(UsbFn::FindDevices);
        walk.next(UsbFn::GetBusses);
        // Nothing has changed the lists since the library walked them, so this gives the cards it
        // should have found; the call also lifts the poison.
        state.table = fuzz::fake_usb::cards_in_bus_order(KORVANE_MAX_CARDS);
    }
    walk.end();
    expect_result("mivra_init", result, static_cast<uint32_t>(state.table.size()));
    return result;
}

uint32_t open(uint32_t index)
{
    fuzz::fake_usb::clear_calls();
    const uint32_t result = mivra_open(index);
    CallWalk walk("mivra_open");
    // Only the low byte selects a card: index 0x105 means slot 5, and 256 means slot 0.
    const unsigned card = index & 0xFFu;
    uint32_t expected = 1;
    // For an empty slot no USB call is due, the result is 1 and an existing connection stays open.
    if (card < state.table.size()) {
        if (state.handle != nullptr) {  // released and closed before the new open
            // The results of releasing and closing the old connection are not looked at: the new
            // open is due whatever they were.
            walk.on_connection(UsbFn::ReleaseInterface, KORVANE_INTERFACE);
            walk.on_connection(UsbFn::Close, 0);
        }
        const UsbCall& opened = walk.next(UsbFn::Open);
        if (opened.device != state.table[card])
            fail("mivra_open", "usb_open on record %p, not slot %u's %p", static_cast<void*>(opened.device), card,
                static_cast<void*>(state.table[card]));
        // Set before the next checks, which compare against it. If usb_open gave no handle this
        // becomes null, as the old connection is already closed.
        state.handle = opened.opened;
        // Here only an exact 0 is success, so a positive result fails, unlike in status_of.
        // Claiming the interface is due only after the configuration succeeded.
        if (state.handle != nullptr && walk.on_connection(UsbFn::SetConfiguration, KORVANE_CONFIGURATION).result == 0 &&
            walk.on_connection(UsbFn::ClaimInterface, KORVANE_INTERFACE).result == 0)
            expected = 0;
    }
    walk.end();
    expect_result("mivra_open", result, expected);
    return result;
}

void close()
{
    fuzz::fake_usb::clear_calls();
    const int32_t result = mivra_close();
    CallWalk walk("mivra_close");
    int32_t expected = 0;
    if (state.handle != nullptr) {
        walk.on_connection(UsbFn::ReleaseInterface, KORVANE_INTERFACE);
        // The result of usb_close is passed on unchanged, negative codes included; without a
        // connection the entry returns 0.
        expected = walk.on_connection(UsbFn::Close, 0).result;
        // Dropped even when usb_close reported an error, because the handle no longer exists.
        state.handle = nullptr;
    }
    walk.end();
    expect_result("mivra_close", result, expected);
}

void get_version()
{
    fuzz::fake_usb::clear_calls();
    const int32_t result = mivra_get_version();
    frame_reply("mivra_get_version", 3, KORVANE_REQUEST_VERSION);
    // Low byte first: 0x02 in byte 1 and 0x01 in byte 2 give 0x0102, or 258. Bytes that a failed
    // or short transfer did not replace still count, so this has to be worked out after
    // frame_reply has updated the model.
    expect_result("mivra_get_version", result, state.frame[1] | state.frame[2] << 8);
}

void get_mode()
{
    fuzz::fake_usb::clear_calls();
    const int32_t result = mivra_get_mode();
    frame_reply("mivra_get_mode", 2, KORVANE_REQUEST_GET_MODE);
    expect_result("mivra_get_mode", result, static_cast<int32_t>(state.frame[1]));
}

void set_mode(uint32_t mode)
{
    fuzz::fake_usb::clear_calls();
    const int32_t result = mivra_set_mode(mode);
    CallWalk walk("mivra_set_mode");
    // The model expects the same request whatever `mode` is: its value and index come from bytes
    // already in the frame. Bytes 0 and 1 change even without a connection.
    state.frame[0] = 5;
    state.frame[1] = KORVANE_REQUEST_SET_MODE;
    int32_t expected = 1;
    if (state.handle != nullptr) expected = status_of(walk.vendor_request(KORVANE_REQUEST_TYPE_OUT, 0).result);
    walk.end();
    expect_result("mivra_set_mode", result, expected);
}

void read_channel(uint32_t length)
{
    // `length` can be any 32-bit value, so the buffer is capped instead of being allocated in
    // full, while the library still receives the original length.
    const size_t size = std::min(length, kReadChannelBuffer);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    std::fill_n(buffer.get(), size, kUntouched);
    fuzz::fake_usb::clear_calls();
    const int32_t result = mivra_read_channel(length, buffer.get());
    CallWalk walk("mivra_read_channel");
    state.frame[0] = KORVANE_MESSAGE_SIZE;
    int32_t expected = 1;
    // Stays 0 after a failed read, so the caller's buffer must then be untouched even though the
    // frame may have changed. A result of 5 with a length of 3 gives 3.
    size_t copied = 0;
    if (state.handle != nullptr) {
        const UsbCall& read = walk.frame_transfer(UsbFn::BulkRead, KORVANE_ENDPOINT_REPLY, KORVANE_MESSAGE_SIZE);
        receive_into_frame(read);
        expected = status_of(read.result);
        // The bytes that arrived, as far as the frame buffer and the caller's length go, whatever
        // count libusb reported.
        if (read.result >= 0)
            copied = std::min({static_cast<size_t>(read.result), static_cast<size_t>(KORVANE_MESSAGE_SIZE),
                static_cast<size_t>(length)});
    }
    walk.end();
    expect_result("mivra_read_channel", result, expected);
    // Compared with the frame, not with the data that arrived: when the reported count is higher
    // than what was written, the older frame bytes after the data are due as well.
    expect_buffer("mivra_read_channel", buffer.get(), size, state.frame.data(), copied);
}

void write_channel(uint32_t length, const std::vector<uint8_t>& frame)
{
    std::unique_ptr<uint8_t[]> sent(new uint8_t[frame.size()]);  // exactly the frame: ASan sees an over-read
    std::copy(frame.begin(), frame.end(), sent.get());
    fuzz::fake_usb::clear_calls();
    const int32_t result = mivra_write_channel(length, sent.get());
    CallWalk walk("mivra_write_channel");
    int32_t expected = 1;
    if (state.handle != nullptr) {
        // The size due is that of `frame`, so the caller must pass exactly the bytes the library
        // should send for `length`. They go out from the caller's own buffer, and the modelled
        // frame does not change.
        const UsbCall& write = walk.transfer(UsbFn::BulkWrite, KORVANE_ENDPOINT_WRITE, static_cast<int>(frame.size()));
        if (write.bytes != sent.get() || write.data != frame)
            fail("mivra_write_channel", "sent other bytes than the caller's frame");
        expected = status_of(write.result);
    }
    walk.end();
    expect_result("mivra_write_channel", result, expected);
    // With the count equal to the size, this checks that the library did not alter the data it was
    // given to send.
    expect_buffer("mivra_write_channel", sent.get(), frame.size(), frame.data(), frame.size());
}

void read_channel3(uint16_t length)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
    std::fill_n(buffer.get(), length, kUntouched);
    fuzz::fake_usb::clear_calls();
    const int32_t result = mivra_read_channel3(length, buffer.get());
    CallWalk walk("mivra_read_channel3");
    int32_t expected = 1;
    std::vector<uint8_t> arrived;
    if (state.handle != nullptr) {
        const UsbCall& read = walk.transfer(UsbFn::BulkRead, KORVANE_ENDPOINT_DATA, length);
        if (read.bytes != buffer.get())
            fail("mivra_read_channel3", "read into %p, not the caller's buffer", read.bytes);
        // Taken whatever the result is: the read goes straight into the caller's buffer, so bytes
        // written before an error remain there. In read_channel a failed read leaves that buffer
        // alone.
        arrived = read.data;
        expected = status_of(read.result);
    }
    walk.end();
    expect_result("mivra_read_channel3", result, expected);
    expect_buffer("mivra_read_channel3", buffer.get(), length, arrived.data(), arrived.size());
}

}  // namespace korvane::fuzz::library_contract
