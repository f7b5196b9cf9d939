// SPDX-License-Identifier: Apache-2.0
// One key of the configuration file and the rule its text is read by
// (config/policy.h applies it). Every key is declared once, with its rule,
// in config/config_keys.h.
#pragma once

#include <cstddef>

namespace qxl {

// How a key's text is read. Text, Path and Url are used as written; a Secret
// too, and is never logged or shown; a List is split into its entries
// (config/policy.h ListEntries); a Switch and a Number by their rule.
enum class ValueKind { Text, Path, Url, Secret, List, Switch, Number };

// On when the value is `on` (or, with onUnlessOff, anything but `off`);
// compared byte for byte when exact, else without regard to case.
struct SwitchRule {
    const char* on = nullptr;
    const char* off = nullptr;
    bool exact = false;
    bool onUnlessOff = false;
};

// The leading decimal integer (a text without one reads 0), in 32 or 64
// bits, then held to the floor.
enum class NumberFloor {
    None,         // as read
    AtLeastZero,  // below 0 counts as 0
    AtLeastOne,   // below 1 counts as 1
};
struct NumberRule {
    bool wide = false;
    NumberFloor floor = NumberFloor::None;
};

struct ValueRule {
    ValueKind kind = ValueKind::Text;
    SwitchRule switchRule{};
    NumberRule numberRule{};
};

constexpr ValueRule Switch(SwitchRule rule) { return {ValueKind::Switch, rule, {}}; }
constexpr ValueRule Number(NumberRule rule) { return {ValueKind::Number, {}, rule}; }
inline constexpr ValueRule kPath{ValueKind::Path};
inline constexpr ValueRule kUrl{ValueKind::Url};
inline constexpr ValueRule kSecret{ValueKind::Secret};
inline constexpr ValueRule kList{ValueKind::List};

// Switch rules.
inline constexpr SwitchRule kOnlyOne{"1", "0", false, false};   // "1", any case
inline constexpr SwitchRule kExactOne{"1", "0", true, false};   // "1" exactly
inline constexpr SwitchRule kUnlessNo{"yes", "no", false, true};  // anything but "no"
inline constexpr SwitchRule kOnlyYes{"yes", "no", false, false};  // "yes", any case

// Number rules.
inline constexpr NumberRule kInt{false, NumberFloor::None};
inline constexpr NumberRule kWide{true, NumberFloor::None};
inline constexpr NumberRule kWideFromZero{true, NumberFloor::AtLeastZero};
inline constexpr NumberRule kFromOne{false, NumberFloor::AtLeastOne};
inline constexpr NumberRule kWideFromOne{true, NumberFloor::AtLeastOne};

// Section, name, default, width (the read limit counting the terminating
// byte: a longer value is cut to width - 1 characters) and rule.
struct ConfigKey {
    const char* section;
    const char* name;
    const char* defaultValue;
    std::size_t width;
    ValueRule rule{};
};

}  // namespace qxl
