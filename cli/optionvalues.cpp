// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/optionvalues.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

std::optional<std::pair<int, int>> ParseShard(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    // The count is read first because it is the upper limit for the index. For "2/3" the count is
    // 3 and 2 lies within 1 to 3, giving (2, 3). For "4/3" the index is out of range and the whole
    // value is refused.
    auto count = ParseLong(text.substr(slash + 1), 1, 1000000);
    if (!count) return std::nullopt;
    auto index = ParseLong(text.substr(0, slash), 1, *count);
    if (!index) return std::nullopt;
    return std::make_pair(int(*index), int(*count));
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
        // Bytes from 0x80 up are not caught here, since they also occur inside ordinary UTF-8
        // letters. An escape byte 0x1B comes out as the four characters \x1b.
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080-U+009F: the C1 controls in UTF-8
            escape(c);
            // The increment consumes the second byte, so the loop does not look at it again: C2 9B
            // becomes \xc2\x9b.
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}
