// SPDX-License-Identifier: GPL-3.0-or-later
// The report of a batch for scripts (--report FILE): one JSON record per source, written
// atomically when the batch ends, also when it was interrupted. The format is described in
// lumenstack-batch(1) and by docs/report.schema.json.
#pragma once

#include "engine/imagejob.h"

#include <string>
#include <string_view>
#include <vector>

/// What the report says about the run as a whole.
struct RunSummary {
    std::string command; ///< convert, resize, watermark or rotate
    int shardIndex = 1;
    int shardCount = 1;
    bool cancelled = false;
};

/// The records of each listed file, in the list's order: the engine's (one for each output of
/// a file) where it made them; a cancelled record (when `cancelled`) or a skipped one (the batch stopped at an
/// existing target) for the files it never reached. Then one not-loaded record for each path
/// in `missing`.
std::vector<FileReport> OneRecordPerSource(const std::vector<std::string>& files, const std::vector<FileReport>& engine,
                                           const std::vector<std::string>& missing, bool cancelled);

/// One file's record as a JSON object on one line (no indent, no newline): what the report's
/// "files" list holds, and what the watch command appends to its report.
std::string FileRecordJson(const FileReport& record);

/// The report's text.
std::string ReportJson(const RunSummary& run, const std::vector<FileReport>& records);

/// Whether a file's first bytes are those of a report of this program: a JSON object whose
/// first member is "report": "lumenstack-batch" (the schema's mark, which ReportJson writes
/// first), blanks allowed around the tokens as a tool that reformats it leaves them.
bool StartsLikeReport(std::string_view start);

/// Why the file at `path` must not be replaced by a report, "" when it may: nothing is there,
/// an empty file, or a report of this program (StartsLikeReport). Anything else (another
/// file, a link, a folder, a device) is left as it is.
std::string ReportReplaceProblem(const std::string& path);

/// Writes the report's `text` to `path` whole (a reader never sees part of it), unless
/// ReportReplaceProblem forbids it: a file that came there while the batch ran is no more
/// replaced than one that stood there at its start, also when it comes at the last moment.
/// Empty on success, else why not.
std::string WriteReportFile(const std::string& path, const std::string& text);

/// A JSON string literal holding `bytes`: quotes and backslashes escaped, control characters
/// (C0, DEL, C1) and U+2028/U+2029 as \uXXXX, and each stretch of bytes that is not valid
/// UTF-8 (a maximal subpart, as Unicode defines it) as \ufffd. Other characters are kept.
std::string JsonString(const std::string& bytes);

/// True when `bytes` is valid UTF-8 (no overlong forms, surrogates or code points above
/// U+10FFFF).
bool IsUtf8(const std::string& bytes);

/// Standard base64 with padding.
std::string Base64(const std::string& bytes);
