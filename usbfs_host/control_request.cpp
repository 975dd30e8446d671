// SPDX-License-Identifier: MIT
// The control channel's grammar: a request line parsed, or the reason it is refused.
#include "control_request.h"

#include <cstdio>

namespace korvane::usbfs_host {
namespace {

struct VerbInfo {
    std::string_view name;
    RequestVerb verb;
    int arguments;  // words after the verb
    bool counted;   // a fault: a count may follow
};

constexpr VerbInfo kVerbs[] = {
    {"unplug", RequestVerb::Unplug, 1, false},
    {"replug", RequestVerb::Replug, 1, false},
    {"position", RequestVerb::Position, 1, false},
    {"short", RequestVerb::Short, 3, true},
    {"stall", RequestVerb::Stall, 2, true},
    {"timeout", RequestVerb::Timeout, 2, true},
    {"corrupt", RequestVerb::Corrupt, 2, true},
    {"config", RequestVerb::Config, 2, false},
};
constexpr int kMostWords = 5;
constexpr size_t kMostDecimalDigits = 9;  // below 2^32

const VerbInfo* find_verb(std::string_view name)
{
    for (const VerbInfo& info : kVerbs)
        if (info.name == name) return &info;
    return nullptr;
}

const VerbInfo& verb_info(RequestVerb verb)
{
    for (const VerbInfo& info : kVerbs)
        if (info.verb == verb) return info;
    return kVerbs[0];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c)
{
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_decimal(std::string_view word, uint32_t& value)
{
    if (word.empty() || word.size() > kMostDecimalDigits || (word[0] == '0' && word.size() > 1)) return false;
    value = 0;
    for (char c : word) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

bool parse_endpoint(std::string_view word, uint8_t& value)
{
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
    if (word.empty() || word.size() > 2) return false;
    unsigned result = 0;
    for (char c : word) {
        const int digit = hex_value(c);
        if (digit < 0) return false;
        result = result * 16 + static_cast<unsigned>(digit);
    }
    value = static_cast<uint8_t>(result);
    return true;
}

bool fail(std::string& error, std::string reason)
{
    error = std::move(reason);
    return false;
}

}  // namespace

bool parse_control_request(std::string_view line, ControlRequest& request, std::string& error)
{
    if (line.empty()) return fail(error, "empty request");
    if (line.size() > kMaxRequestLine) return fail(error, "request longer than 4096 bytes");
    for (char c : line)
        if (c < 0x20 || c > 0x7E) return fail(error, "request holds a byte that is not printable ASCII");

    std::string_view words[kMostWords];
    int count = 0;
    for (size_t start = 0;;) {
        const size_t space = line.find(' ', start);
        const std::string_view word = line.substr(start, space == std::string_view::npos ? space : space - start);
        if (word.empty()) return fail(error, "words are separated by single spaces");
        if (count == kMostWords) return fail(error, "too many words");
        words[count++] = word;
        if (space == std::string_view::npos) break;
        start = space + 1;
    }

    const VerbInfo* info = find_verb(words[0]);
    if (!info) return fail(error, "unknown request");
    const std::string name(info->name);
    if (count - 1 < info->arguments) {
        if (count == 1) return fail(error, name + " needs a card");
        if (info->verb == RequestVerb::Config) return fail(error, "config takes on or off");
        if (count == 2) return fail(error, name + " needs an endpoint");
        return fail(error, "short needs a length");
    }
    if (count - 1 > info->arguments + (info->counted ? 1 : 0))
        return fail(error, name + " takes " + std::to_string(info->arguments) +
                               (info->counted ? " or " + std::to_string(info->arguments + 1) : std::string()) +
                               (info->arguments == 1 ? " argument" : " arguments"));

    request = ControlRequest{};
    request.verb = info->verb;
    if (!parse_decimal(words[1], request.card)) return fail(error, "a card is a decimal number");
    switch (info->verb) {
    case RequestVerb::Config:
        if (words[2] != "on" && words[2] != "off") return fail(error, "config takes on or off");
        request.on = words[2] == "on";
        break;
    case RequestVerb::Short:
        if (!parse_decimal(words[3], request.length)) return fail(error, "a length is a decimal number");
        [[fallthrough]];
    case RequestVerb::Stall:
    case RequestVerb::Timeout:
    case RequestVerb::Corrupt:
        if (!parse_endpoint(words[2], request.endpoint)) return fail(error, "an endpoint is one or two hex digits");
        break;
    default:
        break;
    }
    if (count - 1 > info->arguments && (!parse_decimal(words[count - 1], request.count) || request.count == 0))
        return fail(error, "a count is a decimal number from 1");
    return true;
}

std::string format_control_request(const ControlRequest& request)
{
    std::string text(verb_info(request.verb).name);
    text += " " + std::to_string(request.card);
    char endpoint[8];
    std::snprintf(endpoint, sizeof endpoint, " %02x", static_cast<unsigned>(request.endpoint));
    switch (request.verb) {
    case RequestVerb::Config:
        text += request.on ? " on" : " off";
        break;
    case RequestVerb::Short:
        text += endpoint + (" " + std::to_string(request.length));
        break;
    case RequestVerb::Stall:
    case RequestVerb::Timeout:
    case RequestVerb::Corrupt:
        text += endpoint;
        break;
    default:
        break;
    }
    if (request.count != 1) text += " " + std::to_string(request.count);
    return text;
}

}  // namespace korvane::usbfs_host
