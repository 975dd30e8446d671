// SPDX-License-Identifier: MIT
#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace korvane_cli {

std::string json_object::quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void json_object::key(const char* name)
{
    if (!body_.empty()) body_ += ',';
    body_ += quote(name) + ':';
}

json_object& json_object::add(const char* name, const std::string& value)
{
    key(name);
    body_ += quote(value);
    return *this;
}

json_object& json_object::add_integer(const char* name, long long value)
{
    key(name);
    body_ += std::to_string(value);
    return *this;
}

json_object& json_object::add(const char* name, double value)
{
    key(name);
    if (!std::isfinite(value)) {
        body_ += "null";  // JSON has no infinity
        return *this;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    body_ += text;
    return *this;
}

json_object& json_object::add(const char* name, bool value)
{
    key(name);
    body_ += value ? "true" : "false";
    return *this;
}

json_object& json_object::add_raw(const char* name, const std::string& json)
{
    key(name);
    body_ += json;
    return *this;
}

}  // namespace korvane_cli
