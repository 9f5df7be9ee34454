// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/steps/stepvalues.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace stepvalues {
namespace {

// Converts option texts to values and back for the steps that share them: anchors, numbers,
// colours, fills and sizes. The parsers return an empty optional for text they refuse and leave
// the message to the caller; ParseFill and ParseSize build on the simpler ones. An anchor is an
// index from 0 to 8 into one table, counted row by row, so reordering the table changes what each
// index means.
struct AnchorName {
    const char* word;
    const char* label;
    int langKey;
};
// Their labels are shared by every step with an anchor (section 3000).
const AnchorName kAnchors[9] = {
    {"tl", "Top left", 3251},    {"t", "Top", 3252},    {"tr", "Top right", 3253},
    {"l", "Left", 3254},         {"c", "Centre", 3255}, {"r", "Right", 3256},
    {"bl", "Bottom left", 3257}, {"b", "Bottom", 3258}, {"br", "Bottom right", 3259},
};

} // namespace

std::optional<int> ParseAnchorWord(const std::string& word) {
    for (int i = 0; i < 9; ++i)
        if (word == kAnchors[i].word) return i;
    return std::nullopt;
}

const char* AnchorWord(int anchor) {
    // An index outside the table falls back to the centre instead of reading past the array.
    return kAnchors[anchor >= 0 && anchor < 9 ? anchor : kCentre].word;
}

std::vector<FieldChoice> AnchorChoices() {
    std::vector<FieldChoice> choices;
    for (int i = 0; i < 9; ++i)
        choices.push_back({kAnchors[i].word, i, kAnchors[i].label, kAnchors[i].langKey});
    return choices;
}

std::string AnchorList() {
    std::string words;
    // The last word is joined by "or", giving "tl, t, tr, l, c, r, bl, b or br".
    for (int i = 0; i < 9; ++i)
        words += std::string(i == 0 ? "" : i == 8 ? " or " : ", ") + kAnchors[i].word;
    return words;
}

// Place 0 is the near edge, 1 the middle and 2 the far edge. An inner length larger than the outer
// gives a negative offset: 10 and 30 at place 2 give -20.
long long AnchorOffset(long long outer, long long inner, int place) {
    if (place <= 0) return 0;
    if (place >= 2) return outer - inner;
    // The middles of both, each rounded down to a pixel, meet.
    return outer / 2 - inner / 2;
}

std::optional<double> ParseNumber(const std::string& text, double low, double high) {
    if (text.empty()) return std::nullopt;
    // strtod would also accept leading spaces, hexadecimal, "inf" and "nan"; this filter refuses
    // them first.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
            return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The end check catches text such as "1-2" or a lone "-", and errno catches "1e999".
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high) return std::nullopt;
    return v;
}

std::optional<long> ParseWhole(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    const size_t digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
    // A sign alone has no digits, and strtol would read it as 0.
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise refuse
    // a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v < low || v > high) return std::nullopt;
    return v;
}

// Empty parts are kept: "a,,b" gives three parts, "a," gives two, and an empty text gives one
// empty part.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t end = text.find(sep, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return parts;
        at = end + 1;
    }
}

std::string NumberText(double v) {
    char text[32];
    // %g keeps six significant digits, so 1234567 becomes 1.23457e+06.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string ColourText(int colour) {
    char text[8];
    // Red sits in the lowest byte, so 0x0000FF prints as FF0000. The masks hold the text to six
    // digits, which fit the buffer with the terminator.
    std::snprintf(text, sizeof text, "%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return text;
}

std::optional<Fill> ParseFill(const std::string& text) {
    if (text == "none") return Fill{0, true};
    const auto colour = ParseRrggbb(text);
    if (!colour) return std::nullopt;
    return Fill{*colour, false};
}

std::string FillText(const Fill& fill) {
    return fill.clear ? "none" : ColourText(fill.colour);
}

std::optional<std::pair<long, long>> ParseSize(const std::string& text) {
    const size_t x = text.find('x');
    if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) return std::nullopt;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    // ParseWhole accepts a sign, so the first character is checked here to refuse "+5x5".
    if (w.empty() || h.empty() || !std::isdigit(static_cast<unsigned char>(w[0])) ||
        !std::isdigit(static_cast<unsigned char>(h[0])))
        return std::nullopt;
    // The lower bound of 1 refuses a side of zero.
    const auto width = ParseWhole(w, 1, kMaxSide), height = ParseWhole(h, 1, kMaxSide);
    if (!width || !height) return std::nullopt;
    return std::make_pair(*width, *height);
}

} // namespace stepvalues
