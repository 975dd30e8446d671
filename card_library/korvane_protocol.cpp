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

constexpr uint8_t kHeaderLength = 5;  // bytes 1-5 of a control frame

// Room for the longest reply asked into it (255 bytes on endpoint 0x82).
// Zero at load and never cleared: bytes no reply reached keep their values.
uint8_t cmd_buffer[KORVANE_FRAME_SIZE];

inline int32_t status_of(const core::Transfer& result) { return result.failed() ? 1 : 0; }

inline uint16_t setup_value(const uint8_t* frame) { return static_cast<uint16_t>(frame[2] | (frame[3] << 8)); }
inline uint16_t setup_index(const uint8_t* frame) { return static_cast<uint16_t>(frame[4] | (frame[5] << 8)); }

int32_t control_out_frame(const uint8_t* frame)
{
    if (device_handle == nullptr) return 1;
    const uint8_t length = frame[0];
    const uint16_t data_length = length > kHeaderLength ? length - kHeaderLength : 0;
    return status_of(
        core::control_out(device_handle, frame[1], setup_value(frame), setup_index(frame), frame + 6, data_length));
}

int32_t control_in_frame(uint8_t* frame)
{
    if (device_handle == nullptr) return 1;
    const uint8_t size = frame[0];  // taken before the reply overwrites it
    return status_of(core::control_in(device_handle, frame[1], setup_value(frame), setup_index(frame), frame, size));
}

}  // namespace
}  // namespace korvane

using namespace korvane;

KORVANE_EXPORT int32_t KORVANE_CALL mivra_get_version(void)
{
    cmd_buffer[0] = 3;
    cmd_buffer[1] = KORVANE_REQUEST_VERSION;
    control_in_frame(cmd_buffer);  // a failed or short reply leaves the buffer's bytes to read
    return cmd_buffer[1] | (cmd_buffer[2] << 8);
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_get_mode(void)
{
    cmd_buffer[0] = 2;
    cmd_buffer[1] = KORVANE_REQUEST_GET_MODE;
    control_in_frame(cmd_buffer);
    return cmd_buffer[1];
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_set_mode(uint32_t)
{
    cmd_buffer[0] = kHeaderLength;  // no data stage
    cmd_buffer[1] = KORVANE_REQUEST_SET_MODE;
    return control_out_frame(cmd_buffer);
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_read_channel(uint32_t length, uint8_t* buffer)
{
    cmd_buffer[0] = KORVANE_MESSAGE_SIZE;
    if (device_handle == nullptr) return 1;
    const core::Transfer received = core::bulk_read_reply(device_handle, cmd_buffer, KORVANE_MESSAGE_SIZE);
    if (received.failed()) return 1;
    // A USB layer may report more than was asked; only the 255 bytes asked
    // can be the reply, and only they lie inside cmd_buffer.
    uint32_t copied = static_cast<uint32_t>(received.bytes);
    if (copied > KORVANE_MESSAGE_SIZE) copied = KORVANE_MESSAGE_SIZE;
    if (copied > length) copied = length;
    if (copied != 0) std::memcpy(buffer, cmd_buffer, copied);
    return 0;
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_write_channel(uint32_t, const uint8_t* frame)
{
    if (device_handle == nullptr) return 1;
    return status_of(core::bulk_write_frame(device_handle, frame, frame[0] + 1));
}

KORVANE_EXPORT int32_t KORVANE_CALL mivra_read_channel3(uint32_t length, uint8_t* buffer)
{
    if (device_handle == nullptr) return 1;
    return core::bulk_read_data(device_handle, buffer, length) < 0 ? 1 : 0;
}
