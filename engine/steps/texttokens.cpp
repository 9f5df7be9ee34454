// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/steps/texttokens.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr const char* kDefaultDateFormat = "%Y-%m-%d";
constexpr size_t kMaxDateText = 256;

/// A value from the file as plain text on one line: control characters (C0, DEL, C1) become
/// spaces, blanks around it go, and it is cut after `maxCharacters` characters (never inside
/// one). Malformed UTF-8 stays for the drawing, which shows it as U+FFFD.
std::string PlainValue(const std::string& value, size_t maxCharacters) {
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        const bool continuation = (c & 0xC0) == 0x80;
        if (!continuation && characters++ == maxCharacters) break;
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
            out += ' '; // U+0080 to U+009F
            ++i;
        } else {
            out += char(c);
        }
    }
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

/// "YYYY:MM:DD HH:MM:SS" (EXIF's form; dashes and a T are taken too) as a calendar time of no
/// particular zone; nullopt for anything else, an unset "0000:00:00" among them.
std::optional<std::tm> ParseExifDate(const std::string& text) {
    if (text.size() < 19) return std::nullopt;
    auto digits = [&](size_t at, size_t count, int& value) {
        value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    auto dateMark = [&](size_t at) { return text[at] == ':' || text[at] == '-'; };
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || !dateMark(4) || !digits(5, 2, month) || !dateMark(7) || !digits(8, 2, day) ||
        (text[10] != ' ' && text[10] != 'T') || !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) ||
        text[16] != ':' || !digits(17, 2, second))
        return std::nullopt;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = std::min(second, 59);
    // The week day and the day of the year, for formats that show them; a day the month does
    // not have (February 30) comes back as another and is refused.
    std::tm check = t;
    const std::time_t at = timegm(&check);
    std::tm back{};
    if (at == std::time_t(-1) || !gmtime_r(&at, &back) || back.tm_mday != t.tm_mday || back.tm_mon != t.tm_mon)
        return std::nullopt;
    // EXIF gives the camera's clock without its zone: a format's %Z shows none.
    back.tm_isdst = -1;
    back.tm_gmtoff = 0;
    back.tm_zone = "";
    return back;
}

/// What the EXIF block says of the photograph.
struct ExifFacts {
    std::string camera;
    std::optional<std::tm> taken;
};

ExifFacts ReadExifFacts(std::span<const uint8_t> block) {
    ExifFacts facts;
    if (block.empty() || block.size() > UINT32_MAX) return facts;
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, block.data(), uint32_t(block.size()));
        if (auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Model")); it != data.end())
            facts.camera = PlainValue(it->toString(), kMaxTokenValueCharacters);
        if (auto it = data.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal")); it != data.end())
            facts.taken = ParseExifDate(it->toString());
    } catch (...) {
        // A block Exiv2 cannot read says nothing: the tokens fall back as for no EXIF.
    }
    return facts;
}

std::string Title(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string FormatDate(const std::tm& t, const std::string& format) {
    char text[kMaxDateText];
    const size_t n = std::strftime(text, sizeof text, format.c_str(), &t);
    return std::string(text, n); // 0 for a text longer than the buffer: nothing rather than a part
}

} // namespace

bool HasTokens(const std::string& text) { return text.find('{') != std::string::npos; }

std::string ExpandTokens(const std::string& text, const StepRun& run, int width, int height) {
    if (!HasTokens(text)) return text;
    std::optional<ExifFacts> exif;
    auto facts = [&]() -> const ExifFacts& {
        if (!exif) exif = ReadExifFacts(run.Exif());
        return *exif;
    };
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        const size_t close = text.find('}', i + 1);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        const std::string token = text.substr(i + 1, close - i - 1);
        if (token == "name") {
            out += PlainValue(Title(run.source), 255);
        } else if (token == "camera") {
            out += facts().camera;
        } else if (token == "w") {
            out += std::to_string(width);
        } else if (token == "h") {
            out += std::to_string(height);
        } else if (token == "date" || token.rfind("date:", 0) == 0) {
            const std::string format = token.size() > 5 ? token.substr(5) : kDefaultDateFormat;
            std::optional<std::tm> when = facts().taken;
            if (!when) {
                std::optional<std::time_t> modified = run.modified;
                struct stat st {};
                if (!modified && !run.source.empty() && ::stat(run.source.c_str(), &st) == 0)
                    modified = st.st_mtim.tv_sec;
                std::tm local{};
                if (modified && localtime_r(&*modified, &local)) when = local;
            }
            if (when) out += FormatDate(*when, format);
        } else {
            out += '{'; // not a token: the brace is the text's own
            ++i;
            continue;
        }
        i = close + 1;
    }
    return out;
}

std::vector<FieldChoice> TextTokenChoices() {
    return {{"{name}", 0, "the picture's title (its name without the extension)", 3524},
            {"{date}", 1, "the date taken (else the file's date)", 3525},
            {"{date:%d.%m.%Y}", 2, "the date taken, as day.month.year", 3526},
            {"{camera}", 3, "the camera's model", 3527},
            {"{w}", 4, "the picture's width", 3528},
            {"{h}", 5, "the picture's height", 3529}};
}
