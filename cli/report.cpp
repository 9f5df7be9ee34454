// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/report.h"

#include "imaging/fileio.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// The UTF-8 sequence at `at`: its length and code point when it is valid; otherwise the
/// length of its maximal subpart (the lead byte and the continuation bytes that fit it), which
/// stands for one U+FFFD as Unicode recommends and Python, browsers and iconv do.
struct Utf8Step {
    // At least 1, also for an invalid sequence, so a loop that advances by it comes to an end.
    size_t length;
    bool valid;
    uint32_t codePoint;
};

// `at` must lie inside `s`, because the lead byte is read without a check. The lead byte settles
// the length and the range of the second byte, and each byte after it then adds six bits to the
// code point. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
Utf8Step NextUtf8(const std::string& s, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, true, lead};
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte (Unicode table 3-7)
    uint32_t codePoint;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        // 80 to C1 and F5 to FF cannot start a sequence, so such a byte is a bad stretch of its
        // own.
        return {1, false, 0};
    }
    for (size_t i = 1; i < length; ++i) {
        // The size is tested before the byte is read, so a sequence cut off by the end of the
        // string counts as invalid and nothing past it is read.
        const bool fits = at + i < s.size() && byte(at + i) >= (i == 1 ? low : 0x80) && byte(at + i) <= (i == 1 ? high : 0xBF);
        // `i` counts the bytes that did fit, and the one that did not is left for the next call.
        // In E2 82 41 the bad stretch is two bytes long and the 41 is then read as "A".
        if (!fits) return {i, false, 0};
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    return {length, true, codePoint};
}

const char* OutcomeName(FileReport::Outcome outcome) {
    switch (outcome) {
    case FileReport::Outcome::Written: return "written";
    case FileReport::Outcome::NotLoaded: return "not_loaded";
    case FileReport::Outcome::Skipped: return "skipped";
    case FileReport::Outcome::StepFailed: return "step_failed";
    case FileReport::Outcome::SaveFailed: return "save_failed";
    case FileReport::Outcome::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a new outcome here.
    return "?";
}

/// A number, or null for the -1 of "not known".
std::string NumberOrNull(int64_t value) { return value < 0 ? "null" : std::to_string(value); }

/// "name": "text", plus "name_base64" with the exact bytes when they are not UTF-8, so a
/// script can still reach a file whose name no JSON string can hold.
std::string NameFields(const char* name, const std::string& bytes) {
    std::string out = "\"" + std::string(name) + "\": " + JsonString(bytes);
    if (!IsUtf8(bytes)) out += ", \"" + std::string(name) + "_base64\": \"" + Base64(bytes) + "\"";
    return out;
}

} // namespace

std::string FileRecordJson(const FileReport& r) {
    std::string out = "{" + NameFields("source", r.source) + ", ";
    // An empty target means there is no name to give, which a script sees as null rather than as
    // an empty string.
    out += r.target.empty() ? "\"target\": null" : NameFields("target", r.target);
    out += ", \"outcome\": \"" + std::string(OutcomeName(r.outcome)) + "\"";
    out += ", \"reason\": " + (r.reason.empty() ? std::string("null") : JsonString(r.reason));
    // A list in the JSON although the record holds a single string, so it has no element or one.
    // Several notes joined in that string stay one element.
    out += ", \"warnings\": [" + (r.warning.empty() ? std::string() : JsonString(r.warning)) + "]";
    out += ", \"input\": {\"bytes\": " + NumberOrNull(r.inputBytes) + ", \"width\": " + NumberOrNull(r.inputWidth) +
           ", \"height\": " + NumberOrNull(r.inputHeight) + "}";
    out += ", \"output\": {\"bytes\": " + NumberOrNull(r.outputBytes) + ", \"width\": " + NumberOrNull(r.outputWidth) +
           ", \"height\": " + NumberOrNull(r.outputHeight) + "}";
    // A negative time becomes 0 here, unlike the sizes above, which become null.
    out += ", \"milliseconds\": " + std::to_string(r.milliseconds < 0 ? 0 : r.milliseconds) + "}";
    return out;
}

