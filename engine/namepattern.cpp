// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/namepattern.h"

#include <algorithm>
#include <climits>
#include <filesystem>

namespace {

// Turns a naming pattern into parts once, then fills those parts in for one input at a time to
// give a relative output path. ParseNamePattern reads left to right and stops at the first fault,
// leaving no parts and a problem that PatternProblemText puts into words. FillNamePattern walks
// the parts, gets token values through ValueOf and splits names at Slash parts. Values pass
// through SafeNamePart wherever they could hold a separator, so one value cannot open a folder.
// Size limits are applied last, when the folder names, the file name, its suffix and its extension
// are known.
constexpr const char* kDefaultDateFormat = "%Y-%m-%d";
// Colons would make names that other systems' file managers and shares refuse.
constexpr const char* kDefaultTimeFormat = "%H-%M-%S";
/// What is kept of a value from a file's metadata: cameras name themselves in a few words, and
/// a hostile file must not make a name longer than a file system takes.
constexpr size_t kMetadataBytes = 64;
/// The longest file or folder name that Linux file systems hold, in bytes.
constexpr size_t kNameMax = 255;
/// Room kept in a file name for the free name's " (N)" that a name taken in the batch gets.
constexpr size_t kFreeNameRoom = 12;

// One row of the token table: the word as it stands between the braces, and whether a colon and a
// value may follow it. A colon after a word whose takesValue is false makes the parser refuse the
// pattern.
struct TokenRow {
    const char* word;
    PatternToken token;
    bool takesValue;
};

// Words are compared exactly, so "{Name}" is an unknown token. Text and Slash have no row because
// the parser builds those parts itself. A new token needs a row here and a case in ValueOf.
const TokenRow kTokens[] = {
    {"name", PatternToken::Name, false},     {"ext", PatternToken::Ext, false},
    {"n", PatternToken::Counter, true},      {"date", PatternToken::Date, true},
    {"time", PatternToken::Time, true},      {"camera", PatternToken::Camera, false},
    {"make", PatternToken::Make, false},     {"w", PatternToken::Width, false},
    {"h", PatternToken::Height, false},      {"folder", PatternToken::Folder, false},
    {"preset", PatternToken::Preset, false},   {"page", PatternToken::Page, false},
};

// The parameter is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative values
// below 0x20 where char is signed.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

/// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string CutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte, the cut lies
    // inside a character and moves back to that character's lead byte. With a limit of 64 and a
    // two-byte character at bytes 63 and 64, end becomes 63 and the whole character goes.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

/// A value of the file's metadata as text: bytes that are not UTF-8 become "_" (a camera may
/// write Latin-1; the name must show as it was meant in every window), cut to a few words.
std::string MetadataText(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        // The lead byte's high bits tell the length of the sequence; 0 marks a byte that cannot
        // start one, such as a stray continuation byte.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= value.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(value[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1 && c < 0xC2) valid = false; // an overlong form
        if (!valid) {
            out += '_';
            // Only the one bad byte is passed over, so the text after it is read afresh. A Latin-1
            // 0xE9 looks like the start of three bytes; when an ASCII letter follows, it becomes
            // "_" and the letter is kept.
            ++i;
            continue;
        }
        out.append(value, i, length);
        i += length;
    }
    return CutUtf8(out, kMetadataBytes);
}

std::string TitleOf(const std::string& source) {
    const size_t slash = source.rfind('/');
    // The folders are cut off before the dot is looked for, so a dot in a folder's name is not
    // taken for the extension's. "a.b/scan" gives "scan", and "x/a.tar.gz" gives "a.tar".
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // As the title scheme: a name without an extension (or a dot file) is all title.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string FolderNameOf(const std::string& source) {
    std::error_code ec;
    std::filesystem::path path(source);
    // A bare "a.jpg" has no parent to name, so it is first resolved against the working directory.
    // If that fails the path stays relative, and the result may be empty.
    if (path.is_relative()) {
        const auto absolute = std::filesystem::absolute(path, ec);
        if (!ec) path = absolute;
    }
    // Normalizing works on the text alone and resolves no symbolic links: "/p/x/../y/a.jpg" gives
    // "y". A file directly under the root gives an empty name.
    return path.lexically_normal().parent_path().filename().string();
}

