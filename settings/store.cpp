// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/store.h"

#include "engine/steps/steplist.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <QDir>

#include <algorithm>
#include <climits>
#include <cmath>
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

constexpr const char* kConversion = "Conversion Options";
constexpr const char* kImage = "Image Options";
constexpr int kMaxColor = 0xFFFFFF;
constexpr const char* kFileNameOptionKey = "File Name Option";
constexpr const char* kPatternNamingKey = "Pattern Naming";
constexpr const char* kNamePatternKey = "Name Pattern";
constexpr const char* kPatternStartKey = "Pattern Start";
constexpr const char* kMetadataPartsKey = "Metadata Parts";
constexpr const char* kCopyrightKey = "Copyright";
constexpr const char* kArtistKey = "Artist";

/// The stored value of one field, its current value kept when the store has none or a value
/// that is no value of the field.
void LoadField(QSettings& store, const StepField& f, Step& step) {
    store.beginGroup(f.storeGroup);
    const FieldValue current = f.get(step);
    switch (f.kind) {
    case FieldKind::Text:
    case FieldKind::Font:
        f.set(step, store.value(f.storeKey, QString::fromStdString(std::get<std::string>(current))).toString().toStdString());
        break;
    case FieldKind::Real: {
        bool ok = false;
        const double v = store.value(f.storeKey, std::get<double>(current)).toDouble(&ok);
        if (ok && std::isfinite(v) && v >= f.low && v <= f.high) f.set(step, v);
        break;
    }
    case FieldKind::Flag:
        f.set(step, (long long)(ReadStoredInt(store, f.storeKey, std::get<long long>(current) ? 1 : 0) != 0));
        break;
    default: {
        long long v = ReadStoredInt(store, f.storeKey, int(std::get<long long>(current)));
        if (f.fromStore) v = f.fromStore(v);
        if (f.kind == FieldKind::Colour) v = std::clamp<long long>(v, 0, kMaxColor);
        // A choice outside the list is kept: the page shows no selection and the step takes
        // its default.
        else if (f.low < f.high) v = std::clamp<long long>(v, (long long)f.low, (long long)f.high);
        f.set(step, v);
        break;
    }
    }
    store.endGroup();
}

void SaveField(QSettings& store, const StepField& f, const Step& step) {
    store.beginGroup(f.storeGroup);
    const FieldValue v = f.get(step);
    if (auto text = std::get_if<std::string>(&v)) store.setValue(f.storeKey, QString::fromStdString(*text));
    else if (auto d = std::get_if<double>(&v)) store.setValue(f.storeKey, *d);
    else store.setValue(f.storeKey, int(std::get<long long>(v)));
    store.endGroup();
}

/// The stored values of the output: a table like the steps', over the output's members.
struct OutputField {
    const char* key;
    int (*get)(const OutputSettings&);
    void (*set)(OutputSettings&, int);
    int low = INT_MIN, high = INT_MAX;
};

int Flag(int v) { return v != 0 ? 1 : 0; }

const OutputField kFormatFields[] = {
    // A stored row outside the list is kept (see LoadFormatChoices).
    {"Format", [](const OutputSettings& o) { return o.formatRow; }, [](OutputSettings& o, int v) { o.formatRow = v; }},
    {"sRGB Output", [](const OutputSettings& o) { return int(o.toSrgb); },
     [](OutputSettings& o, int v) { o.toSrgb = Flag(v); }},
    {"Max Size KB", [](const OutputSettings& o) { return o.codec.maxKilobytes; },
     [](OutputSettings& o, int v) { o.codec.maxKilobytes = v; }, 0, 1'000'000},
};

/// What "Metadata" keeps of a choice: 0 all, 1 all but the location, 2 none, the three choices
/// earlier versions know.
int FirstMetadataChoice(MetadataMode mode) {
    return Drops(mode, MetadataMode::None) ? 2 : Drops(mode, MetadataMode::NoLocation) ? 1 : 0;
}

