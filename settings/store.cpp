#include "settings/store.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <QDir>

#include <climits>
#include <string>

QString DefaultOutputFolder() { return QDir::homePath() + "/ConvImages"; }

int ReadStoredInt(QSettings& store, const char* key, int fallback) {
    bool ok = false;
    int v = store.value(key, fallback).toInt(&ok);
    return ok ? v : fallback;
}

namespace {

/// One stored value of a record: its group and key, and where it lives in the record. Flags
/// are stored as 0 or 1.
template <typename Record>
struct StoredField {
    const char* group;
    const char* key;
    int& (*asInt)(Record&) = nullptr;
    bool& (*asFlag)(Record&) = nullptr;
    std::string& (*asText)(Record&) = nullptr;
    QString& (*asQText)(Record&) = nullptr;
    /// Applied to a loaded number.
    int (*loaded)(int) = nullptr;
};

template <typename Record, size_t N>
void LoadFields(QSettings& store, const StoredField<Record> (&table)[N], Record& r) {
    for (const StoredField<Record>& f : table) {
        store.beginGroup(f.group);
        if (f.asInt) {
            int v = ReadStoredInt(store, f.key, f.asInt(r));
            f.asInt(r) = f.loaded ? f.loaded(v) : v;
        } else if (f.asFlag) {
            f.asFlag(r) = ReadStoredInt(store, f.key, f.asFlag(r) ? 1 : 0) != 0;
        } else if (f.asText) {
            f.asText(r) = store.value(f.key, QString::fromStdString(f.asText(r))).toString().toStdString();
        } else if (f.asQText) {
            f.asQText(r) = store.value(f.key, f.asQText(r)).toString();
        }
        store.endGroup();
    }
}

template <typename Record, size_t N>
void SaveFields(QSettings& store, const StoredField<Record> (&table)[N], const Record& record) {
    // The accessors hand out references; saving only reads through them.
    Record& r = const_cast<Record&>(record);
    for (const StoredField<Record>& f : table) {
        store.beginGroup(f.group);
        if (f.asInt) store.setValue(f.key, f.asInt(r));
        else if (f.asFlag) store.setValue(f.key, f.asFlag(r) ? 1 : 0);
        else if (f.asText) store.setValue(f.key, QString::fromStdString(f.asText(r)));
        else if (f.asQText) store.setValue(f.key, f.asQText(r));
        store.endGroup();
    }
}

constexpr const char* kConversion = "Conversion Options";
constexpr const char* kImage = "Image Options";
constexpr const char* kWatermark = "watermark";

using FS = FormatSizeState;
const StoredField<FS> kFormatSizeFields[] = {
    {kConversion, "Format", [](FS& s) -> int& { return s.formatRow; }},
    {kConversion, "Is Thumb", [](FS& s) -> int& { return s.resize; }},
    {kConversion, "Width", [](FS& s) -> int& { return s.width; }},
    {kConversion, "Height", [](FS& s) -> int& { return s.height; }},
    {kConversion, "Back Color", [](FS& s) -> int& { return s.backColor; }},
    {kConversion, "Is back color", [](FS& s) -> int& { return s.isBackColor; }},
    {kConversion, "By Width", [](FS& s) -> int& { return s.byWidth; }},
    {kConversion, "By Height", [](FS& s) -> int& { return s.byHeight; }},
    {kImage, "algorithm", [](FS& s) -> int& { return s.algorithmIndex; }},
};

using OO = OutputOptionState;
const StoredField<OO> kOutputFields[] = {
    {kConversion, "Directory", nullptr, nullptr, nullptr, [](OO& s) -> QString& { return s.outputDir; }},
    {kConversion, "File Name Option", [](OO& s) -> int& { return s.nameOption; }, nullptr, nullptr, nullptr,
     [](int v) { return v == kNameAfterTitle || v == kNameAfterFullName ? v : int(kNameNumbered); }},
    {kConversion, "Prefix", nullptr, nullptr, nullptr, [](OO& s) -> QString& { return s.prefix; }},
    {kConversion, "Number", [](OO& s) -> int& { return s.digits; }},
};

using WM = WatermarkSettings;
constexpr auto kLowByte = [](int v) { return v & 0xFF; };
const StoredField<WM> kWatermarkFields[] = {
    {kWatermark, "hasText", nullptr, [](WM& s) -> bool& { return s.hasText; }},
    {kWatermark, "vert align", [](WM& s) -> int& { return s.vertAlign; }},
    {kWatermark, "horz align", [](WM& s) -> int& { return s.horzAlign; }},
    {kWatermark, "font name", nullptr, nullptr, [](WM& s) -> std::string& { return s.font.faceName; }},
    {kWatermark, "font height", [](WM& s) -> int& { return s.font.height; }},
    {kWatermark, "font bold", [](WM& s) -> int& { return s.font.weight; }},
    {kWatermark, "font italic", nullptr, [](WM& s) -> bool& { return s.font.italic; }},
    {kWatermark, "font underline", nullptr, [](WM& s) -> bool& { return s.font.underline; }},
    {kWatermark, "font strikeout", nullptr, [](WM& s) -> bool& { return s.font.strikeOut; }},
    {kWatermark, "text color", [](WM& s) -> int& { return s.textColor; }},
    {kWatermark, "text", nullptr, nullptr, [](WM& s) -> std::string& { return s.text; }},
    {kWatermark, "hasBackground", nullptr, [](WM& s) -> bool& { return s.hasBackground; }},
    {kWatermark, "opacity", [](WM& s) -> int& { return s.boxOpacity; }, nullptr, nullptr, nullptr, kLowByte},
    {kWatermark, "back color", [](WM& s) -> int& { return s.boxColor; }},
    {kWatermark, "has shadow", nullptr, [](WM& s) -> bool& { return s.hasShadow; }},
    {kWatermark, "shadow offset x", [](WM& s) -> int& { return s.shadowOffsetX; }},
    {kWatermark, "shadow offset y", [](WM& s) -> int& { return s.shadowOffsetY; }},
    {kWatermark, "shadow color", [](WM& s) -> int& { return s.shadowColor; }},
    {kWatermark, "text pos x", [](WM& s) -> int& { return s.textPosX; }},
    {kWatermark, "text pos y", [](WM& s) -> int& { return s.textPosY; }},
    {kWatermark, "has image", nullptr, [](WM& s) -> bool& { return s.hasImage; }},
    {kWatermark, "image horz align", [](WM& s) -> int& { return s.imageHorzAlign; }},
    {kWatermark, "image vert align", [](WM& s) -> int& { return s.imageVertAlign; }},
    {kWatermark, "image mark", nullptr, nullptr, [](WM& s) -> std::string& { return s.imageMark; }},
    {kWatermark, "image opacity", [](WM& s) -> int& { return s.imageOpacity; }, nullptr, nullptr, nullptr, kLowByte},
    {kWatermark, "image pos x", [](WM& s) -> int& { return s.imagePosX; }},
    {kWatermark, "image pos y", [](WM& s) -> int& { return s.imagePosY; }},
};

} // namespace

