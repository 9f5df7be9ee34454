#include "store.h"

#include "imaging/formattable.h"

#include <QDir>
#include <QFileInfo>

std::unique_ptr<QSettings> OpenSettingsStore() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Vellorin", "Lumenstack");
}

bool SettingsStoreExists() { return QFileInfo::exists(OpenSettingsStore()->fileName()); }

QString DefaultOutputFolder() { return QDir::homePath() + "/ConvImages"; }

int ReadStoredInt(QSettings& store, const char* key, int fallback) {
    bool ok = false;
    int v = store.value(key, fallback).toInt(&ok);
    return ok ? v : fallback;
}

namespace {

void ExchangeInt(QSettings& store, const char* key, int& value, bool save) {
    if (save) store.setValue(key, value);
    else value = ReadStoredInt(store, key, value);
}

} // namespace

void ExchangeJpegOptions(QSettings& store, CodecOptions& o, bool save) {
    store.beginGroup("Image Options");
    ExchangeInt(store, "jpeg quality", o.jpegQuality, save);
    ExchangeInt(store, "jpeg", o.jpegFlags, save);
    store.endGroup();
}

void ExchangeGifOptions(QSettings& store, CodecOptions& o, bool save) {
    store.beginGroup("Image Options");
    ExchangeInt(store, "gif", o.gifCompression, save);
    store.endGroup();
}

void ExchangePngOptions(QSettings& store, CodecOptions& o, bool save) {
    store.beginGroup("Image Options");
    ExchangeInt(store, "png", o.pngInterlace, save);
    store.endGroup();
}

void ExchangeTiffOptions(QSettings& store, CodecOptions& o, bool save) {
    store.beginGroup("Image Options");
    ExchangeInt(store, "tif", o.tiffCompression, save);
    store.endGroup();
}

ConversionSettings LoadConversionSettings(QSettings& store) {
    ConversionSettings s;
    CodecOptions codec;
    ExchangeJpegOptions(store, codec, false);
    ExchangeGifOptions(store, codec, false);
    ExchangePngOptions(store, codec, false);
    ExchangeTiffOptions(store, codec, false);
    s.jpegQuality = codec.jpegQuality;
    s.jpegFlags = codec.jpegFlags;
    s.gifCompression = codec.gifCompression;
    s.pngInterlace = codec.pngInterlace;
    s.tiffCompression = codec.tiffCompression;

    store.beginGroup("Conversion Options");
    int row = ReadStoredInt(store, "Format", 0);
    if (row < 0 || row >= int(imaging::kOutputFormats.size())) row = 0;
    s.formatId = imaging::kOutputFormats[size_t(row)].formatId;
    s.extension = imaging::kOutputFormats[size_t(row)].extension;
    s.resize = ReadStoredInt(store, "Is Thumb", 0) != 0;
    s.width = ReadStoredInt(store, "Width", 120);
    s.height = ReadStoredInt(store, "Height", 120);
    int backColor = ReadStoredInt(store, "Back Color", 0);
    bool isBackColor = ReadStoredInt(store, "Is back color", 0) != 0;
    s.backColor = isBackColor ? backColor : -1;
    s.byWidth = ReadStoredInt(store, "By Width", 1) != 0;
    s.byHeight = ReadStoredInt(store, "By Height", 0) != 0;
    store.endGroup();

    store.beginGroup("Image Options");
    int algorithm = ReadStoredInt(store, "algorithm", 2);
    if (algorithm < 0 || algorithm > 7) algorithm = 2;
    s.interpolation = kInterpolationMethods[algorithm];
    store.endGroup();
    return s;
}

NamingSettings LoadNamingSettings(QSettings& store) {
    NamingSettings n;
    store.beginGroup("Conversion Options");
    n.outputDir = store.value("Directory", DefaultOutputFolder()).toString().toStdString();
    int option = ReadStoredInt(store, "File Name Option", 0);
    n.nameOption = (option == 0 || option == 1) ? option : 2;
    n.prefix = store.value("Prefix", "NewImage").toString().toStdString();
    n.digits = ReadStoredInt(store, "Number", 4);
    store.endGroup();
    return n;
}

