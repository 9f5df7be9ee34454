/*
 * Turns the text of command-line options into checked values, and builds the message for a
 * rejected one. The number readers share ParseLong, which does the range checks, so the pair and
 * shard readers only split the text. Printable works the other way, making outside text fit for a
 * terminal. The functions keep no state between calls.
 */
#include "cli/optionvalues.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

std::optional<long> ParseLong(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    // strtol sets errno on overflow but does not clear it on success, so an old error would reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return std::nullopt;
    return v;
}

std::optional<std::pair<int, int>> ParsePair(const std::string& text) {
    auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // The split is at the first comma, so "1,2,3" leaves "2,3" for the second number and ParseLong
    // rejects it.
    auto x = ParseLong(text.substr(0, comma), -1000000, 1000000);
    auto y = ParseLong(text.substr(comma + 1), -1000000, 1000000);
    if (!x || !y) return std::nullopt;
    return std::make_pair(int(*x), int(*y));
}

namespace {

const std::map<std::string, std::pair<int, int>> kAnchors = {{"tl", {0, 0}}, {"tr", {1, 0}}, {"bl", {0, 1}}, {"br", {1, 1}}};

} // namespace

std::vector<std::string> AnchorWords() {
    std::vector<std::string> words;
    // The words come in the map's sorted order: bl, br, tl, tr.
    for (const auto& entry : kAnchors) words.push_back(entry.first);
    return words;
}

std::optional<std::pair<int, int>> ParseShard(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    // The count is read first because it bounds the index: "3/2" fails since 3 is above 2.
    auto count = ParseLong(text.substr(slash + 1), 1, 1000000);
    if (!count) return std::nullopt;
    auto index = ParseLong(text.substr(0, slash), 1, *count);
    if (!index) return std::nullopt;
    return std::make_pair(int(*index), int(*count));
}

std::optional<std::pair<int, int>> ParseAnchor(const std::string& text) {
    auto it = kAnchors.find(text);
    if (it == kAnchors.end()) return std::nullopt;
    return it->second;
}

std::optional<int> ParseRrggbb(const std::string& text) {
    std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6) return std::nullopt;
    // strtoul alone would accept a sign or a "0x" prefix, as in the six characters "0x12AB".
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    int r = int((v >> 16) & 0xFF), g = int((v >> 8) & 0xFF), b = int(v & 0xFF);
    // Red ends up in the low byte: "#FF8000" gives r 255, g 128, b 0, hence 0x000080FF.
    return r | (g << 8) | (b << 16);
}

std::string BadValue(const std::string& option, const std::string& value, const std::string& expected) {
    return "invalid value '" + value + "' for " + option + " (expected " + expected + ")";
}

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char byte) {
        static const char* const kHex = "0123456789abcdef";
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080-U+009F: the C1 controls in UTF-8
            escape(c);
            // Advancing i here consumes the second byte, so the loop does not emit it again.
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}
