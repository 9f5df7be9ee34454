// SPDX-License-Identifier: GPL-3.0-or-later
// Moving a file to the user's Trash the way desktop file managers do (as freedesktop.org lays
// out the Trash folders), so that it can be restored from there.
#pragma once

#include <ctime>
#include <string>

/// Moves the file at `path` into the Trash of the file system it lies on: the home Trash
/// ($XDG_DATA_HOME/Trash) when that is on the same file system, else the volume's
/// $topdir/.Trash/$uid (when the administrator made .Trash a sticky folder, not a link) or
/// $topdir/.Trash-$uid. On a volume, the user's Trash folder and its files/ and info/ must be
/// real folders of the user that nobody else may write; one that is not (made by another user
/// to read or remove what is trashed) is passed over. Beside the file in info/ goes
/// NAME.trashinfo with the original path and the time. Nothing is copied: a file that cannot be
/// renamed into a Trash stays where it is.
/// Returns "" on success (the new place in `trashedAs` when given), else the reason, which
/// names each Trash folder passed over and why.
std::string MoveToTrash(const std::string& path, std::string* trashedAs = nullptr);

/// The Path= value of a .trashinfo: the path's bytes, with every byte outside the unreserved
/// characters and "/" written as %XX.
std::string TrashInfoPath(const std::string& path);
