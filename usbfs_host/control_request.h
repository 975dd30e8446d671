// SPDX-License-Identifier: MIT
// The control channel's request grammar (see usbfs_host.h), apart from the
// bus it acts on: C++ only, no GLib or umockdev, so the fuzzer and the unit
// test take it alone.
//
// A request is words separated by single spaces, no other blanks, no
// leading or trailing space, printable ASCII only:
//   unplug CARD | replug CARD | position CARD
//   short CARD EP N [COUNT] | stall CARD EP [COUNT] | timeout CARD EP [COUNT]
//   corrupt CARD EP [COUNT]
//   config CARD on|off
// CARD, N and COUNT are decimal without sign or leading zeros (at most 9
// digits), COUNT at least 1 (the transfers in a row the fault hits; 1 when
// not given); EP is one or two hex digits, optionally after 0x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::usbfs_host {

// The longest request line the host reads, without its newline.
inline constexpr size_t kMaxRequestLine = 4096;

enum class RequestVerb { Unplug, Replug, Position, Short, Stall, Timeout, Corrupt, Config };

struct ControlRequest {
    RequestVerb verb = RequestVerb::Position;
    uint32_t card = 0;
    uint8_t endpoint = 0;  // Short, Stall, Timeout, Corrupt
    uint32_t length = 0;   // Short
    bool on = false;       // Config
    uint32_t count = 1;    // Short, Stall, Timeout, Corrupt: the transfers in a row it hits

    bool operator==(const ControlRequest&) const = default;
};

// Parses one request line (without its newline). On failure returns false
// and sets `error` to a one-line reason; `request` is then unspecified.
bool parse_control_request(std::string_view line, ControlRequest& request, std::string& error);

// The request in its canonical form, which parses back to the same request.
std::string format_control_request(const ControlRequest& request);

}  // namespace korvane::usbfs_host
