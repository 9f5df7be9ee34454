/*
 * Moves the pages' state, the watermark and the codec options between QSettings and memory, and
 * turns that state into the engine's job settings. Tables of StoredField rows describe where each
 * value lives; LoadFields and SaveFields walk the same table, so a value is read from the key it
 * was written to. Codec options take their keys from the format rows instead. Loading uses the
 * value already in the record as the default, so what the caller passes in decides the result for
 * missing keys. The functions at the end parse typed numbers and build the sample file name.
 */
#include "settings/store.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <QDir>

#include <algorithm>
#include <climits>
#include <string>

// Only builds the path; the folder is not created here.
QString DefaultOutputFolder() { return QDir::homePath() + "/ConvImages"; }

// The fallback covers a missing key as well as a value that does not parse: a stored "abc" clears
// `ok` and gives the fallback, not the 0 that toInt returns.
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
    // A row sets exactly one of the four accessors, and that choice decides how the value is
    // converted. Each accessor returns a reference, so the same one serves loading and saving.
    // Rows are filled by position, so a new member placed between these would shift the existing
    // rows.
    const char* group;
    const char* key;
    int& (*asInt)(Record&) = nullptr;
    bool& (*asFlag)(Record&) = nullptr;
    std::string& (*asText)(Record&) = nullptr;
    QString& (*asQText)(Record&) = nullptr;
    /// Applied to a loaded number.
    int (*loaded)(int) = nullptr;
    /// The range a loaded number is kept to: the range of the control that edits it (a
    /// damaged or hostile settings file must not reach the batch with other values).
    int low = INT_MIN;
    // With both limits left at their defaults the clamp changes nothing.
    int high = INT_MAX;
};

// Taking the table as an array reference lets the compiler deduce its length, so adding a row
// needs no other change.
template <typename Record, size_t N>
void LoadFields(QSettings& store, const StoredField<Record> (&table)[N], Record& r) {
    for (const StoredField<Record>& f : table) {
        store.beginGroup(f.group);
        if (f.asInt) {
            // The order is read, convert, clamp. The limits apply to the converted number, and
            // also to the record's own value when that served as the fallback.
            int v = ReadStoredInt(store, f.key, f.asInt(r));
            if (f.loaded) v = f.loaded(v);
            // A stored width of 50000 becomes 30000, and 0 becomes 1.
            f.asInt(r) = std::clamp(v, f.low, f.high);
        } else if (f.asFlag) {
            f.asFlag(r) = ReadStoredInt(store, f.key, f.asFlag(r) ? 1 : 0) != 0;
        } else if (f.asText) {
            // Both conversions use UTF-8, so text held in std::string keeps its non-ASCII
            // characters through the store.
            f.asText(r) = store.value(f.key, QString::fromStdString(f.asText(r))).toString().toStdString();
        } else if (f.asQText) {
            f.asQText(r) = store.value(f.key, f.asQText(r)).toString();
        }
        // Must pair with beginGroup for every row; otherwise the next group would nest inside this
        // one and its keys would not be found.
        store.endGroup();
    }
}

template <typename Record, size_t N>
void SaveFields(QSettings& store, const StoredField<Record> (&table)[N], const Record& record) {
    // The accessors hand out references; saving only reads through them.
    Record& r = const_cast<Record&>(record);
    for (const StoredField<Record>& f : table) {
        store.beginGroup(f.group);
        // Numbers are written as they stand. Conversion and limits apply only on loading, so an
        // out-of-range value in the record is stored and corrected when it is next read.
        if (f.asInt) store.setValue(f.key, f.asInt(r));
        else if (f.asFlag) store.setValue(f.key, f.asFlag(r) ? 1 : 0);
        else if (f.asText) store.setValue(f.key, QString::fromStdString(f.asText(r)));
        else if (f.asQText) store.setValue(f.key, f.asQText(r));
        store.endGroup();
    }
}

// The group names are part of the file format: changing one makes existing settings and presets
// fall back to defaults. "Image Options" holds the interpolation index together with the codec
// options.
constexpr const char* kConversion = "Conversion Options";
constexpr const char* kImage = "Image Options";
constexpr const char* kWatermark = "watermark";

