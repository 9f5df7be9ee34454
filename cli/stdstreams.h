// SPDX-License-Identifier: GPL-3.0-or-later
// "-" on the command line: a picture read from standard input, the one result written to
// standard output, and the report written to standard output or to any file that is not a
// plain one (/dev/stdout, a pipe, a terminal).
#pragma once

#include <functional>
#include <string>

/// Standard input kept in a file of its own while the batch runs: the engine reads files, a
/// header first and the pixels after, and a pipe can be read only once. The file is "stdin" in
/// a private folder of the temporary folder ($TMPDIR, else /tmp), removed with the object.
class StandardInput {
public:
    StandardInput() = default;
    ~StandardInput();
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

    /// Reads standard input to its end into the file. `stopped` is asked while it waits for
    /// more (Ctrl-C). "" when done; else why not: standard input is a terminal, it was
    /// stopped, or the file could not be written.
    std::string Read(const std::function<bool()>& stopped);
    /// The file; empty before Read.
    const std::string& Path() const { return path_; }

private:
    std::string folder_, path_;
};

/// A private folder of the temporary folder for the one result a batch writes to standard
/// output (-o -): the engine writes it there as into any folder, then it is copied out.
/// Removed, with what it holds, with the object.
class StandardOutputFolder {
public:
    StandardOutputFolder() = default;
    ~StandardOutputFolder();
    StandardOutputFolder(const StandardOutputFolder&) = delete;
    StandardOutputFolder& operator=(const StandardOutputFolder&) = delete;

    /// Makes the folder; "" or why not.
    std::string Make();
    const std::string& Path() const { return folder_; }

private:
    std::string folder_;
};

/// Copies the file at `path` to standard output, whole; "" or why not (a closed pipe, a full
/// disk).
std::string CopyToStandardOutput(const std::string& path);

/// Whether `path` is "-" or names what standard output is (/dev/stdout, the file it was
/// redirected to).
bool NamesStandardOutput(const std::string& path);

/// Why a report cannot be written at `path`, "" when it can: "-" (standard output) always
/// can; a file that is not a plain one when it may be written; otherwise its folder must exist
/// and may be written, and the path must be no folder.
std::string ReportPlaceProblem(const std::string& path);

/// Whether a report at `path` goes through a stream rather than into a file of its own: "-", a
/// name of a descriptor (/dev/stdout, /dev/stderr, /dev/fd/N), what standard output is (the
/// file the shell redirected it to), a pipe or a character device (a terminal).
bool ReportGoesThroughStream(const std::string& path);

/// Writes a report: to standard output for "-" or a path that names what standard output is
/// (/dev/stdout, /proc/self/fd/1, the file the shell redirected it to); to the descriptor a
/// path names (/dev/stderr, /dev/fd/N); straight into a pipe or a terminal; otherwise as
/// WriteReportFile does, whole or not at all, never over a file that is no report. "" or why
/// not.
std::string WriteReport(const std::string& path, const std::string& text);
