#include "settings/store.h"

#include "engine/steps/steplist.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <QDir>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

QString DefaultOutputFolder() { return QDir::homePath() + "/ConvImages"; }

int ReadStoredInt(QSettings& store, const char* key, int fallback) {
    bool ok = false;
    int v = store.value(key, fallback).toInt(&ok);
    return ok ? v : fallback;
}

namespace {

constexpr const char* kConversion = "Conversion Options";
constexpr const char* kImage = "Image Options";
constexpr int kMaxColor = 0xFFFFFF;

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

const OutputField kNamingFields[] = {
    {"File Name Option", [](const OutputSettings& o) { return o.nameOption; },
     [](OutputSettings& o, int v) {
         o.nameOption = v == kNameAfterTitle || v == kNameAfterFullName ? v : int(kNameNumbered);
     }},
    {"Number", [](const OutputSettings& o) { return o.digits; }, [](OutputSettings& o, int v) { o.digits = v; }, 1, 20},
    {"Metadata",
     [](const OutputSettings& o) {
         return o.metadata == MetadataMode::None ? 2 : o.metadata == MetadataMode::NoLocation ? 1 : 0;
     },
     [](OutputSettings& o, int v) {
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
    store.endGroup();
    LoadOutputFields(store, kNamingFields, output);
}

void SaveOutputChoices(QSettings& store, const OutputSettings& output) {
    store.beginGroup(kConversion);
    store.setValue("Directory", QString::fromStdString(output.outputDir));
    store.setValue("Prefix", QString::fromStdString(output.prefix));
    store.endGroup();
    SaveOutputFields(store, kNamingFields, output);
}

constexpr const char* kChainKey = "Recipe/Steps";
constexpr const char* kOffKey = "Recipe/Off";

void LoadRecipe(QSettings& store, Recipe& recipe) {
    if (recipe.kind == RecipeKind::Process) {
        const QStringList names = store.value(kChainKey).toStringList();
        // Without a chain of its own (an older preset, a first start) the recipe's stands.
        if (!names.isEmpty()) {
            const QStringList off = store.value(kOffKey).toStringList();
            recipe.steps.clear();
            for (const QString& name : names)
                if (const StepType* type = StepTypeNamed(name.toStdString())) recipe.Add(*type, !off.contains(name));
        }
    }
    for (RecipeStep& s : recipe.steps) {
        LoadStep(store, *s.step);
        LoadStepOn(store, s.step->Type(), s.on);
    }
    LoadFormatChoices(store, recipe.output);
    LoadOutputChoices(store, recipe.output);
}

void SaveChain(QSettings& store, const Recipe& recipe) {
    std::vector<const StepType*> saved;
    QStringList chain, off;
    for (const RecipeStep& s : recipe.steps) {
        chain << s.step->Type().name;
        if (!s.on && !s.step->Type().enabledKey) off << s.step->Type().name;
        if (std::find(saved.begin(), saved.end(), &s.step->Type()) != saved.end()) continue;
        saved.push_back(&s.step->Type());
        SaveStep(store, *s.step);
        SaveStepOn(store, s.step->Type(), s.on);
    }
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
