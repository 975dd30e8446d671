// SPDX-License-Identifier: MIT
// Fuzzes the usbfs host's control request parser and checks its contract on
// every input: it never crashes; what it accepts is exactly a canonical
// request, up to the spelling of the endpoint (0x, case, one digit) and of a fault's count of 1; a parsed
// request formats to a line that parses to the same request; a refusal
// carries a one-line printable reason. Inputs from 12 bytes on are also read
// as a request to format and parse back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control_request.h"

namespace {

using korvane::usbfs_host::ControlRequest;
using korvane::usbfs_host::RequestVerb;

void require(bool condition)
{
    if (!condition) std::abort();
}

bool has_endpoint(RequestVerb verb)
{
    return verb == RequestVerb::Short || verb == RequestVerb::Stall || verb == RequestVerb::Timeout ||
           verb == RequestVerb::Corrupt;
}

// The canonical spelling of an accepted line: its endpoint word as two
// lowercase hex digits without 0x; every other word already is canonical.
std::string canonical_spelling(std::string_view line, RequestVerb verb)
{
    std::vector<std::string> words(1);
    for (char c : line) {
        if (c == ' ')
            words.emplace_back();
        else
            words.back() += c;
    }
    if (has_endpoint(verb) && words.size() > 2) {
        std::string& endpoint = words[2];
        if (endpoint.size() > 2 && endpoint[0] == '0' && (endpoint[1] == 'x' || endpoint[1] == 'X'))
            endpoint.erase(0, 2);
        for (char& c : endpoint)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (endpoint.size() == 1) endpoint = "0" + endpoint;
        // A fault's count of 1 (one transfer, as with no count) is written without it.
        const size_t arguments = verb == RequestVerb::Short ? 3 : 2;
        if (words.size() == arguments + 2 && words.back() == "1") words.pop_back();
    }
    std::string joined = words[0];
    for (size_t i = 1; i < words.size(); ++i) joined += " " + words[i];
    return joined;
}

void check_round_trip(const ControlRequest& request)
{
    const std::string line = korvane::usbfs_host::format_control_request(request);
    ControlRequest again;
    std::string error;
    require(korvane::usbfs_host::parse_control_request(line, again, error));
    require(again == request);
    require(korvane::usbfs_host::format_control_request(again) == line);
}

void check_reason(const std::string& reason)
{
    require(!reason.empty());
    for (char c : reason) require(c >= 0x20 && c <= 0x7E);
}

// A request built from raw bytes, limited to what the grammar can spell.
ControlRequest request_from_bytes(const uint8_t* data)
{
    ControlRequest request;
    request.verb = static_cast<RequestVerb>(data[0] % 8);
    uint32_t card, length;
    std::memcpy(&card, data + 1, sizeof card);
    std::memcpy(&length, data + 6, sizeof length);
    request.card = card % 1000000000u;
    if (has_endpoint(request.verb)) request.endpoint = data[5];
    if (request.verb == RequestVerb::Short) request.length = length % 1000000000u;
    if (request.verb == RequestVerb::Config) request.on = data[10] & 1;
    if (has_endpoint(request.verb)) request.count = 1 + data[11] % 16;
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    ControlRequest request;
    std::string error;
    if (korvane::usbfs_host::parse_control_request(line, request, error)) {
        require(line.size() <= korvane::usbfs_host::kMaxRequestLine);
        require(canonical_spelling(line, request.verb) == korvane::usbfs_host::format_control_request(request));
        check_round_trip(request);
    } else {
        check_reason(error);
    }
    if (size >= 12) check_round_trip(request_from_bytes(data));
    return 0;
}
