// SPDX-License-Identifier: MIT
// One JSON object, built field by field: what --json prints.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace korvane_cli {

class json_object {
public:
    json_object& add(const char* key, const std::string& value);
    json_object& add(const char* key, const char* value) { return add(key, std::string(value)); }
    json_object& add(const char* key, double value);
    json_object& add(const char* key, bool value);
    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
    json_object& add(const char* key, Integer value)
    {
        return add_integer(key, static_cast<long long>(value));
    }
    // `json` is inserted as it is: a nested object or array already written.
    json_object& add_raw(const char* key, const std::string& json);

    std::string str() const { return "{" + body_ + "}"; }

    static std::string quote(const std::string& text);

private:
    json_object& add_integer(const char* key, long long value);
    void key(const char* name);
    std::string body_;
};

}  // namespace korvane_cli