const OutputField kNamingFields[] = {
    {"Number", [](const OutputSettings& o) { return o.digits; }, [](OutputSettings& o, int v) { o.digits = v; }, 1, 20},
    // The first choice of the three there were, as earlier versions read it; the parts
    // themselves are "Metadata Parts" (LoadOutputChoices).
    {"Metadata", [](const OutputSettings& o) { return FirstMetadataChoice(o.metadata); },
     [](OutputSettings& o, int v) {
         // The value it already says keeps the parts beside it (nothing stored reads as it).
         if (v != FirstMetadataChoice(o.metadata))
             o.metadata = v == 2 ? MetadataMode::None : v == 1 ? MetadataMode::NoLocation : MetadataMode::All;
     },
     0, 2},
    {"Keep Dates", [](const OutputSettings& o) { return int(o.keepDates); },
     [](OutputSettings& o, int v) { o.keepDates = Flag(v); }},
    {"Trash Originals", [](const OutputSettings& o) { return int(o.trashOriginals); },
     [](OutputSettings& o, int v) { o.trashOriginals = Flag(v); }},
    {"Skip Existing", [](const OutputSettings& o) { return int(o.skipExisting); },
     [](OutputSettings& o, int v) { o.skipExisting = Flag(v); }},
    {"Workers", [](const OutputSettings& o) { return o.workers; }, [](OutputSettings& o, int v) { o.workers = v; }, 0, 64},
};

template <size_t N> void LoadOutputFields(QSettings& store, const OutputField (&table)[N], OutputSettings& o) {
    store.beginGroup(kConversion);
    for (const OutputField& f : table) f.set(o, std::clamp(ReadStoredInt(store, f.key, f.get(o)), f.low, f.high));
    store.endGroup();
}

template <size_t N> void SaveOutputFields(QSettings& store, const OutputField (&table)[N], const OutputSettings& o) {
    store.beginGroup(kConversion);
    for (const OutputField& f : table) store.setValue(f.key, f.get(o));
    store.endGroup();
}

} // namespace

void LoadStep(QSettings& store, Step& step) {
    for (const StepField& f : step.Type().fields)
        if (f.storeKey) LoadField(store, f, step);
}

void SaveStep(QSettings& store, const Step& step) {
    for (const StepField& f : step.Type().fields)
        if (f.storeKey) SaveField(store, f, step);
}

void LoadStepOn(QSettings& store, const StepType& type, bool& on) {
    if (!type.enabledKey) return;
    store.beginGroup(type.enabledGroup);
    on = ReadStoredInt(store, type.enabledKey, on ? 1 : 0) != 0;
    store.endGroup();
}

void SaveStepOn(QSettings& store, const StepType& type, bool on) {
    if (!type.enabledKey) return;
    store.beginGroup(type.enabledGroup);
    store.setValue(type.enabledKey, on ? 1 : 0);
    store.endGroup();
}

void LoadFormatChoices(QSettings& store, OutputSettings& output) {
    LoadOutputFields(store, kFormatFields, output);
    LoadCodecOptions(store, output.codec);
}

void SaveFormatChoices(QSettings& store, const OutputSettings& output) { SaveOutputFields(store, kFormatFields, output); }