std::string FormatTime(const std::optional<std::tm>& when, const std::string& format) {
    if (!when) return "unknown";
    char buffer[256];
    // strftime returns 0 when the result and its terminator do not fit the buffer, so a longer
    // result comes out as an empty string.
    const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &*when);
    return std::string(buffer, n);
}

std::string Padded(long long number, int width) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    // The sign counts towards the width: -5 at width 4 is padded to "005" and becomes "-005". The
    // clamp to at least 1 also keeps the subtraction from wrapping below zero.
    const size_t wanted = size_t(std::clamp(width, 1, 20)) - (number < 0 ? 1 : 0);
    if (digits.size() < wanted) digits.insert(0, wanted - digits.size(), '0');
    if (number < 0) digits.insert(0, 1, '-');
    return digits;
}

/// A token's value, made safe for one name.
std::string ValueOf(const PatternPart& part, const PatternInput& in) {
    const PhotoTags* tags = in.tags;
    switch (part.token) {
    case PatternToken::Name: return SafeNamePart(TitleOf(in.source));
    case PatternToken::Ext: return SafeNamePart(in.extension.empty() || in.extension[0] != '.' ? in.extension : in.extension.substr(1));
    case PatternToken::Counter: return Padded(in.counter, part.width);
    case PatternToken::Date:
    case PatternToken::Time: {
        std::optional<std::tm> when;
        if (tags) when = tags->When();
        // Both branches yield a std::string by value, and binding it to the const reference keeps
        // that temporary alive to the end of the block.
        const std::string& format = part.text.empty() ? std::string(part.token == PatternToken::Date ? kDefaultDateFormat
                                                                                                     : kDefaultTimeFormat)
                                                      : part.text;
        // The cleaning comes after formatting because the format itself may hold a "/":
        // "{date:%Y/%m}" gives "2026_12" in one name, not two folders.
        return SafeNamePart(FormatTime(when, format));
    }
    case PatternToken::Camera:
        return tags && !tags->model.empty() ? SafeNamePart(MetadataText(tags->model)) : std::string("unknown");
    case PatternToken::Make:
        return tags && !tags->make.empty() ? SafeNamePart(MetadataText(tags->make)) : std::string("unknown");
    // The braces stay in the name when the size is unknown, unlike {page}, which becomes empty
    // without a value.
    case PatternToken::Width: return in.width ? std::to_string(*in.width) : std::string("{w}");
    case PatternToken::Height: return in.height ? std::to_string(*in.height) : std::string("{h}");
    case PatternToken::Folder: return SafeNamePart(FolderNameOf(in.source));
    case PatternToken::Preset: return SafeNamePart(in.preset);
    case PatternToken::Page: return in.page ? std::to_string(*in.page) : std::string();
    // FillNamePattern handles these two kinds itself; the cases are here so that the switch covers
    // the whole enum.
    case PatternToken::Text:
    case PatternToken::Slash: break;
    }
    return part.text;
}

} // namespace

// Each input byte adds at most one output byte, so a value never grows. Pairs of dots are taken
// from the left: "..." becomes "_.". A lone "." is kept, which is why FillNamePattern still checks
// the finished names.
std::string SafeNamePart(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '/' || IsControl(c)) {
            out += '_';
        } else if (c == '.' && i + 1 < value.size() && value[i + 1] == '.') {
            out += '_';
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}

// A pattern that failed to parse has no parts and so answers false; PatternReadsTags relies on
// this and does not ask Ok first.
bool ParsedPattern::ReadsTags() const {
    return std::any_of(parts.begin(), parts.end(), [](const PatternPart& p) {
        return p.token == PatternToken::Date || p.token == PatternToken::Time || p.token == PatternToken::Camera ||
               p.token == PatternToken::Make;
    });
}

bool ParsedPattern::ReadsSize() const {
    return std::any_of(parts.begin(), parts.end(), [](const PatternPart& p) {
        return p.token == PatternToken::Width || p.token == PatternToken::Height;
    });
}

bool ParsedPattern::NamesPage() const {
    return std::any_of(parts.begin(), parts.end(), [](const PatternPart& p) { return p.token == PatternToken::Page; });
}

