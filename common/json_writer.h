// SPDX-License-Identifier: Apache-2.0
// Builds one JSON text (RFC 8259) value by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxl {

// The text as a JSON string, quotes included. '"', '\' and the control bytes
// are escaped (\n, \t... where JSON has a short form, \u00XX otherwise), and
// so are U+2028 and U+2029, which older JavaScript parsers take for line
// ends. The input is read as UTF-8: every byte that is not part of a
// well-formed sequence (a Latin-1 file name, a cut sequence, an overlong
// form, a surrogate) becomes U+FFFD, so the output is always valid UTF-8.
std::string JsonQuote(std::string_view text);

// Values and keys are written in order; commas and colons come by
// themselves. Keys belong inside objects, plain values inside arrays or at the
// top; the writer does not check that a caller keeps to this.
class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::string_view value);
    JsonWriter& Number(int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // Key and value in one step.
    JsonWriter& Member(std::string_view name, std::string_view value) { return Key(name).String(value); }
    JsonWriter& Member(std::string_view name, const char* value) { return Key(name).String(value); }
    JsonWriter& Member(std::string_view name, int64_t value) { return Key(name).Number(value); }
    // A count that may be unknown: null for none.
    JsonWriter& CountOrNull(std::string_view name, std::optional<uint64_t> value) {
        Key(name);
        return value ? Number(int64_t(*value)) : Null();
    }

    const std::string& Text() const { return text_; }

private:
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);

    std::string text_;
    std::vector<bool> hasItems_;  // per open object or array
    bool afterKey_ = false;
};

}  // namespace qxl
