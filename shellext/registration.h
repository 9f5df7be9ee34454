// SPDX-License-Identifier: GPL-3.0-or-later
// Registration with the file managers: per-user entries that run the `tobrel` launcher with
// the selection (a Dolphin service menu, a Nemo action, a Nautilus script and a freedesktop
// file-manager action), and their removal.
#pragma once

#include "shellext/hresult.h"

#include <string>

namespace tobrel {

/// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or relative.
std::string DataHome();

/// Full path of this library, and of the launcher beside it.
std::string LibraryPath();
std::string LauncherPath();

/// Writes the entries. Each carries a marker line that says it is ours and how many of the
/// folders above it registration created. E_FAIL when the launcher is missing (nothing is
/// written) or an entry could not be written (the others still are); else S_OK.
HRESULT RegisterEntries();

/// Removes the entries that carry our marker, and then the folders registration created for
/// them when they are empty. Files of the user are never touched.
void UnregisterEntries();

/// The file name of the Nautilus script for a caption: the caption with "/" and control
/// characters replaced, never empty and never hidden.
std::string ScriptFileName(const std::string& caption);

} // namespace tobrel