// The dot must be literal text right before a final {ext}. "{name}.{ext}" qualifies; "{name}{ext}"
// does not, so "IMG_1" with ".jpg" becomes "IMG_1jpg.jpg". The test of the last text part works
// because the parser joins neighbouring characters into one part.
bool ParsedPattern::EndsWithExtension() const {
    const size_t n = parts.size();
    return n >= 2 && parts[n - 1].token == PatternToken::Ext && parts[n - 2].token == PatternToken::Text &&
           !parts[n - 2].text.empty() && parts[n - 2].text.back() == '.';
}

ParsedPattern ParseNamePattern(const std::string& pattern) {
    ParsedPattern parsed;
    // Clears the parts gathered so far, so that a failed pattern cannot be half used, and returns
    // a copy of the result.
    auto fail = [&parsed](PatternProblem problem, std::string detail = {}) {
        parsed.parts.clear();
        parsed.problem = problem;
        parsed.detail = std::move(detail);
        return parsed;
    };
    if (pattern.find_first_not_of(" \t") == std::string::npos) return fail(PatternProblem::Empty);
    auto addText = [&parsed](char c) {
        // A new part is begun only after a token or a slash, so "a}}b" is the single text "a}b".
        if (parsed.parts.empty() || parsed.parts.back().token != PatternToken::Text) parsed.parts.push_back({});
        parsed.parts.back().text += c;
    };
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (IsControl(static_cast<unsigned char>(c))) return fail(PatternProblem::ControlChar);
        if (c == '/') {
            parsed.parts.push_back({PatternToken::Slash, {}, 1});
            continue;
        }
        if (c == '}') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
                addText('}');
                ++i;
                continue;
            }
            return fail(PatternProblem::StrayClose);
        }
        if (c != '{') {
            addText(c);
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            addText('{');
            ++i;
            continue;
        }
        const size_t close = pattern.find('}', i + 1);
        const size_t nextOpen = pattern.find('{', i + 1);
        // A "{" before the next "}" means the first brace was never closed: "{a{b}" reports "{a".
        // When neither is found, the smaller position is npos and the detail runs to the pattern's
        // end.
        if (close == std::string::npos || (nextOpen != std::string::npos && nextOpen < close))
            return fail(PatternProblem::Unclosed, pattern.substr(i, std::min(nextOpen, close) - i));
        const std::string written = pattern.substr(i, close - i + 1);
        const std::string body = pattern.substr(i + 1, close - i - 1);
        const size_t colon = body.find(':');
        // Only the first colon separates word and value, so "{time:%H:%M}" keeps "%H:%M" as its
        // format. Without a colon, npos makes the word the whole body.
        const std::string word = body.substr(0, colon);
        const auto row = std::find_if(std::begin(kTokens), std::end(kTokens),
                                      [&word](const TokenRow& r) { return word == r.word; });
        if (row == std::end(kTokens)) return fail(PatternProblem::UnknownToken, written);
        PatternPart part{row->token, {}, 1};
        if (colon != std::string::npos) {
            const std::string value = body.substr(colon + 1);
            if (!row->takesValue) return fail(PatternProblem::TakesNoValue, "{" + word + "}");
            if (part.token == PatternToken::Counter) {
                // The two-digit limit comes before stoi, which therefore cannot throw. An empty or
                // non-digit value becomes width 0 and is refused below; "04" is accepted as 4,
                // "004" is not.
                const bool digits = !value.empty() && value.size() <= 2 &&
                                    std::all_of(value.begin(), value.end(), [](char d) { return d >= '0' && d <= '9'; });
                const int width = digits ? std::stoi(value) : 0;
                if (width < 1 || width > 20) return fail(PatternProblem::BadWidth, written);
                part.width = width;
            } else {
                if (value.empty()) return fail(PatternProblem::EmptyFormat, written);
                part.text = value;
            }
        }
        parsed.parts.push_back(std::move(part));
        // Leaves i on the closing brace, and the loop's ++i steps past it; a "/" inside a format
        // is thus not seen as a folder.
        i = close;
    }
    // front() and back() are valid here: the pattern has a non-blank character, and every
    // character read without a fault leaves at least one part.
    if (parsed.parts.front().token == PatternToken::Slash) return fail(PatternProblem::OutsideFolder, "/");
    if (parsed.parts.back().token == PatternToken::Slash) return fail(PatternProblem::NoFileName);
    // A folder written as "." or ".." would step out of the output folder or name it again.
    for (size_t i = 0; i < parsed.parts.size(); ++i) {
        const PatternPart& p = parsed.parts[i];
        // Only a text that fills a whole name is refused. ".{preset}" passes, since its value is
        // not known yet; FillNamePattern deals with what it becomes.
        const bool alone = (i == 0 || parsed.parts[i - 1].token == PatternToken::Slash) &&
                           (i + 1 == parsed.parts.size() || parsed.parts[i + 1].token == PatternToken::Slash);
        if (p.token == PatternToken::Text && alone && (p.text == "." || p.text == ".."))
            return fail(PatternProblem::OutsideFolder, p.text);
    }
    return parsed;
}

