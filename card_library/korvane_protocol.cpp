// SPDX-License-Identifier: MIT
// Command frames and data channels: the bytes on the wire.
//
// A frame is byte 0 = length, byte 1 = request, bytes 2-3 = wValue and
// bytes 4-5 = wIndex (little-endian), data from byte 6. Replies are received
// over the frame that asked for them, so whatever a reply leaves in bytes 2-5
// becomes the wValue and wIndex of the next vendor request.
#include <cstring>

#include "korvane_internal.h"

namespace korvane {
namespace {

constexpr int kRequestTypeOut = 0x40;  // vendor, device, host to card
constexpr int kRequestTypeIn = 0xC0;   // vendor, device, card to host
constexpr int kEndpointWrite = 0x02;
constexpr int kEndpointReply = 0x82;
constexpr int kEndpointData = 0x83;
constexpr uint8_t kRequestVersion = 0x0C;
constexpr uint8_t kRequestGetMode = 0x32;
constexpr uint8_t kRequestSetMode = 0x3D;
constexpr uint8_t kHeaderLength = 5;  // bytes 1-5 of a control frame
constexpr uint8_t kReplyMessageLength = 255;

// Room for the longest reply asked into it (255 bytes on endpoint 0x82).
// Zero at load and never cleared: bytes no reply reached keep their values.
uint8_t cmd_buffer[256];

inline int32_t status_of(int usb_result) { return usb_result < 0 ? 1 : 0; }

inline int setup_value(const uint8_t *frame) { return frame[2] | (frame[3] << 8); }
inline int setup_index(const uint8_t *frame) { return frame[4] | (frame[5] << 8); }

int32_t control_out_frame(const uint8_t *frame)
{
    if (device_handle == nullptr) return 1;
    const uint8_t length = frame[0];
    const int data_length = length > kHeaderLength ? length - kHeaderLength : 0;
    // libusb 0.1 takes a non-const buffer even for the out direction.
    char *data = const_cast<char *>(reinterpret_cast<const char *>(frame + 6));
    return status_of(usb_control_msg(device_handle, kRequestTypeOut, frame[1], setup_value(frame),
                                     setup_index(frame), data, data_length, kTransferTimeoutMs));
}

int32_t control_in_frame(uint8_t *frame)
{
    if (device_handle == nullptr) return 1;
    const uint8_t size = frame[0];  // taken before the reply overwrites it
    return status_of(usb_control_msg(device_handle, kRequestTypeIn, frame[1], setup_value(frame),
                                     setup_index(frame), reinterpret_cast<char *>(frame), size,
                                     kTransferTimeoutMs));
}

int32_t bulk_out_frame(const uint8_t *frame)
{
    if (device_handle == nullptr) return 1;
    return status_of(usb_bulk_write(device_handle, kEndpointWrite,
                                    reinterpret_cast<const char *>(frame), frame[0] + 1,
                                    kTransferTimeoutMs));
}

// Returns the number of bytes that arrived, or a negative value on failure
// or with no connection.
int bulk_in_frame(uint8_t *frame)
{
    if (device_handle == nullptr) return -1;
    const uint8_t size = frame[0];
    return usb_bulk_read(device_handle, kEndpointReply, reinterpret_cast<char *>(frame), size,
                         kTransferTimeoutMs);
}

inline int32_t bulk_in_data(uint8_t *buffer, uint32_t length)
{
    if (device_handle == nullptr) return 1;
    return status_of(usb_bulk_read(device_handle, kEndpointData, reinterpret_cast<char *>(buffer),
                                   static_cast<int>(length), kTransferTimeoutMs));
}

}  // namespace
}  // namespace korvane

using namespace korvane;

KORVANE_EXPORT int32_t KORVANE_CALL mivra_get_version(void)
{
    cmd_buffer[0] = 3;
    cmd_buffer[1] = kRequestVersion;
    control_in_frame(cmd_buffer);  // a failed or short reply leaves the buffer's bytes to read
    return cmd_buffer[1] | (cmd_buffer[2] << 8);
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_get_mode(void)
{
    cmd_buffer[0] = 2;
    cmd_buffer[1] = kRequestGetMode;
    control_in_frame(cmd_buffer);
    return cmd_buffer[1];
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_set_mode(uint32_t)
{
    cmd_buffer[0] = kHeaderLength;  // no data stage
    cmd_buffer[1] = kRequestSetMode;
    return control_out_frame(cmd_buffer);
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_read_channel(uint32_t length, uint8_t *buffer)
{
    cmd_buffer[0] = kReplyMessageLength;
    const int received = bulk_in_frame(cmd_buffer);
    if (received < 0) return 1;
    // A USB layer may report more than was asked; only the 255 bytes asked
    // can be the reply, and only they lie inside cmd_buffer.
    uint32_t copied = static_cast<uint32_t>(received);
    if (copied > kReplyMessageLength) copied = kReplyMessageLength;
    if (copied > length) copied = length;
    if (copied != 0) std::memcpy(buffer, cmd_buffer, copied);
    return 0;
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_write_channel(uint32_t, const uint8_t *frame)
{
    return bulk_out_frame(frame);
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_read_channel3(uint32_t length, uint8_t *buffer)
{
    return bulk_in_data(buffer, length);
}
