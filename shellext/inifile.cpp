// SPDX-License-Identifier: GPL-3.0-or-later
// The INI reader of the file-manager library.
#include "shellext/inifile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns INI text into a flat list of section, key and value entries and decodes the values. Load
// reads a regular file into memory and passes it to Parse, which replaces the previous entries;
// Raw then searches them in file order. Values are stored undecoded, so the caller picks
// ProfileString or SettingsString to suit whoever wrote the file. CutUtf16Units stands apart and
// only shortens text.
std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n\f\v";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Folding touches A to Z alone, so the bytes of non-ASCII UTF-8 letters must match exactly even
// when case is ignored.
bool SameName(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (ignoreCase) {
            if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        }
        if (x != y) return false;
    }
    return true;
}

// The lead byte carries the top bits and each following byte six more: 0xE9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool IniFile::Load(const std::string& path, size_t maxBytes) {
    entries_.clear();
    // The file manager waits for this library: a FIFO or a device where a settings or
    // language file should be must be refused, not opened and waited on. O_NONBLOCK keeps the
    // open from blocking; what was opened must then be a regular file. (The program's kit has
    // the same rule in imaging::OpenRegularFile; this library does not link the kit.)
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    // The size seen by fstat, capped at maxBytes, fixes the buffer, so bytes appended later are
    // not read; if the file shrinks, the loop stops at end of file and the resize drops the unused
    // tail.
    std::string text(std::min<size_t>(maxBytes, size_t(std::max<off_t>(info.st_size, 0))), '\0');
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    close(fd);
    text.resize(done);
    Parse(text);
    return true;
}

void IniFile::Parse(std::string_view text) {
    entries_.clear();
    // With a byte order mark left in place, a header on the first line would not start with '['
    // and would be missed.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string section;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        // Without a final newline eol is npos and substr takes the rest of the text. Trimming also
        // removes the carriage return of a CRLF ending.
        std::string_view line = Trim(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            // The length is close - 1 because the name starts at index 1: in "[ab]" close is 3,
            // giving two characters. A missing bracket takes the rest of the line.
            section = std::string(Trim(line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". Keys ahead of any
        // header get an empty section name.
        entries_.push_back({section, std::string(Trim(line.substr(0, eq))),
                            std::string(Trim(line.substr(eq + 1)))});
    }
}

std::optional<std::string> IniFile::Raw(std::string_view section, std::string_view key,
                                        bool ignoreCase) const {
    for (const Entry& e : entries_)
        if (SameName(e.section, section, ignoreCase) && SameName(e.key, key, ignoreCase))
            return e.value;
    return std::nullopt;
}

std::string ProfileString(std::string_view raw) {
    raw = Trim(raw);
    // The size check keeps a lone quote from serving as both the opening and the closing one.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    return std::string(raw);
}

std::optional<std::string> SettingsString(std::string_view raw) {
    std::string out;
    bool quoted = false;
    size_t i = 0;
    // Blanks around the value are not part of it (quoted or escaped blanks are).
    raw = Trim(raw);
    while (i < raw.size()) {
        char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            ++i;
            // Blanks after a closing quote are skipped, so "a" "b" decodes to ab.
            if (!quoted)
                while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'))
                    ++i;
            continue;
        }
        if (c == ',' && !quoted) return std::nullopt;
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= raw.size()) break;
        char e = raw[i++];
        switch (e) {
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        case '"':
        case '?':
        case '\'':
        case '\\':
            out += e;
            break;
        case 'x': {
            unsigned value = 0;
            int digits = 0;
            // Takes as many hex digits as follow, and the bound stops the loop before value can
            // overflow. For \x12345 it ends at 0x12345, and the mask below leaves 0x2345.
            while (i < raw.size() && HexDigit(raw[i]) >= 0 && value <= 0xFFFF) {
                value = value * 16 + unsigned(HexDigit(raw[i++]));
                ++digits;
            }
            if (digits > 0) AppendUtf8(out, value & 0xFFFF);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned value = unsigned(e - '0');
                // The first octal digit is already in value: \101 goes 1, 8, 65 and yields 'A'.
                while (i < raw.size() && raw[i] >= '0' && raw[i] <= '7' && value <= 0xFFFF)
                    value = value * 8 + unsigned(raw[i++] - '0');
                AppendUtf8(out, value & 0xFFFF);
            }
            // Any other escaped character is dropped, as QSettings does.
            break;
        }
    }
    // Tested on the decoded text, so quotes around the value do not hide the prefix: "@@home"
    // gives @home.
    if (!out.empty() && out.front() == '@') {
        if (out.size() >= 2 && out[1] == '@') return out.substr(1);
        return std::nullopt; // a typed value (byte array, variant, invalid), not a string
    }
    return out;
}

std::string CutUtf16Units(std::string_view text, size_t units) {
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the sequence length; a stray continuation byte counts as one
        // character of its own.
        size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
        // Four-byte sequences lie beyond U+FFFF and need a surrogate pair. With units at 2, a
        // letter followed by such a character would cost 3, so only the letter is kept.
        size_t cost = length == 4 ? 2 : 1;
        if (used + cost > units) break;
        used += cost;
        // A sequence cut short at the end of the text would carry i past it, hence the clamp.
        i = std::min(text.size(), i + length);
    }
    return std::string(text.substr(0, i));
}
