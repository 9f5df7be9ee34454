// The records kept in the per-user settings store, each with one table of its keys that both
// loading and saving read. Qt Core only.
#pragma once

#include "engine/jobs/watermarksettings.h"
#include "engine/jobsettings.h"
#include "settings/settingsroot.h"

#include <QSettings>
#include <QString>

namespace imaging {
struct Codec;
}

/// What the format-and-size page edits, with its stored defaults.
struct FormatSizeState {
    int formatRow = 0;
    int resize = 0;
    int width = 120;
    int height = 120;
    int backColor = 0;
    int isBackColor = 0;
    int byWidth = 1;
    int byHeight = 0;
    int algorithmIndex = imaging::kDefaultResampleChoice;
    int autoOrient = 1;
    int toSrgb = 0;
    int byLongEdge = 0;
    int shrinkOnly = 0;
    int maxKilobytes = 0; ///< the lossy outputs' size target in KB; 0 none

    /// Each field reads with its current value as the default.
    void Load(QSettings& store);
    void Save(QSettings& store) const;
    /// The job's settings from this state and the codec options. A format row outside the
    /// table falls back to the first row; an interpolation index outside the list to
    /// "Bilinear 2".
    ConversionSettings ToConversion(const CodecOptions& codec) const;
};

/// What the output page edits, with its stored defaults.
struct OutputOptionState {
    QString outputDir;
    int nameOption = kNameAfterTitle; ///< 0, 1 or 2 (writing over sources is never stored)
    QString prefix = "NewImage";
    int digits = 4;
    int overwriteOriginals = 0;
    int metadata = 0;       ///< 0 all, 1 all but the location, 2 none but the orientation
    int keepDates = 0;
    int trashOriginals = 0;
    int workers = 0;        ///< files processed at once; 0 one per core

    OutputOptionState();
    /// Each field reads with its current value as the default; a stored naming option other
    /// than 0 or 1 means numbered names.
    void Load(QSettings& store);
    void Save(QSettings& store) const;
    NamingSettings ToNaming() const;
};

/// The writers' options of section "Image Options": every setting the format rows declare
/// (load) or those of one row (save).
void LoadCodecOptions(QSettings& store, CodecOptions& options);
void SaveCodecOptions(QSettings& store, const CodecOptions& options, const imaging::Codec& row);

/// The conversion settings as the format page leaves them in the store (with the codec
/// options), for replaying a batch without the page.
ConversionSettings LoadConversionSettings(QSettings& store);
/// The naming settings as the output page leaves them ("Directory" defaults to ~/ConvImages).
NamingSettings LoadNamingSettings(QSettings& store);

/// Section "watermark": every field reads with its current value as the default.
void LoadWatermarkSettings(QSettings& store, WatermarkSettings& settings);
void SaveWatermarkSettings(QSettings& store, const WatermarkSettings& settings);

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

/// The sample name: prefix, the number 1 padded to `digits`, ".jpg" (whatever the format).
QString SampleName(const QString& prefix, int digits);
