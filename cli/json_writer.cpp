// SPDX-License-Identifier: MIT
// The text of a JSON object: numbers, strings quoted as valid UTF-8, a file name with its bytes beside it.
#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace korvane::cli {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there starts none (overlong
// forms, surrogates and code points past U+10FFFF are not valid).
size_t utf8_sequence(const std::string& text, size_t i)
{
    // Reading past the end gives 0, which no continuation range accepts, so a sequence cut off by
    // the end of the text counts as invalid without a separate length check.
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned c = byte(i);
    const auto follows = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(k) >= low && byte(k) <= high;
    };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return follows(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The second byte's range is narrowed at both edges: after E0 it starts at A0, since E0 80
        // 80 would be an overlong form, and after ED it ends at 9F, since ED A0 80 would be the
        // surrogate U+D800.
        const unsigned low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return follows(i + 1, low, high) && follows(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 needs 90 or more (less would fit in three bytes) and F4 at most 8F, which makes F4 8F
        // BF BF, U+10FFFF, the last code point accepted.
        const unsigned low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return follows(i + 1, low, high) && follows(i + 2) && follows(i + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

bool JsonObject::is_utf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_sequence(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string JsonObject::quote(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_sequence(text, i);
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (length == 0) {
            // Only the one bad byte is skipped, so valid text right after it survives: C3 41
            // becomes the replacement escape followed by A.
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (u == '"' || u == '\\') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

JsonObject& JsonObject::add_raw(const char* name, const std::string& json)
{
    for (auto& field : fields_) {
        if (field.first == name) {
            field.second = json;
            return *this;
        }
    }
    fields_.emplace_back(name, json);
    return *this;
}

// The pointer goes into fields_, so adding another field can reallocate the vector and leave it
// dangling.
const std::string* JsonObject::value(const std::string& key) const
{
    for (const auto& field : fields_)
        if (field.first == key) return &field.second;
    return nullptr;
}

std::string JsonObject::members(size_t first) const
{
    std::string body;
    for (size_t i = first; i < fields_.size(); ++i) {
        if (!body.empty()) body += ',';
        body += quote(fields_[i].first) + ':' + fields_[i].second;
    }
    return body;
}

JsonObject& JsonObject::add(const char* name, double value)
{
    if (!std::isfinite(value)) return add_null(name);  // JSON has no infinity
    char text[32];
    // Six significant digits are kept: 1234567 is written as 1.23457e+06, which is still a JSON
    // number.
    std::snprintf(text, sizeof text, "%.6g", value);
    return add_raw(name, text);
}

JsonObject& JsonObject::add_file_name(const char* key, const std::string& name)
{
    add(key, name);
    const std::string bytes_key = std::string(key) + "_bytes";
    if (is_utf8(name)) return add_null(bytes_key.c_str());
    std::string hex;
    char digits[3];
    for (const char c : name) {
        // The cast keeps a byte from 80 up from being sign-extended where char is signed: E9 would
        // print as ffffffe9 and be cut to ff.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return add(bytes_key.c_str(), hex);
}

}  // namespace korvane::cli
