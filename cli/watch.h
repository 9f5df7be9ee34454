// SPDX-License-Identifier: GPL-3.0-or-later
// lumenstack-batch watch: folders watched with inotify, each picture that arrives in them
// processed once, as a batch command or a preset would, when it is complete; then left in
// place, moved to a folder of done files, or to the Trash. Made to run for days as a user
// service (packaging/systemd/lumenstack-watch@.service).
#pragma once

#include "cli/options.h"

#include <optional>
#include <string>
#include <vector>

/// What becomes of a source once its output is written.
enum class WatchDisposition { Keep, Done, Trash };

/// The watch command's own settings, beside the batch request it runs for each file.
struct WatchSettings {
    WatchDisposition disposition = WatchDisposition::Keep;
    bool dispositionGiven = false; ///< --keep, --done or --trash-originals was on the line
    std::string doneDir;           ///< --done
    double settleSeconds = 2.0;    ///< --settle
};

struct WatchParse {
    std::optional<BatchRequest> request;
    WatchSettings watch;
    bool showHelp = false;
    std::string error; ///< non-empty on a usage error
    std::string warning; ///< a damaged preset: said, and the defaults are used
};

/// Parses the words after "watch" (any --conf FILE already put in its place): a command word
/// (convert, resize, watermark, rotate, process) or --preset NAME first, then the options of
/// that command and of the watch, then the folders. Options not given come from the preset,
/// --saved or the built-in defaults, as for the batch commands.
WatchParse ParseWatchArguments(const std::vector<std::string>& args);

/// The words of a watch's options file: each line that is neither empty nor a comment (# first)
/// is one word, or, when it starts with "-" and holds a blank, an option and its value (split at
/// the first run of blanks). Blanks around a line are dropped; a leading "~/" of a word stands
/// for $HOME/. Nothing else is done to the text: no quotes, no variables, no shell. Returns
/// nullopt with the reason in `error` when the file cannot be read or is not such a file.
std::optional<std::vector<std::string>> ReadWatchOptionsFile(const std::string& path, std::string& error);

/// The arguments with each "--conf FILE" (or --conf=FILE) replaced by the file's words.
/// nullopt with the reason in `error` when a file cannot be read or names --conf itself.
std::optional<std::vector<std::string>> ExpandWatchOptionsFiles(const std::vector<std::string>& args,
                                                                std::string& error);

/// Runs the watch command on the words after "watch"; returns the exit status: 0 after SIGTERM
/// or SIGINT, 1 when no watched folder is left, 2 for a usage error or a folder that cannot be
/// watched or made.
int RunWatch(const std::vector<std::string>& args);
