// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/step.h"

#include <cctype>
#include <cerrno>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Six significant digits without trailing zeros: 0.50 gives "0.5" and 30000 stays "30000", but
// 1000000 becomes "1e+06".
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

const std::map<std::string, std::pair<int, int>> kAnchors = {{"tl", {0, 0}}, {"tr", {1, 0}}, {"bl", {0, 1}}, {"br", {1, 1}}};

} // namespace

std::optional<long> ParseLong(const std::string& text, long low, long high) {
    // Needed because strtol on an empty text returns 0 with `end` at the terminator, which would
    // pass as a valid zero.
    if (text.empty()) return std::nullopt;
    // strtol sets errno on overflow but never clears it, so a stale error would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return std::nullopt;
    return v;
}

// Splits at the first comma only: "3,4,5" leaves "4,5" for the second number, which ParseLong
// refuses for its trailing text.
std::optional<std::pair<int, int>> ParsePair(const std::string& text, int limit) {
    auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    auto x = ParseLong(text.substr(0, comma), -limit, limit);
    auto y = ParseLong(text.substr(comma + 1), -limit, limit);
    if (!x || !y) return std::nullopt;
    return std::make_pair(int(*x), int(*y));
}

// The words come in the map's sorted order: bl, br, tl, tr.
std::vector<std::string> AnchorWords() {
    std::vector<std::string> words;
    for (const auto& entry : kAnchors) words.push_back(entry.first);
    return words;
}

std::optional<std::pair<int, int>> ParseAnchor(const std::string& text) {
    auto it = kAnchors.find(text);
    if (it == kAnchors.end()) return std::nullopt;
    return it->second;
}

std::optional<int> ParseRrggbb(const std::string& text) {
    std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6) return std::nullopt;
    // Checked digit by digit because strtoul alone would also take a sign, leading blanks or a
    // "0x" prefix.
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    int r = int((v >> 16) & 0xFF), g = int((v >> 8) & 0xFF), b = int(v & 0xFF);
    // Red ends in the low byte: "FF8000" has r = 255, g = 128, b = 0 and gives 0x0080FF.
    return r | (g << 8) | (b << 16);
}

std::string BadValue(const std::string& option, const std::string& value, const std::string& expected) {
    return "invalid value '" + value + "' for " + option + " (expected " + expected + ")";
}

std::string OptionName(const StepField& f) { return std::string("--") + f.name; }

// The type held decides first; the field's kind matters only for whole numbers.
std::string FieldText(const StepField& f, const FieldValue& value) {
    if (auto text = std::get_if<std::string>(&value)) return *text;
    if (auto d = std::get_if<double>(&value)) return Number(*d);
    const long long n = std::get<long long>(value);
    switch (f.kind) {
    case FieldKind::Flag:
        return n ? "on" : "off";
    case FieldKind::Colour: {
        char text[8];
        // The reverse of ParseRrggbb, low byte first: 0x0080FF prints as "FF8000". Six digits and
        // the terminator fit the buffer.
        std::snprintf(text, sizeof text, "%02llX%02llX%02llX", n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF);
        return text;
    }
    case FieldKind::Choice:
        for (const FieldChoice& c : f.choices)
            if (c.value == n) return c.word;
        // A value that matches none of the choices is shown as its number.
        return std::to_string(n);
    default:
        return std::to_string(n);
    }
}

// The field's own reader goes before its kind's. In the kinds' readings, `set` is called only once
// the text has been accepted, so an error leaves the step unchanged.
std::string ParseFieldValue(const StepField& f, Step& step, const std::string& text) {
    if (f.parse) return f.parse(step, text);
    switch (f.kind) {
    case FieldKind::Number: {
        auto n = ParseLong(text, long(f.low), long(f.high));
        if (!n)
            return BadValue(OptionName(f), text,
                            f.expected ? f.expected : "an integer between " + Number(f.low) + " and " + Number(f.high));
        f.set(step, (long long)*n);
        return {};
    }
    case FieldKind::Real: {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(text.c_str(), &end);
        // Both bounds are excluded, so a `low` of 0 refuses "0". The negated form also refuses
        // "nan", for which every comparison is false.
        if (text.empty() || *end != '\0' || errno != 0 || !(v > f.low && v < f.high))
            return BadValue(OptionName(f), text, f.expected ? f.expected : "a number");
        f.set(step, v);
        return {};
    }
    case FieldKind::Flag:
        // The text is not read: naming the option is what switches it on.
        f.set(step, 1LL);
        return {};
    case FieldKind::Colour: {
        auto c = ParseRrggbb(text);
        if (!c) return BadValue(OptionName(f), text, f.expected ? f.expected : "RRGGBB");
        f.set(step, (long long)*c);
        return {};
    }
    case FieldKind::Text:
    case FieldKind::Font:
        f.set(step, text);
        return {};
    case FieldKind::Choice: {
        std::string words;
        for (size_t i = 0; i < f.choices.size(); ++i) {
            if (text == f.choices[i].word) {
                f.set(step, (long long)f.choices[i].value);
                return {};
            }
            // Builds the list for the error message while searching: three choices read "a, b or
            // c", two read "a or b".
            words += (i == 0 ? "" : i + 1 == f.choices.size() ? " or " : ", ") + std::string(f.choices[i].word);
        }
        return BadValue(OptionName(f), text, f.expected ? f.expected : words);
    }
    }
    return {};
}

const StepField* FindField(const StepType& type, const std::string& name) {
    for (const StepField& f : type.fields)
        if (f.name[0] != '\0' && name == f.name) return &f;
    return nullptr;
}
