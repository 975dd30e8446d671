// SPDX-License-Identifier: MIT
// One JSON object, built field by field: what --json prints. A field set twice keeps its first place
// and its last value.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvane::cli {

class JsonObject {
public:
    JsonObject& add(const char* key, const std::string& value) { return add_raw(key, quote(value)); }
    JsonObject& add(const char* key, const char* value) { return add(key, std::string(value)); }
    JsonObject& add(const char* key, double value);
    JsonObject& add(const char* key, bool value) { return add_raw(key, value ? "true" : "false"); }
    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
    JsonObject& add(const char* key, Integer value)
    {
        return add_raw(key, std::to_string(value));
    }
    JsonObject& add_null(const char* key) { return add_raw(key, "null"); }
    // A file name as `key` (valid UTF-8: bytes that are not become U+FFFD) and, when some were
    // replaced, its bytes in hex as `key`_bytes (null otherwise), so that no name is lost.
    JsonObject& add_file_name(const char* key, const std::string& name);
    // `json` is inserted as it is: a nested object or array already written.
    JsonObject& add_raw(const char* key, const std::string& json);

    bool has(const std::string& key) const { return value(key) != nullptr; }
    // The JSON text of field `key`, or nullptr.
    const std::string* value(const std::string& key) const;
    // The fields "key":value,... without braces, from field `first` on.
    std::string members(size_t first = 0) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    std::string str() const { return "{" + members() + "}"; }

    // A JSON string: quotes, escapes, and U+FFFD for each byte that is not part of valid UTF-8.
    static std::string quote(const std::string& text);
    static bool is_utf8(const std::string& text);

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace korvane::cli