void LoadOutputChoices(QSettings& store, OutputSettings& output) {
    store.beginGroup(kConversion);
    output.outputDir = store.value("Directory", output.outputDir.empty() ? DefaultOutputFolder()
                                                                         : QString::fromStdString(output.outputDir))
                           .toString()
                           .toStdString();
    // A prefix is part of a file name: one that names a folder would write elsewhere.
    const QString prefix = store.value("Prefix", QString::fromStdString(output.prefix)).toString();
    if (!prefix.contains('/')) output.prefix = prefix.toStdString();
    // "File Name Option" keeps the meaning it always had (0 title, 1 full name, any other
    // number numbered); a pattern is a key of its own beside it, so that a store written
    // with a pattern still reads as one of the three schemes where patterns are not known.
    // Nothing stored of either keeps the scheme the output has.
    const bool wasPattern = output.nameOption == kNamePattern;
    const bool patternByDefault = wasPattern && !store.contains(kFileNameOptionKey);
    const int option = ReadStoredInt(store, kFileNameOptionKey, wasPattern ? int(kNameAfterTitle) : output.nameOption);
    output.nameOption = option == kNameAfterTitle || option == kNameAfterFullName ? option : int(kNameNumbered);
    output.pattern = store.value(kNamePatternKey, QString::fromStdString(output.pattern)).toString().toStdString();
    output.patternStart = std::clamp(ReadStoredInt(store, kPatternStartKey, output.patternStart), 0, kMaxPatternStart);
    if (ReadStoredInt(store, kPatternNamingKey, patternByDefault ? 1 : 0) != 0) output.nameOption = kNamePattern;
    output.copyright = store.value(kCopyrightKey, QString::fromStdString(output.copyright)).toString().toStdString();
    output.artist = store.value(kArtistKey, QString::fromStdString(output.artist)).toString().toStdString();
    store.endGroup();
    LoadOutputFields(store, kNamingFields, output);
    // The parts left out, where a version that has them stored them, unless a version without
    // them changed "Metadata" since (it no longer says what the parts say): then that holds.
    store.beginGroup(kConversion);
    const int parts = ReadStoredInt(store, kMetadataPartsKey, -1);
    if (parts >= 0 && (unsigned(parts) & ~kMetadataModeBits) == 0 &&
        FirstMetadataChoice(MetadataMode(parts)) == FirstMetadataChoice(output.metadata))
        output.metadata = MetadataMode(parts);
    store.endGroup();
}

void SaveOutputChoices(QSettings& store, const OutputSettings& output) {
    store.beginGroup(kConversion);
    store.setValue("Directory", QString::fromStdString(output.outputDir));
    store.setValue("Prefix", QString::fromStdString(output.prefix));
    // Under a pattern the scheme stored before stays as it was (see LoadOutputChoices).
    if (output.nameOption != kNamePattern) store.setValue(kFileNameOptionKey, output.nameOption);
    store.setValue(kPatternNamingKey, output.nameOption == kNamePattern ? 1 : 0);
    store.setValue(kNamePatternKey, QString::fromStdString(output.pattern));
    store.setValue(kPatternStartKey, output.patternStart);
    store.setValue(kMetadataPartsKey, int(unsigned(output.metadata)));
    store.setValue(kCopyrightKey, QString::fromStdString(output.copyright));
    store.setValue(kArtistKey, QString::fromStdString(output.artist));
    store.endGroup();
    SaveOutputFields(store, kNamingFields, output);
}

constexpr const char* kChainKey = "Recipe/Steps";
constexpr const char* kOffKey = "Recipe/Off";

namespace {

/// A step of the chain as the store names it: its kind's name for the first of its kind
/// ("crop"), with its number among them for a later one ("crop 2"). A later one keeps its
/// values in a group of that name, so that each step of a chain keeps its own.
QString InstanceName(const Recipe& recipe, size_t at, int* number = nullptr) {
    int same = 0;
    for (size_t i = 0; i <= at; ++i)
        if (&recipe.steps[i].step->Type() == &recipe.steps[at].step->Type()) ++same;
    if (number) *number = same;
    const QString kind = QString::fromUtf8(recipe.steps[at].step->Type().name);
    return same > 1 ? QString("%1 %2").arg(kind).arg(same) : kind;
}

/// Whether the group is a later step's of a kind ("crop 2").
bool IsInstanceGroup(const QString& group) {
    const int space = group.lastIndexOf(' ');
    bool number = false;
    if (space > 0) group.mid(space + 1).toInt(&number);
    return number && StepTypeNamed(group.left(space).toStdString());
}

} // namespace

