// SPDX-License-Identifier: MIT
// Transfers on the virtual bus: control transfers answered by the device's
// standard requests and its card, bulk and interrupt transfers by the card,
// each through the fault armed on its pipe; and the descriptor and string
// calls, which are control transfers too.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "vusb_internal.h"

namespace korvane::virtual_usb {
namespace {

// One transfer's course through the fault on its pipe: the bytes it may
// move, the count it reports in place of its own (-1: its own), and whether
// a timeout is waited out (pacing on).
struct Course {
    int length;
    bool pacing = false;
    int reported = -1;

    // The fault's error to return, or 0 with `length` cut short or
    // `reported` set; the lock is held.
    int take_fault(const State& s, simulated_card::TransferFaults& faults, int endpoint)
    {
        pacing = s.pacing;
        const simulated_card::TransferFault fault = faults.take(static_cast<uint8_t>(endpoint));
        switch (fault.kind) {
        // clang-format off
        case simulated_card::FaultKind::Error: return -EIO;
        case simulated_card::FaultKind::Timeout: return -ETIMEDOUT;
        case simulated_card::FaultKind::Short: length = static_cast<int>(fault.moved(static_cast<size_t>(length))); return 0;
        case simulated_card::FaultKind::Overcount: reported = static_cast<int>(fault.length); return 0;
        default: return 0;
            // clang-format on
        }
    }

    // What the transfer returns for `result`, once a timeout is waited out.
    int end(int result, int timeout) const
    {
        if (result == -ETIMEDOUT && pacing && timeout > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        return result >= 0 && reported >= 0 ? reported : result;
    }
};

int bulk_transfer(State& s, usb_dev_handle* handle, int endpoint, bool in, char* bytes, int size, int timeout)
{
    simulated_card::CardModel* card;
    Course course{size};
    int result;
    {
        Lock lock(s.mutex);
        if ((result = check_handle(s, handle))) return result;
        if (size < 0 || (size > 0 && !bytes)) return -EINVAL;
        Device& device = *s.devices[handle->device];
        if (!device.descriptors->has_endpoint(static_cast<uint8_t>(endpoint))) return -ENOENT;
        if (device.claimed_by && device.claimed_by != handle->serial) return -EBUSY;
        device.claimed_by = handle->serial;  // usbfs claims the interface for a transfer
        result = course.take_fault(s, device.transfer_faults, endpoint);
        // A halted endpoint stalls every transfer until its halt is cleared.
        if (!result && device.usb_state.halted(static_cast<uint8_t>(endpoint))) result = -EPIPE;
        card = result ? nullptr : device.card.get();
        if (!result && !card) result = -EPIPE;
    }
    // The card is called without the lock: a paced read waits in it.
    if (card) {
        const auto ep = static_cast<uint8_t>(endpoint);
        const auto length = static_cast<size_t>(course.length);
        result = in ? card->bulk_in(ep, reinterpret_cast<uint8_t*>(bytes), length)
                    : card->bulk_out(ep, reinterpret_cast<const uint8_t*>(bytes), length);
    }
    return course.end(result, timeout);
}

// After a transfer: a failure becomes the last error, and the call is
// logged with its timeout, its result, the bytes an out transfer sent and
// the fields `fill` writes. A success costs no lock while logging is off.
template <typename Fill>
int logged(State& s, const char* function, usb_dev_handle* handle, int result, int timeout, bool out, const char* bytes,
    int size, Fill fill)
{
    if (result >= 0 && !s.logging.load(std::memory_order_relaxed)) return result;
    Lock lock(s.mutex);
    if (result < 0) set_error(s, function, result);
    if (vusb_call* call = log_call(s, function, -1, handle)) {
        fill(*call);
        call->timeout = timeout;
        call->result = result;
        if (out) copy_sent(call, bytes, size);
    }
    return result;
}

int logged_bulk(const char* function, usb_dev_handle* handle, int ep, bool in, char* bytes, int size, int timeout)
{
    State& s = state();
    const int endpoint = in ? ((ep & 0xFF) | USB_ENDPOINT_IN) : (ep & 0xFF & ~USB_ENDPOINT_IN);
    const int result = bulk_transfer(s, handle, endpoint, in, bytes, size, timeout);
    return logged(s, function, handle, result, timeout, !in, bytes, size, [&](vusb_call& call) {
        call.endpoint = ep;
        call.length = size;
    });
}

// A control transfer and its record under `function`.
int logged_control(const char* function, usb_dev_handle* handle, int requesttype, int request, int value, int index,
    char* bytes, int size, int timeout)
{
    State& s = state();
    const int result = control_transfer(s, handle, requesttype, request, value, index, bytes, size, timeout);
    const bool out = !(requesttype & USB_ENDPOINT_IN);
    return logged(s, function, handle, result, timeout, out, bytes, size, [&](vusb_call& call) {
        call.requesttype = requesttype;
        call.request = request;
        call.value = value;
        call.index = index;
        call.size = size;
    });
}

// usb_get_string / usb_get_descriptor*: GET_DESCRIPTOR logged under their
// own name.
int logged_descriptor_request(
    const char* function, usb_dev_handle* handle, int requesttype, int value, int index, void* buf, int size)
{
    return logged_control(
        function, handle, requesttype, USB_REQ_GET_DESCRIPTOR, value, index, static_cast<char*>(buf), size, 1000);
}

}  // namespace

int control_transfer(State& s, usb_dev_handle* handle, int requesttype, int request, int value, int index, char* bytes,
    int size, int timeout)
{
    Course course{size};
    int result;
    {
        Lock lock(s.mutex);
        if ((result = check_handle(s, handle))) return result;
        if (size < 0 || size > 0xFFFF || (size > 0 && !bytes)) return -EINVAL;
        Device& device = *s.devices[handle->device];
        result = course.take_fault(s, device.transfer_faults, 0);
        if (result == 0) {
            const simulated_card::SetupPacket setup{static_cast<uint8_t>(requesttype), static_cast<uint8_t>(request),
                static_cast<uint16_t>(value), static_cast<uint16_t>(index), static_cast<uint16_t>(course.length)};
            result = simulated_card::device_control(
                *device.descriptors, device.usb_state, device.card.get(), setup, reinterpret_cast<uint8_t*>(bytes));
        }
    }
    return course.end(result, timeout);
}

}  // namespace korvane::virtual_usb

using namespace korvane::virtual_usb;

int usb_control_msg(
    usb_dev_handle* dev, int requesttype, int request, int value, int index, char* bytes, int size, int timeout)
{
    return logged_control("usb_control_msg", dev, requesttype, request, value, index, bytes, size, timeout);
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout)
{
    return logged_bulk("usb_bulk_write", dev, ep, false, const_cast<char*>(bytes), size, timeout);
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout)
{
    return logged_bulk("usb_bulk_read", dev, ep, true, bytes, size, timeout);
}

int usb_interrupt_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout)
{
    return logged_bulk("usb_interrupt_write", dev, ep, false, const_cast<char*>(bytes), size, timeout);
}

