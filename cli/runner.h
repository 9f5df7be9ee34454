// SPDX-License-Identifier: GPL-3.0-or-later
// Running a batch request from the terminal: expanding folders, driving the job on its
// worker thread, showing progress, and telling which files did not come out.
#pragma once

#include "cli/options.h"

#include <map>
#include <string>
#include <vector>

/// Files of the given paths: files as they are, folders expanded one level by the folder
/// listing rule (ListImageFiles), or with `subfolders` given, with every sub-folder
/// (ListImageFilesInTree), each file's place in its tree going into `subfolders`. Paths
/// that do not exist go to `missing`.
std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths, std::vector<std::string>& missing,
                                     std::map<std::string, std::string>* subfolders = nullptr);

/// A path of the list that names a file listed before it, under this path or another (a
/// second spelling of its folder, another link to it).
struct Duplicate {
    std::string dropped, kept;
};

/// `files` with each file (device and inode) once, at its first place; the later paths of a
/// file go to `dropped`. Paths that cannot be looked at are kept as they are.
std::vector<std::string> TakeEachFileOnce(const std::vector<std::string>& files, std::vector<Duplicate>& dropped);

/// The files of this runner's share: positions index, index + count, index + 2 count... (from
/// 1) of `files`.
std::vector<std::string> TakeShard(const std::vector<std::string>& files, int index, int count);

/// Runs the batch; returns the exit status: 0 all written or skipped, 1 any failure, a stop
/// at an existing target (--if-exists stop) or a report that could not be written, 2 when the
/// output folder cannot be made, the report's folder is not writable or "-" cannot be used as
/// asked, 128 + the signal's number when SIGINT or SIGTERM stopped it (after its report).
/// A path "-" is standard input; with `toStdout` the one result goes to standard output.
int RunBatch(const BatchRequest& request);
