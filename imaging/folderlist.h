// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule by which a folder adds its images to a batch, whoever asks (the main window,
// the command line, the file manager's hand-off).
#pragma once

#include <string>
#include <vector>

namespace imaging {

/// The files of `folder` (not of its sub-folders) that a batch takes: regular files (links
/// followed) whose extension names a format the program reads, hidden ones too, sorted by
/// name (byte order). Paths are `folder` joined with each name. False with a message when
/// the folder cannot be read.
bool ListImageFiles(const std::string& folder, std::vector<std::string>& files, std::string& error);

/// The files of `folder` and of every sub-folder below it by the same rule: each folder's
/// files first, then its sub-folders, each sorted by name. `subfolders` gets, for each file,
/// its folder relative to `folder` ("" for `folder` itself, "a/b" further down). Hidden
/// sub-folders (thumbnail caches, Trash folders) and links to folders are not entered.
/// False with a message when `folder` itself cannot be read; unreadable sub-folders are passed.
bool ListImageFilesInTree(const std::string& folder, std::vector<std::string>& files,
                          std::vector<std::string>& subfolders, std::string& error);

} // namespace imaging