void FormatSizeState::Load(QSettings& store) { LoadFields(store, kFormatSizeFields, *this); }

void FormatSizeState::Save(QSettings& store) const { SaveFields(store, kFormatSizeFields, *this); }

ConversionSettings FormatSizeState::ToConversion(const CodecOptions& codec) const {
    ConversionSettings s;
    static_cast<CodecOptions&>(s) = codec;
    const imaging::OutputFormatEntry& format = imaging::OutputFormatAt(formatRow);
    s.formatId = format.formatId;
    s.extension = format.extension;
    const int algorithm =
        (algorithmIndex >= 0 && algorithmIndex < imaging::kPageResampleChoices) ? algorithmIndex
                                                                                 : imaging::kDefaultResampleChoice;
    s.interpolation = imaging::kResampleChoices[algorithm].method;
    s.backColor = isBackColor ? backColor : -1;
    s.byHeight = byHeight != 0;
    s.byWidth = byWidth != 0;
    s.keepAspect = false;
    s.resize = resize != 0;
    s.width = width;
    s.height = height;
    return s;
}

OutputOptionState::OutputOptionState() : outputDir(DefaultOutputFolder()) {}

void OutputOptionState::Load(QSettings& store) { LoadFields(store, kOutputFields, *this); }

void OutputOptionState::Save(QSettings& store) const { SaveFields(store, kOutputFields, *this); }

NamingSettings OutputOptionState::ToNaming() const {
    NamingSettings n;
    n.nameOption = overwriteOriginals ? kNameOverSource : nameOption;
    n.digits = digits;
    n.prefix = prefix.toStdString();
    n.outputDir = outputDir.toStdString();
    return n;
}

void LoadCodecOptions(QSettings& store, CodecOptions& options) {
    store.beginGroup(kImage);
    for (const imaging::Codec* row : imaging::FormatRows())
        for (const imaging::CodecSetting& setting : row->settings)
            options.*setting.field = ReadStoredInt(store, setting.storeKey, options.*setting.field);
    store.endGroup();
}

void SaveCodecOptions(QSettings& store, const CodecOptions& options, const imaging::Codec& row) {
    store.beginGroup(kImage);
    for (const imaging::CodecSetting& setting : row.settings) store.setValue(setting.storeKey, options.*setting.field);
    store.endGroup();
}

ConversionSettings LoadConversionSettings(QSettings& store) {
    FormatSizeState state;
    state.Load(store);
    CodecOptions codec;
    LoadCodecOptions(store, codec);
    return state.ToConversion(codec);
}

NamingSettings LoadNamingSettings(QSettings& store) {
    OutputOptionState state;
    state.Load(store);
    return state.ToNaming();
}

void LoadWatermarkSettings(QSettings& store, WatermarkSettings& s) { LoadFields(store, kWatermarkFields, s); }

void SaveWatermarkSettings(QSettings& store, const WatermarkSettings& s) { SaveFields(store, kWatermarkFields, s); }

namespace {

QString ReadIntegerField(const QString& text, int low, int high, int& value) {
    bool ok = false;
    long long v = text.trimmed().toLongLong(&ok);
    if (!ok || v < INT_MIN || v > INT_MAX) return "Please enter an integer.";
    value = int(v);
    if (v < low || v > high) return QString("Please enter an integer between %1 and %2.").arg(low).arg(high);
    return {};
}

} // namespace

QString ReadSizeField(const QString& text, int& value) { return ReadIntegerField(text, 1, 30000, value); }

QString ReadDigitsField(const QString& text, int& value) { return ReadIntegerField(text, 1, 20, value); }

QString SampleName(const QString& prefix, int digits) {
    QString number = QString::number(1);
    if (digits > number.size()) number = QString(digits - number.size(), '0') + number;
    return prefix + number + ".jpg";
}
