// The per-user settings store and the records kept in it. Qt Core only.
#pragma once

#include "engine/jobsettings.h"
#include "watermark/watermarksettings.h"

#include <QSettings>
#include <memory>

/// The current user's settings (an INI file under $XDG_CONFIG_HOME/Vellorin/).
std::unique_ptr<QSettings> OpenSettingsStore();
/// True when the settings file exists already.
bool SettingsStoreExists();

/// Codec options of section "Image Options": load (save == false) or save each group.
void ExchangeJpegOptions(QSettings& store, CodecOptions& options, bool save);
void ExchangeGifOptions(QSettings& store, CodecOptions& options, bool save);
void ExchangePngOptions(QSettings& store, CodecOptions& options, bool save);
void ExchangeTiffOptions(QSettings& store, CodecOptions& options, bool save);

/// The conversion settings as the format page leaves them in the store (with the codec
/// options), for replaying a batch without the page. A stored format outside the table falls
/// back to the first row; a stored interpolation outside the list to "Bilinear 2".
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
