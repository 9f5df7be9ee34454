// SPDX-License-Identifier: GPL-3.0-or-later
// What of a recipe the per-user settings store keeps: every step's stored fields (from the
// step's field table), its on/off switch, and the output's choices of the format page and the
// output page. Presets are files of the same groups and keys. Qt Core only.
#pragma once

#include "engine/recipe.h"
#include "settings/settingsroot.h"

#include <QSettings>
#include <QString>

namespace imaging {
struct Codec;
}

/// A step's stored fields: each reads with its current value as the default, a number kept
/// to its field's range (a damaged or hostile settings file must not reach the batch with
/// other values).
void LoadStep(QSettings& store, Step& step);
void SaveStep(QSettings& store, const Step& step);
/// A step's on/off switch where the store keeps one (StepType::enabledKey); else `on` stays.
void LoadStepOn(QSettings& store, const StepType& type, bool& on);
void SaveStepOn(QSettings& store, const StepType& type, bool on);

/// The format page's choices: the format row (a stored row outside the list is kept: the page
/// shows no selection and the batch takes the first row), the writers' options of every row,
/// the size target and the sRGB switch.
void LoadFormatChoices(QSettings& store, OutputSettings& output);
/// The same without the writers' options, which their option dialogs store when confirmed.
void SaveFormatChoices(QSettings& store, const OutputSettings& output);
/// The output page's choices: folder ("Directory", default ~/ConvImages), naming option (a
/// stored number other than 0 or 1 means numbered names; "Pattern Naming" 1 names by the
/// pattern "Name Pattern" instead, its counter from "Pattern Start"), prefix (one holding '/'
/// is left out), digits, metadata, dates, Trash and the number of workers. Writing over the sources
/// is never stored: a later batch must not replace the user's originals by surprise.
void LoadOutputChoices(QSettings& store, OutputSettings& output);
void SaveOutputChoices(QSettings& store, const OutputSettings& output);

/// The recipe's steps (fields and switch). A process recipe takes the chain the store names
/// ("Recipe/Steps", those switched off in "Recipe/Off"; a later step of a kind has its values in
/// a group of its own, "crop 2"); the other kinds keep their own steps.
void LoadChain(QSettings& store, Recipe& recipe);
/// The chain and every output choice, as a preset keeps them.
void LoadRecipe(QSettings& store, Recipe& recipe);
/// The chain (its steps' names in order, those switched off) and every step's fields and
/// switch, each step of a kind after the first in its own group.
void SaveChain(QSettings& store, const Recipe& recipe);

/// The settings store's group of the recipe wizard's chain: the chain's steps are its own, not
/// those of the resize, watermark and rotate wizards.
inline constexpr const char* kRecipeGroup = "Batch Recipe";
/// A recipe as a wizard or `--saved` reads it from the settings store: a process recipe's chain
/// from its group, every output choice from the top.
void LoadStoredRecipe(QSettings& store, Recipe& recipe);
/// The recipe wizard's chain into its group.
void SaveStoredChain(QSettings& store, const Recipe& recipe);
/// The chain and every output choice (a preset).
void SaveRecipe(QSettings& store, const Recipe& recipe);

/// The writers' options of section "Image Options": every setting the format rows declare
/// (load) or those of one row (save).
void LoadCodecOptions(QSettings& store, imaging::CodecOptions& options);
void SaveCodecOptions(QSettings& store, const imaging::CodecOptions& options, const imaging::Codec& row);

/// An integer of the store; `fallback` when it is missing or not a number.
int ReadStoredInt(QSettings& store, const char* key, int fallback);

/// The default output folder: ~/ConvImages.
QString DefaultOutputFolder();

/// Reads a typed size: an integer from 1 to 30000. Returns the prompt to show, or empty.
/// A number out of range is still stored into `value`.
QString ReadSizeField(const QString& text, int& value);
/// Reads the digit count: an integer from 1 to 20. Returns the prompt to show, or empty; a
/// number out of range is still stored into `value`.
QString ReadDigitsField(const QString& text, int& value);
/// The folders the file dialogs were last used in, one key per kind of dialog: the pictures
/// a batch takes (Add Images and Add Folder), the watermark picture, the output folder.
inline constexpr const char* kImagesFolderKey = "Dialogs/Images Folder";
inline constexpr const char* kMarkPictureFolderKey = "Dialogs/Mark Picture Folder";
inline constexpr const char* kOutputFolderKey = "Dialogs/Output Folder";
/// Whether the folder picker takes a folder with its sub-folders (a preset keeps it too).
inline constexpr const char* kSubfoldersKey = "Dialogs/Include Subfolders";

/// The sample name: prefix, the number 1 padded to `digits`, ".jpg" (whatever the format).
QString SampleName(const QString& prefix, int digits);