void LoadChain(QSettings& store, Recipe& recipe) {
    QStringList off;
    if (recipe.kind == RecipeKind::Process) {
        const QStringList names = store.value(kChainKey).toStringList();
        // Without a chain of its own (an older preset, a first start) the recipe's stands.
        if (!names.isEmpty()) {
            off = store.value(kOffKey).toStringList();
            recipe.steps.clear();
            for (const QString& name : names)
                if (const StepType* type = StepTypeNamed(name.toStdString())) recipe.Add(*type);
        }
    }
    const QStringList groups = store.childGroups();
    for (size_t i = 0; i < recipe.steps.size(); ++i) {
        RecipeStep& s = recipe.steps[i];
        int number = 0;
        const QString name = InstanceName(recipe, i, &number);
        // A later step of a kind without a group of its own (a chain kept before there were
        // any) takes the first one's values.
        const bool own = number > 1 && groups.contains(name);
        if (own) store.beginGroup(name);
        LoadStep(store, *s.step);
        LoadStepOn(store, s.step->Type(), s.on);
        if (own) store.endGroup();
        // Switched off by its own name, or (as chains were kept before) by its kind's name
        // once for each of its kind switched off.
        const QString kind = QString::fromUtf8(s.step->Type().name);
        if (!off.isEmpty() && (off.contains(name) || off.count(kind) >= number)) s.on = false;
    }
}

void LoadRecipe(QSettings& store, Recipe& recipe) {
    LoadChain(store, recipe);
    LoadFormatChoices(store, recipe.output);
    LoadOutputChoices(store, recipe.output);
}

void LoadStoredRecipe(QSettings& store, Recipe& recipe) {
    if (recipe.kind != RecipeKind::Process) return LoadRecipe(store, recipe);
    // The recipe wizard's chain is its own; the output's choices are every wizard's.
    store.beginGroup(kRecipeGroup);
    LoadChain(store, recipe);
    store.endGroup();
    LoadFormatChoices(store, recipe.output);
    LoadOutputChoices(store, recipe.output);
}

void SaveStoredChain(QSettings& store, const Recipe& recipe) {
    store.beginGroup(kRecipeGroup);
    SaveChain(store, recipe);
    store.endGroup();
}

void SaveChain(QSettings& store, const Recipe& recipe) {
    QStringList chain, off, kept;
    for (size_t i = 0; i < recipe.steps.size(); ++i) {
        const RecipeStep& s = recipe.steps[i];
        int number = 0;
        const QString name = InstanceName(recipe, i, &number);
        chain << s.step->Type().name;
        if (!s.on && !s.step->Type().enabledKey) off << name;
        if (number > 1) {
            store.beginGroup(name);
            kept << name;
        }
        SaveStep(store, *s.step);
        SaveStepOn(store, s.step->Type(), s.on);
        if (number > 1) store.endGroup();
    }
    // The groups of later steps the chain no longer has.
    for (const QString& group : store.childGroups())
        if (IsInstanceGroup(group) && !kept.contains(group)) store.remove(group);
    store.setValue(kChainKey, chain);
    if (off.isEmpty()) store.remove(kOffKey);
    else store.setValue(kOffKey, off);
}

void SaveRecipe(QSettings& store, const Recipe& recipe) {
    SaveChain(store, recipe);
    SaveFormatChoices(store, recipe.output);
    for (const imaging::Codec* row : imaging::FormatRows()) SaveCodecOptions(store, recipe.output.codec, *row);
    SaveOutputChoices(store, recipe.output);
}

void LoadCodecOptions(QSettings& store, imaging::CodecOptions& options) {
    store.beginGroup(kImage);
    for (const imaging::Codec* row : imaging::FormatRows())
        for (const imaging::CodecSetting& setting : row->settings)
            options.*setting.field = ReadStoredInt(store, setting.storeKey, options.*setting.field);
    store.endGroup();
}

void SaveCodecOptions(QSettings& store, const imaging::CodecOptions& options, const imaging::Codec& row) {
    store.beginGroup(kImage);
    for (const imaging::CodecSetting& setting : row.settings) store.setValue(setting.storeKey, options.*setting.field);
    store.endGroup();
}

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