namespace {

// The indent fits the record into the "files" list of ReportJson. FileRecordJson itself stays free
// of it for callers that want the bare line.
std::string Record(const FileReport& r) { return "    " + FileRecordJson(r); }

} // namespace

bool IsUtf8(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const Utf8Step step = NextUtf8(bytes, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

// Walks the bytes one UTF-8 sequence at a time, so a multi-byte character is kept or escaped as a
// whole. The result carries its own quotes, and callers must not add any.
std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    for (size_t at = 0; at < bytes.size();) {
        const Utf8Step step = NextUtf8(bytes, at);
        const size_t length = step.length;
        const uint32_t c = step.codePoint;
        if (!step.valid) {
            out += "\\ufffd";
            at += length;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            // The code points escaped here go up to 0x2029, so four hex digits are enough, and six
            // characters with the closing null fit in the eight bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out.append(bytes, at, length);
        }
        at += length;
    }
    return out + "\"";
}

std::string Base64(const std::string& bytes) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each round packs up to three bytes into 24 bits and writes four characters of six bits. The
    // bytes 4D 61 make the group 0x4D6100 and come out as "TWE=", with the padding in place of the
    // missing third byte.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// Sources are paired by comparing strings, so `files` and `engine` must spell a path the same way,
// and `files` should hold each path once. RunBatch sees to both by dropping duplicates and by
// passing both lists through the same renaming before the call. With files a, b, c and engine
// records a, a, b of a cancelled run, the result is a, a, b and a cancelled c.
std::vector<FileReport> OneRecordPerSource(const std::vector<std::string>& files, const std::vector<FileReport>& engine,
                                           const std::vector<std::string>& missing, bool cancelled) {
    // The engine records files in the list's order (a record for each output of a file, one
    // after the other) and stops recording where the batch ended; so a walk through both
    // lists pairs them.
    std::vector<FileReport> records;
    // Moves forward only. An engine record whose source does not come up in the order of `files`
    // would hold up the walk, and the files after it would be taken as unreached.
    size_t next = 0;
    for (const std::string& file : files) {
        if (next < engine.size() && engine[next].source == file) {
            while (next < engine.size() && engine[next].source == file) records.push_back(engine[next++]);
            continue;
        }
        FileReport unreached;
        unreached.source = file;
        if (cancelled) {
            unreached.outcome = FileReport::Outcome::Cancelled;
            unreached.reason = "not written: the batch was cancelled";
        } else {
            unreached.outcome = FileReport::Outcome::Skipped;
            unreached.reason = "not written: the batch stopped at an existing target";
        }
        records.push_back(unreached);
    }
    for (const std::string& path : missing) {
        FileReport absent;
        absent.source = path;
        absent.outcome = FileReport::Outcome::NotLoaded;
        absent.reason = "no such file or folder";
        records.push_back(absent);
    }
    return records;
}

// The summary counts records by outcome but sources by name, so the numbers need not add up: two
// written outputs of a and one of b give 2 sources and 3 written. The records of a source must
// therefore stand next to each other.
std::string ReportJson(const RunSummary& run, const std::vector<FileReport>& records) {
    int written = 0, skipped = 0, failed = 0, cancelled = 0, sources = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const FileReport& r = records[i];
        // A source with several outputs has a record for each, one after the other.
        if (i == 0 || records[i - 1].source != r.source) ++sources;
        switch (r.outcome) {
        case FileReport::Outcome::Written: ++written; break;
        case FileReport::Outcome::Skipped: ++skipped; break;
        case FileReport::Outcome::Cancelled: ++cancelled; break;
        // Files that could not be read, processed or saved all count as failed, and so do the
        // missing paths that OneRecordPerSource appended.
        default: ++failed; break;
        }
    }
    // "report" must stay the first member with this value. StartsLikeReport knows a report by it,
    // and without it a later run would refuse to replace the file.
    std::string out = "{\n  \"report\": \"lumenstack-batch\",\n  \"version\": 1,\n";
    out += "  \"program_version\": " + JsonString(LUMEN_VERSION) + ",\n";
    out += "  \"command\": " + JsonString(run.command) + ",\n";
    out += "  \"shard\": {\"index\": " + std::to_string(run.shardIndex) + ", \"count\": " +
           std::to_string(run.shardCount) + "},\n";
    // This tells whether the run was interrupted, while the "cancelled" in the summary below is a
    // number of records.
    out += "  \"cancelled\": " + std::string(run.cancelled ? "true" : "false") + ",\n";
    out += "  \"summary\": {\"sources\": " + std::to_string(sources) + ", \"written\": " +
           std::to_string(written) + ", \"skipped\": " + std::to_string(skipped) + ", \"failed\": " +
           std::to_string(failed) + ", \"cancelled\": " + std::to_string(cancelled) + "},\n";
    out += "  \"files\": [";
    for (size_t i = 0; i < records.size(); ++i) out += (i == 0 ? "\n" : ",\n") + Record(records[i]);
    out += records.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// The two lambdas share `at`, and `token` moves it only past text that matched. It thus never
// exceeds the size of `start`, which substr needs in order not to throw. A start that is cut off
// within a token simply does not match.
bool StartsLikeReport(std::string_view start) {
    size_t at = 0;
    auto blanks = [&] {
        while (at < start.size() && (start[at] == ' ' || start[at] == '\t' || start[at] == '\n' || start[at] == '\r'))
            ++at;
    };
    auto token = [&](std::string_view text) {
        blanks();
        if (start.substr(at, text.size()) != text) return false;
        at += text.size();
        return true;
    };
    return token("{") && token("\"report\"") && token(":") && token("\"lumenstack-batch\"");
}

std::string ReportReplaceProblem(const std::string& path) {
    struct stat st {};
    // Only a missing file counts as nothing there. With another error, such as a folder that may
    // not be searched, it is unknown what stands at the path, so the error is returned.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    // lstat looks at the link itself, so a link is refused even where it leads to a report.
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link, not a report of lumenstack-batch; it is left as it is";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (st.st_size == 0) return {}; // nothing to lose (a file made by mktemp for the report)
    std::string error;
    const int fd = imaging::OpenRegularFile(path, error);
    if (fd < 0) return path + ": " + error;
    // Ample for the mark as ReportJson writes it. A file with so many blanks that the mark does
    // not fit in these bytes is not recognised and is left alone.
    char start[256];
    ssize_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
    // the file ends. An error other than an interruption ends it too, and what was read so far is
    // judged.
    while (got < ssize_t(sizeof start)) {
        const ssize_t n = ::read(fd, start + got, sizeof start - size_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (StartsLikeReport(std::string_view(start, size_t(got)))) return {};
    return path + " exists and is not a report of lumenstack-batch; it is left as it is";
}

std::string WriteReportFile(const std::string& path, const std::string& text) {
    const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Twice at most: a file that appears between the look and the write is looked at again.
    for (int look = 0; look < 2; ++look) {
        if (std::string why = ReportReplaceProblem(path); !why.empty()) return why;
        struct stat st {};
        imaging::WriteRules rules;
        // Nothing there: nothing may be replaced either, whatever comes meanwhile.
        rules.replaceExisting = ::lstat(path.c_str(), &st) == 0;
        // When a file turns up after the look, replacing is off and the write answers
        // TargetExists. The second round then judges that file: a report may be replaced, anything
        // else is refused with its reason.
        const imaging::WriteOutcome outcome = imaging::SafeWrite(path, bytes, rules);
        // Any other result is final, be it success or a failure that a second try would not be
        // made for.
        if (outcome.result != imaging::WriteResult::TargetExists) return outcome.error;
    }
    return path + " came there while the report was written; it is left as it is";
}
