// SPDX-License-Identifier: GPL-3.0-or-later
// Named presets: a whole recipe (its steps in order with their options, the format, the
// writers' options, naming and output folder) saved under a name as one readable INI file per
// preset beside the settings file, shared by the desktop program and lumenstack-batch. Its
// groups and keys are the settings store's, so a preset reads like the store. Qt Core only.
#pragma once

#include "settings/store.h"

#include <QString>
#include <QStringList>

/// The folder of the preset files: "presets" beside the settings file.
QString PresetFolder();
/// The file of a preset (which need not exist). The name must be valid.
QString PresetPath(const QString& name);
/// Why `name` cannot name a preset, or empty when it can: not blank, at most 64 characters,
/// no '/' or '\\', no control character, not starting with '.' (file names stay inside the
/// folder and never hidden or special).
QString PresetNameProblem(const QString& name);
/// The presets' names, sorted as a person reads them.
QStringList ListPresets();

enum class PresetRead { Loaded, Missing, Damaged };
/// Reads a preset into `recipe` in place (its steps stay the same objects): each of its steps
/// takes the preset's values of its kind, and a process recipe takes the preset's whole chain
/// (a preset of an older version, without a chain, keeps the recipe's). Whether folders are
/// taken with their sub-folders goes to `includeSubfolders` when given. Missing or damaged
/// (not an INI file of ours, unreadable, not a regular file): nothing is changed and the
/// result says which.
PresetRead LoadPreset(const QString& name, Recipe& recipe, bool* includeSubfolders = nullptr);
/// Writes a preset of `recipe` (its chain, its steps' options, its output; never writing over
/// the sources) whole or not at all (a temporary file renamed over the old one). Returns an
/// error text or empty.
QString SavePreset(const QString& name, const Recipe& recipe, bool includeSubfolders);
/// Gives every step of `recipe` and its output the defaults a fresh store gives, in place
/// (the files, the choice of writing over the sources and the rotate page's entries stay).
void ResetToDefaults(Recipe& recipe);
/// Renames a preset; refuses a new name that is taken or invalid. An error text or empty.
QString RenamePreset(const QString& from, const QString& to);
/// Deletes a preset. An error text or empty.
QString DeletePreset(const QString& name);

