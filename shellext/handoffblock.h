// SPDX-License-Identifier: GPL-3.0-or-later
// The program's side of the file-manager hand-off: reading the path block that the
// file-manager library wrote, expanding folders one level, and releasing the waiting library.
// No Qt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace handoff {

/// Splits a path block into its records. The block is read up to its first NUL (or its end);
/// every carriage return ends one record, and bytes after the last one are ignored. Records
/// that cannot be a path are dropped: empty ones and ones longer than PATH_MAX - 1 bytes.
std::vector<std::string> ParseHandoffBlock(std::span<const uint8_t> block);

/// The files to work on, in block order: a path that does not exist is skipped; a folder
/// gives its direct regular files (in the order the file system lists them, sub-folders not
/// searched) whose extension is a known image format; any other regular file is kept when its
/// extension is known. Duplicates are kept.
std::vector<std::string> ExpandHandoffPaths(const std::vector<std::string>& records);

/// Reads the path block this process was started with (kChannelVariable names the inherited
/// descriptors; the variable is removed and the descriptors kept from the programs this one
/// starts) and parses it into `paths`. The block is read once. False, with `paths` empty, when
/// the process was not started by a hand-off, the descriptor named is not the library's sealed
/// block, or the block is empty.
bool OpenHandoffBlock(std::vector<std::string>& paths);

/// Sets the hand-off event so that the waiting library returns. Does nothing when no library
/// handed this process an event. Returns whether the event reached the library (false when it
/// is gone, killed while it waited).
bool SignalHandoff();

} // namespace handoff