int usb_interrupt_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout)
{
    return logged_bulk("usb_interrupt_read", dev, ep, true, bytes, size, timeout);
}

int usb_get_descriptor(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf, int size)
{
    return logged_descriptor_request("usb_get_descriptor", udev, USB_ENDPOINT_IN, (type << 8) | index, 0, buf, size);
}

int usb_get_descriptor_by_endpoint(
    usb_dev_handle* udev, int ep, unsigned char type, unsigned char index, void* buf, int size)
{
    return logged_descriptor_request(
        "usb_get_descriptor_by_endpoint", udev, (ep | USB_ENDPOINT_IN) & 0xFF, (type << 8) | index, 0, buf, size);
}

int usb_get_string(usb_dev_handle* dev, int index, int langid, char* buf, size_t buflen)
{
    const int size = static_cast<int>(std::min<size_t>(buflen, 0xFFFF));
    return logged_descriptor_request(
        "usb_get_string", dev, USB_ENDPOINT_IN, (USB_DT_STRING << 8) | (index & 0xFF), langid, buf, size);
}

// As libusb 0.1: look up the first language, fetch the string in it and
// turn UTF-16 into ASCII, '?' for anything outside it.
int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen)
{
    State& s = state();
    char descriptor[255];
    int result = control_transfer(
        s, dev, USB_ENDPOINT_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_STRING << 8, 0, descriptor, sizeof descriptor, 1000);
    if (result >= 0 && result < 4) result = -EIO;
    if (result >= 0) {
        const int langid = static_cast<uint8_t>(descriptor[2]) | (static_cast<uint8_t>(descriptor[3]) << 8);
        result = control_transfer(s, dev, USB_ENDPOINT_IN, USB_REQ_GET_DESCRIPTOR,
            (USB_DT_STRING << 8) | (index & 0xFF), langid, descriptor, sizeof descriptor, 1000);
    }
    if (result >= 0 && (result < 2 || descriptor[1] != USB_DT_STRING)) result = -EIO;
    if (result >= 0 && static_cast<uint8_t>(descriptor[0]) > result) result = -EFBIG;
    if (result >= 0) {
        size_t out = 0;
        const int end = static_cast<uint8_t>(descriptor[0]);
        for (int in = 2; in < end && out + 1 < buflen; in += 2) buf[out++] = descriptor[in + 1] ? '?' : descriptor[in];
        if (buflen > 0) buf[out] = '\0';
        result = static_cast<int>(out);
    }
    Lock lock(s.mutex);
    vusb_call* call = log_call(s, "usb_get_string_simple", -1, dev);
    if (call) {
        call->index = index;
        call->size = static_cast<int>(std::min<size_t>(buflen, 0x7FFFFFFF));
    }
    return finish(s, call, "usb_get_string_simple", result);
}