std::string PatternProblemText(const ParsedPattern& p) {
    switch (p.problem) {
    case PatternProblem::None: return {};
    case PatternProblem::Empty: return "the pattern is empty";
    case PatternProblem::UnknownToken: return "unknown token " + p.detail + " (see the tokens in --help)";
    case PatternProblem::TakesNoValue: return "the token " + p.detail + " takes nothing after a colon";
    case PatternProblem::Unclosed: return "'" + p.detail + "' has no closing }";
    case PatternProblem::StrayClose: return "a } without its { (write }} for the character itself)";
    case PatternProblem::BadWidth: return p.detail + ": the counter's digits are a number from 1 to 20";
    case PatternProblem::EmptyFormat: return p.detail + " needs a format after the colon, such as %Y";
    case PatternProblem::OutsideFolder:
        return "the pattern names places inside the output folder: it cannot start with / or have a . or .. folder";
    case PatternProblem::NoFileName: return "the pattern ends with /: a file name must follow the last folder";
    case PatternProblem::ControlChar: return "the pattern holds a control character";
    }
    return "the pattern cannot be used";
}

std::string FillNamePattern(const ParsedPattern& pattern, const PatternInput& input) {
    if (!pattern.Ok() || pattern.parts.empty()) return {};
    // The pattern's folders and its file name, each filled in.
    std::vector<std::string> names(1);
    // names starts with one empty entry and each slash opens another, so the last entry is the
    // file name and those before it are folders.
    for (const PatternPart& part : pattern.parts) {
        if (part.token == PatternToken::Slash) names.emplace_back();
        else if (part.token == PatternToken::Text) names.back() += part.text;
        else names.back() += ValueOf(part, input);
    }
    std::string file = std::move(names.back());
    names.pop_back();
    // The extension the output's format is known by, once: what ".{ext}" wrote is taken off
    // and put back after the name is cut to size.
    std::string ext = input.extension;
    if (pattern.EndsWithExtension()) {
        const std::string written = "." + SafeNamePart(ext.empty() || ext[0] != '.' ? ext : ext.substr(1));
        // For "{name}.{ext}" with ".jpg" and suffix "-1200", "IMG_1.jpg" goes back to "IMG_1" here
        // and ends as "IMG_1-1200.jpg".
        if (file.size() >= written.size()) file.resize(file.size() - written.size());
    }
    ext = SafeNamePart(ext);
    std::string path;
    for (std::string& name : names) {
        // A token without a value (no preset) leaves out its folder rather than writing a
        // hidden or unnamed one.
        if (name.empty()) continue;
        // Literal text and values can join into a dot name that neither was alone: ".{preset}"
        // with an empty preset is ".".
        if (name == "." || name == "..") name = "_";
        path += CutUtf8(name, kNameMax) + "/";
    }
    if (file.empty() || file == "." || file == "..") file = "_";
    const std::string suffix = SafeNamePart(input.suffix);
    // The suffix and the extension are never cut; the title gives way. With "-1200" and ".jpg" the
    // tail is 5 + 4 + 12 = 21, leaving 234 bytes for the name. The comparison in the next line
    // keeps the unsigned subtraction from wrapping.
    const size_t tail = suffix.size() + ext.size() + kFreeNameRoom;
    const size_t room = kNameMax > tail ? kNameMax - tail : 1;
    return path + CutUtf8(file, room) + suffix + ext;
}
