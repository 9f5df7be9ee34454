// SPDX-License-Identifier: GPL-3.0-or-later
// Installing and removing the file managers' "Resize Image..." item through the file-manager
// library's registration exports.
#pragma once

enum class ShellItemChange { Installed, Removed };

/// Installs the item when the settings do not record it ("ExePath"), else removes it; the
/// setting follows. A settings file that does not exist yet is simply created: the first
/// thing a user does may well be installing the item.
ShellItemChange ToggleShellItem();
