// SPDX-License-Identifier: Apache-2.0
#include "common/json_writer.h"

#include <array>
#include <charconv>

#include "common/text.h"
#include "kit/ascii.h"

namespace qxl {
namespace {

// Builds JSON by appending to one string, placing commas and escapes itself. Keys, values and
// opening brackets pass through BeforeValue, which relies on a stack with one flag per open
// bracket and on the flag Key sets. The caller must keep the order: a value after each Key, an End
// for each Begin; nothing here checks it.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void AppendEscapedControl(std::string& out, unsigned char c) {
    switch (c) {
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: out += "\\u00"; qxkit::AppendHexByte(out, c, qxkit::kLowerHexDigits);
    }
}

}  // namespace

std::string JsonQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        // Length 0 marks a byte that starts no valid sequence. Just that byte is replaced, so the
        // text after it survives: "a\xFFb" becomes a, U+FFFD, b.
        if (length == 0) {
            out += kReplacement;
            text.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = text.substr(0, length);
        text.remove_prefix(length);
        if (length > 1) {
            // U+2028 and U+2029 are legal in JSON, but older JavaScript ends a line at them inside
            // a string literal, so they are escaped.
            if (sequence == "\xE2\x80\xA8") {
                out += "\\u2028";
            } else if (sequence == "\xE2\x80\xA9") {
                out += "\\u2029";
            } else {
                out += sequence;
            }
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(sequence[0]);
        if (c < 0x20) {
            AppendEscapedControl(out, c);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            out += char(c);
        }
    }
    out += '"';
    return out;
}

void JsonWriter::BeforeValue() {
    // A value after its key takes no comma. In {"a":1,"b":2} the comma comes from Key("b"), which
    // finds the object's flag already set by Key("a").
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasItems_.empty()) {
        if (hasItems_.back()) text_ += ',';
        hasItems_.back() = true;
    }
}

void JsonWriter::Open(char bracket) {
    // This must run before the push, while the top flag still belongs to the enclosing container.
    BeforeValue();
    text_ += bracket;
    hasItems_.push_back(false);
}

void JsonWriter::Close(char bracket) {
    text_ += bracket;
    if (!hasItems_.empty()) hasItems_.pop_back();
}

JsonWriter& JsonWriter::BeginObject() {
    Open('{');
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    Close('}');
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Open('[');
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Close(']');
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    text_ += JsonQuote(name);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    BeforeValue();
    text_ += JsonQuote(value);
    return *this;
}

JsonWriter& JsonWriter::Number(int64_t value) {
    BeforeValue();
    // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars always fits and
    // its error code needs no test.
    std::array<char, 24> digits{};
    auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    text_.append(digits.data(), result.ptr);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
    return *this;
}

}  // namespace qxl
