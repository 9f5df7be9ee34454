// Named presets: a whole job (format, size, writers' options, naming, output folder, watermark,
// rotation) saved under a name as one readable INI file per preset beside the settings file,
// shared by the desktop program and lumenstack-batch. Qt Core only.
#pragma once

#include "engine/jobs/rotatejob.h"
#include "settings/store.h"

#include <QString>
#include <QStringList>

/// Everything a preset holds. Its groups and keys are those of the settings store, so a
/// preset reads like the store and applying one is copying it there.
struct JobPreset {
    FormatSizeState format;
    CodecOptions codec;
    /// Writing over the sources is never kept, as in the store: a preset picked later must
    /// not turn a batch into one that replaces the user's originals.
    OutputOptionState output;
    WatermarkSettings watermark;
    RotateEntry rotation; ///< the angle, fill and size rule every picture takes; no path
    bool includeSubfolders = false;

    JobPreset();
    /// Each field reads with its current value as the default (values out of their
    /// controls' range are kept within it, as the store does).
    void Load(QSettings& store);
    /// Writes every field, the writers' options of every format row included.
    void Save(QSettings& store) const;

    /// The job's conversion settings. Unlike the format page, a filter only the command line
    /// offers (Lanczos-3) is kept.
    ConversionSettings Conversion() const;
    NamingSettings Naming() const { return output.ToNaming(); }
};

/// The preset that gives these job settings (the inverse of Conversion() and Naming()).
JobPreset PresetFromJob(const ConversionSettings& conversion, const NamingSettings& naming);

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
/// Reads a preset. Missing or damaged (not an INI file of ours, unreadable, not a regular
/// file): `preset` is left as the defaults and the result says which.
PresetRead LoadPreset(const QString& name, JobPreset& preset);
/// Writes a preset whole or not at all (a temporary file renamed over the old one). Returns
/// an error text or empty.
QString SavePreset(const QString& name, const JobPreset& preset);
/// Renames a preset; refuses a new name that is taken or invalid. An error text or empty.
QString RenamePreset(const QString& from, const QString& to);
/// Deletes a preset. An error text or empty.
QString DeletePreset(const QString& name);

/// Copies a preset's settings into the settings store, where the pages read them.
void StorePresetAsCurrent(QSettings& store, const JobPreset& preset);