using FS = FormatSizeState;
// Brings a stored number to 0 or 1 for flags that the state keeps as int: 5 and -1 both become 1.
constexpr auto kFlag = [](int v) { return v != 0 ? 1 : 0; };
constexpr int kMaxColor = 0xFFFFFF;
// A stored format row or algorithm outside the lists is kept: the page shows no selection
// and the job falls back to the first row and to "Bilinear 2".
const StoredField<FS> kFormatSizeFields[] = {
    {kConversion, "Format", [](FS& s) -> int& { return s.formatRow; }},
    {kConversion, "Is Thumb", [](FS& s) -> int& { return s.resize; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "Width", [](FS& s) -> int& { return s.width; }, nullptr, nullptr, nullptr, nullptr, 1, 30000},
    {kConversion, "Height", [](FS& s) -> int& { return s.height; }, nullptr, nullptr, nullptr, nullptr, 1, 30000},
    {kConversion, "Back Color", [](FS& s) -> int& { return s.backColor; }, nullptr, nullptr, nullptr, nullptr, 0,
     kMaxColor},
    {kConversion, "Is back color", [](FS& s) -> int& { return s.isBackColor; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "By Width", [](FS& s) -> int& { return s.byWidth; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "By Height", [](FS& s) -> int& { return s.byHeight; }, nullptr, nullptr, nullptr, kFlag},
    {kImage, "algorithm", [](FS& s) -> int& { return s.algorithmIndex; }},
    {kConversion, "Auto Orient", [](FS& s) -> int& { return s.autoOrient; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "sRGB Output", [](FS& s) -> int& { return s.toSrgb; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "By Long Edge", [](FS& s) -> int& { return s.byLongEdge; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "Shrink Only", [](FS& s) -> int& { return s.shrinkOnly; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "Max Size KB", [](FS& s) -> int& { return s.maxKilobytes; }, nullptr, nullptr, nullptr, nullptr, 0,
     1'000'000},
};

using OO = OutputOptionState;
// overwriteOriginals has no row, so it is neither stored nor changed by a load. The file name
// option turns every number but the two named ones into kNameNumbered, which also keeps a stored
// kNameOverSource from coming through.
const StoredField<OO> kOutputFields[] = {
    {kConversion, "Directory", nullptr, nullptr, nullptr, [](OO& s) -> QString& { return s.outputDir; }},
    {kConversion, "File Name Option", [](OO& s) -> int& { return s.nameOption; }, nullptr, nullptr, nullptr,
     [](int v) { return v == kNameAfterTitle || v == kNameAfterFullName ? v : int(kNameNumbered); }},
    {kConversion, "Prefix", nullptr, nullptr, nullptr, [](OO& s) -> QString& { return s.prefix; }},
    {kConversion, "Number", [](OO& s) -> int& { return s.digits; }, nullptr, nullptr, nullptr, nullptr, 1, 20},
    {kConversion, "Metadata", [](OO& s) -> int& { return s.metadata; }, nullptr, nullptr, nullptr, nullptr, 0, 2},
    {kConversion, "Keep Dates", [](OO& s) -> int& { return s.keepDates; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "Trash Originals", [](OO& s) -> int& { return s.trashOriginals; }, nullptr, nullptr, nullptr, kFlag},
    {kConversion, "Workers", [](OO& s) -> int& { return s.workers; }, nullptr, nullptr, nullptr, nullptr, 0, 64},
};

using WM = WatermarkSettings;
// Runs before the clamp to 0..100, so a large number wraps first: 300 becomes 44, while 200 stays
// 200 and is then cut to 100.
constexpr auto kLowByte = [](int v) { return v & 0xFF; };
constexpr int kMaxOffset = 31073; // the position fields' range
/// A number of the watermark and the range of its control.
StoredField<WM> Number(const char* key, int& (*field)(WM&), int low, int high, int (*loaded)(int) = nullptr) {
    // Fills in the group and the three accessors that a number does not use, leaving the rows
    // below with only what differs.
    return {kWatermark, key, field, nullptr, nullptr, nullptr, loaded, low, high};
}
// Number is not constexpr, so this table may be filled during start-up. Static initialisers in
// other source files should not load or save a watermark.
const StoredField<WM> kWatermarkFields[] = {
    {kWatermark, "hasText", nullptr, [](WM& s) -> bool& { return s.hasText; }},
    Number("vert align", [](WM& s) -> int& { return s.vertAlign; }, 0, 1),
    Number("horz align", [](WM& s) -> int& { return s.horzAlign; }, 0, 1),
    {kWatermark, "font name", nullptr, nullptr, [](WM& s) -> std::string& { return s.font.faceName; }},
    Number("font height", [](WM& s) -> int& { return s.font.height; }, -2000, 2000),
    Number("font bold", [](WM& s) -> int& { return s.font.weight; }, 0, 1000),
    {kWatermark, "font italic", nullptr, [](WM& s) -> bool& { return s.font.italic; }},
    {kWatermark, "font underline", nullptr, [](WM& s) -> bool& { return s.font.underline; }},
    {kWatermark, "font strikeout", nullptr, [](WM& s) -> bool& { return s.font.strikeOut; }},
    Number("text color", [](WM& s) -> int& { return s.textColor; }, 0, kMaxColor),
    {kWatermark, "text", nullptr, nullptr, [](WM& s) -> std::string& { return s.text; }},
    {kWatermark, "hasBackground", nullptr, [](WM& s) -> bool& { return s.hasBackground; }},
    Number("opacity", [](WM& s) -> int& { return s.boxOpacity; }, 0, 100, kLowByte),
    Number("back color", [](WM& s) -> int& { return s.boxColor; }, 0, kMaxColor),
    {kWatermark, "has shadow", nullptr, [](WM& s) -> bool& { return s.hasShadow; }},
    Number("shadow offset x", [](WM& s) -> int& { return s.shadowOffsetX; }, -200, 200),
    Number("shadow offset y", [](WM& s) -> int& { return s.shadowOffsetY; }, -200, 200),
    Number("shadow color", [](WM& s) -> int& { return s.shadowColor; }, 0, kMaxColor),
    Number("text pos x", [](WM& s) -> int& { return s.textPosX; }, -kMaxOffset, kMaxOffset),
    Number("text pos y", [](WM& s) -> int& { return s.textPosY; }, -kMaxOffset, kMaxOffset),
    {kWatermark, "has image", nullptr, [](WM& s) -> bool& { return s.hasImage; }},
    Number("image horz align", [](WM& s) -> int& { return s.imageHorzAlign; }, 0, 1),
    Number("image vert align", [](WM& s) -> int& { return s.imageVertAlign; }, 0, 1),
    {kWatermark, "image mark", nullptr, nullptr, [](WM& s) -> std::string& { return s.imageMark; }},
    Number("image opacity", [](WM& s) -> int& { return s.imageOpacity; }, 0, 100, kLowByte),
    Number("image pos x", [](WM& s) -> int& { return s.imagePosX; }, -kMaxOffset, kMaxOffset),
    Number("image pos y", [](WM& s) -> int& { return s.imagePosY; }, -kMaxOffset, kMaxOffset),
};

} // namespace

void FormatSizeState::Load(QSettings& store) { LoadFields(store, kFormatSizeFields, *this); }

void FormatSizeState::Save(QSettings& store) const { SaveFields(store, kFormatSizeFields, *this); }

ConversionSettings FormatSizeState::ToConversion(const CodecOptions& codec) const {
    ConversionSettings s;
    // Assigns only the CodecOptions base; the lines below fill the rest of the settings from the
    // state.
    static_cast<CodecOptions&>(s) = codec;
    const imaging::OutputFormatEntry& format = imaging::OutputFormatAt(formatRow);
    s.formatId = format.formatId;
    s.extension = format.extension;
    // The page offers the first kPageResampleChoices entries of a longer table. Checking both ends
    // keeps a stored index, which is loaded without limits, from reading outside it.
    const int algorithm =
        (algorithmIndex >= 0 && algorithmIndex < imaging::kPageResampleChoices) ? algorithmIndex
                                                                                 : imaging::kDefaultResampleChoice;
    s.interpolation = imaging::kResampleChoices[algorithm].method;
    // Joins flag and colour into one number, where -1 stands for no fill. The colour stays in the
    // state while the flag is off, so switching it on again brings the same colour back.
    s.backColor = isBackColor ? backColor : -1;
    s.byHeight = byHeight != 0;
    s.byWidth = byWidth != 0;
    s.keepAspect = false;
    s.resize = resize != 0;
    s.width = width;
    s.height = height;
    s.autoOrient = autoOrient != 0;
    s.toSrgb = toSrgb != 0;
    s.byLongEdge = byLongEdge != 0;
    s.shrinkOnly = shrinkOnly != 0;
    s.maxKilobytes = maxKilobytes;
    return s;
}

// The default depends on the user's home folder, so it is worked out for each new object; a store
// without "Directory" then leaves it in place.
OutputOptionState::OutputOptionState() : outputDir(DefaultOutputFolder()) {}

void OutputOptionState::Load(QSettings& store) {
    // Copied before LoadFields overwrites it. On a fresh state a stored "../x" is thus replaced by
    // "NewImage".
    const QString defaultPrefix = prefix;
    LoadFields(store, kOutputFields, *this);
    // A prefix is part of a file name: one that names a folder would write elsewhere.
    if (prefix.contains('/')) prefix = defaultPrefix;
}

void OutputOptionState::Save(QSettings& store) const { SaveFields(store, kOutputFields, *this); }

NamingSettings OutputOptionState::ToNaming() const {
    NamingSettings n;
    // The overwrite flag wins over the chosen naming, but nameOption itself is untouched and
    // applies again once the flag is cleared.
    n.nameOption = overwriteOriginals ? kNameOverSource : nameOption;
    n.digits = digits;
    n.prefix = prefix.toStdString();
    n.outputDir = outputDir.toStdString();
    // 2 drops all metadata, 1 drops the location, and any other number keeps everything.
    // PresetFromJob holds the reverse mapping, so the two must change together.
    n.metadata = metadata == 2 ? MetadataMode::None : metadata == 1 ? MetadataMode::NoLocation : MetadataMode::All;
    n.keepDates = keepDates != 0;
    n.trashOriginals = trashOriginals != 0;
    return n;
}

// Each row names its own store keys and the CodecOptions members they belong to, so a setting
// added to a row is loaded without a change here. A missing or unreadable value leaves the member
// as it was.
void LoadCodecOptions(QSettings& store, CodecOptions& options) {
    store.beginGroup(kImage);
    for (const imaging::Codec* row : imaging::FormatRows())
        for (const imaging::CodecSetting& setting : row->settings)
            options.*setting.field = ReadStoredInt(store, setting.storeKey, options.*setting.field);
    store.endGroup();
}

// Writes one row's settings only, so the stored options of other formats keep their values unless
// they share a key with this row.
void SaveCodecOptions(QSettings& store, const CodecOptions& options, const imaging::Codec& row) {
    store.beginGroup(kImage);
    for (const imaging::CodecSetting& setting : row.settings) store.setValue(setting.storeKey, options.*setting.field);
    store.endGroup();
}

// Starts from freshly built state and options, so an empty store gives the built-in defaults.
ConversionSettings LoadConversionSettings(QSettings& store) {
    FormatSizeState state;
    state.Load(store);
    CodecOptions codec;
    LoadCodecOptions(store, codec);
    return state.ToConversion(codec);
}

// A new state has overwriteOriginals at 0 and loading does not change it, so the result never has
// kNameOverSource. The worker count is loaded too but is not part of NamingSettings; code that
// needs it must load an OutputOptionState.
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
    // Parsing into a wider type lets the next line reject numbers that do not fit an int, such as
    // 3000000000, before the cast. Surrounding spaces are accepted; empty text and "12.5" are not,
    // and `value` then stays unchanged.
    long long v = text.trimmed().toLongLong(&ok);
    if (!ok || v < INT_MIN || v > INT_MAX) return "Please enter an integer.";
    // Stored before the range check on purpose of the contract in the headers: a size of "40000"
    // leaves 40000 in `value` and still returns the prompt for 1 to 30000.
    value = int(v);
    if (v < low || v > high) return QString("Please enter an integer between %1 and %2.").arg(low).arg(high);
    return {};
}

} // namespace

QString ReadSizeField(const QString& text, int& value) { return ReadIntegerField(text, 1, 30000, value); }

QString ReadDigitsField(const QString& text, int& value) { return ReadIntegerField(text, 1, 20, value); }

QString SampleName(const QString& prefix, int digits) {
    QString number = QString::number(1);
    // With 4 digits, three zeros go before "1", and the prefix "NewImage" gives
    // "NewImage0001.jpg". A count of 1 or less skips the padding, so QString is never asked for a
    // negative length.
    if (digits > number.size()) number = QString(digits - number.size(), '0') + number;
    return prefix + number + ".jpg";
}