void LoadWatermarkSettings(QSettings& store, WatermarkSettings& s) {
    store.beginGroup("watermark");
    auto readBool = [&](const char* key, bool& v) { v = ReadStoredInt(store, key, v ? 1 : 0) != 0; };
    auto readInt = [&](const char* key, int& v) { v = ReadStoredInt(store, key, v); };
    auto readString = [&](const char* key, std::string& v) {
        v = store.value(key, QString::fromStdString(v)).toString().toStdString();
    };
    readBool("hasText", s.hasText);
    readInt("vert align", s.vertAlign);
    readInt("horz align", s.horzAlign);
    readString("font name", s.font.faceName);
    readInt("font height", s.font.height);
    readInt("font bold", s.font.weight);
    readBool("font italic", s.font.italic);
    readBool("font underline", s.font.underline);
    readBool("font strikeout", s.font.strikeOut);
    readInt("text color", s.textColor);
    readString("text", s.text);
    readBool("hasBackground", s.hasBackground);
    s.boxOpacity = ReadStoredInt(store, "opacity", s.boxOpacity) & 0xFF;
    readInt("back color", s.boxColor);
    readBool("has shadow", s.hasShadow);
    readInt("shadow offset x", s.shadowOffsetX);
    readInt("shadow offset y", s.shadowOffsetY);
    readInt("shadow color", s.shadowColor);
    readInt("text pos x", s.textPosX);
    readInt("text pos y", s.textPosY);
    readBool("has image", s.hasImage);
    readInt("image horz align", s.imageHorzAlign);
    readInt("image vert align", s.imageVertAlign);
    readString("image mark", s.imageMark);
    s.imageOpacity = ReadStoredInt(store, "image opacity", s.imageOpacity) & 0xFF;
    readInt("image pos x", s.imagePosX);
    readInt("image pos y", s.imagePosY);
    store.endGroup();
}

void SaveWatermarkSettings(QSettings& store, const WatermarkSettings& s) {
    store.beginGroup("watermark");
    store.setValue("hasText", s.hasText ? 1 : 0);
    store.setValue("vert align", s.vertAlign);
    store.setValue("horz align", s.horzAlign);
    store.setValue("font name", QString::fromStdString(s.font.faceName));
    store.setValue("font height", s.font.height);
    store.setValue("font bold", s.font.weight);
    store.setValue("font italic", s.font.italic ? 1 : 0);
    store.setValue("font underline", s.font.underline ? 1 : 0);
    store.setValue("font strikeout", s.font.strikeOut ? 1 : 0);
    store.setValue("text color", s.textColor);
    store.setValue("text", QString::fromStdString(s.text));
    store.setValue("hasBackground", s.hasBackground ? 1 : 0);
    store.setValue("opacity", s.boxOpacity);
    store.setValue("back color", s.boxColor);
    store.setValue("has shadow", s.hasShadow ? 1 : 0);
    store.setValue("shadow offset x", s.shadowOffsetX);
    store.setValue("shadow offset y", s.shadowOffsetY);
    store.setValue("shadow color", s.shadowColor);
    store.setValue("text pos x", s.textPosX);
    store.setValue("text pos y", s.textPosY);
    store.setValue("has image", s.hasImage ? 1 : 0);
    store.setValue("image horz align", s.imageHorzAlign);
    store.setValue("image vert align", s.imageVertAlign);
    store.setValue("image mark", QString::fromStdString(s.imageMark));
    store.setValue("image opacity", s.imageOpacity);
    store.setValue("image pos x", s.imagePosX);
    store.setValue("image pos y", s.imagePosY);
    store.endGroup();
}
