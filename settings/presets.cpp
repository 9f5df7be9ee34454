// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/presets.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "settings/settingsroot.h"
#include "engine/steps/steplist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// Keeps each named recipe as one INI file. A name passes PresetNameProblem before it becomes a
// path that is read, written, renamed or deleted, and LoadPreset and SavePreset leave the recipe's
// groups and keys to LoadRecipe and SaveRecipe, adding a version mark and the sub-folder choice.
// Nothing is cached: the folder is looked at anew on each call, so the files are the only shared
// state.
constexpr const char* kMarkKey = "Preset/Version";
// LoadPreset wants exactly this number, so raising it turns presets already saved into Damaged
// ones.
constexpr int kPresetVersion = 1;
constexpr const char* kSuffix = ".ini";


/// Letter case aside, and numbers by their value: "web 2" before "Web 10".
bool ReadsBefore(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Leading zeros aside, a longer run is a larger number.
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            while (x.size() > 1 && x[0] == '0') x = x.mid(1);
            while (y.size() > 1 && y[0] == '0') y = y.mid(1);
            // "007" against "12" compares "7" with "12": one digit against two, so "007" comes
            // first, with no conversion that a long run could overflow.
            if (x.size() != y.size()) return x.size() < y.size();
            if (int c = x.compare(y); c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    // At least one name is used up here, so the one with nothing left goes first: "web" before
    // "web 2".
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b; // same but for case: a fixed order all the same
}

} // namespace

QString PresetFolder() { return QFileInfo(settingsroot::FilePath()).absolutePath() + "/presets"; }

// Joins without checking, so validate the name first.
QString PresetPath(const QString& name) { return PresetFolder() + "/" + name + kSuffix; }

QString PresetNameProblem(const QString& name) {
    if (name.trimmed().isEmpty()) return "A preset needs a name.";
    // Counts UTF-16 units: a character outside the basic plane, such as an emoji, takes two.
    if (name.size() > 64) return "A preset's name has at most 64 characters.";
    if (name.startsWith('.')) return "A preset's name cannot start with a dot.";
    for (QChar c : name)
        if (c == '/' || c == '\\' || c.category() == QChar::Other_Control)
            return "A preset's name cannot hold / or \\ or control characters.";
    return {};
}

QStringList ListPresets() {
    QStringList names;
    const QFileInfoList files =
        QDir(PresetFolder()).entryInfoList({QString("*") + kSuffix}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files) {
        // Drops only the last suffix, so "a.b.ini" gives "a.b", which PresetPath turns back into
        // the same file.
        const QString name = file.completeBaseName();
        if (PresetNameProblem(name).isEmpty()) names << name;
    }
    std::sort(names.begin(), names.end(), ReadsBefore);
    return names;
}

PresetRead LoadPreset(const QString& name, Recipe& recipe, bool* includeSubfolders) {
    if (!PresetNameProblem(name).isEmpty()) return PresetRead::Missing;
    const QFileInfo file(PresetPath(name));
    if (!file.exists()) return PresetRead::Missing;
    // A pipe or device in a preset's place would block the read.
    if (!file.isFile() || !file.isReadable()) return PresetRead::Damaged;
    QSettings store(file.filePath(), QSettings::IniFormat);
    // A file without the mark reads as 0 and is refused. This must come before LoadRecipe, which
    // changes the recipe as it reads.
    if (store.status() != QSettings::NoError || ReadStoredInt(store, kMarkKey, 0) != kPresetVersion)
        return PresetRead::Damaged;
    // For a process recipe, a chain in the preset clears and rebuilds recipe.steps, so references
    // to the old steps do not outlive this call.
    LoadRecipe(store, recipe);
    // The caller's value is also the fallback, so it must be set before the call.
    if (includeSubfolders) *includeSubfolders = ReadStoredInt(store, kSubfoldersKey, *includeSubfolders ? 1 : 0) != 0;
    return PresetRead::Loaded;
}

QString SavePreset(const QString& name, const Recipe& recipe, bool includeSubfolders) {
    if (QString problem = PresetNameProblem(name); !problem.isEmpty()) return problem;
    if (!QDir().mkpath(PresetFolder())) return "Cannot create the folder " + PresetFolder() + ".";
    // A hidden name no preset can have, so a half-written file is never listed.
    const QString temporary = PresetFolder() + "/.saving-" + name + kSuffix;
    // QSettings would read a leftover file and keep its old keys beside the new ones.
    QFile::remove(temporary);
    {
        QSettings store(temporary, QSettings::IniFormat);
        store.setValue(kMarkKey, kPresetVersion);
        SaveRecipe(store, recipe);
        store.setValue(kSubfoldersKey, includeSubfolders ? 1 : 0);
        // setValue may only hold values in memory; sync writes them, so the status below covers
        // the write.
        store.sync();
        if (store.status() != QSettings::NoError) {
            QFile::remove(temporary);
            return "Cannot write " + PresetPath(name) + ".";
        }
    }
    // The block above has closed the store, so nothing writes to the temporary file any more.
    // QFile::rename would refuse an existing target, while POSIX rename replaces it in one step.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(PresetPath(name)).constData()) != 0) {
        QFile::remove(temporary);
        return "Cannot write " + PresetPath(name) + ".";
    }
    return {};
}

QString RenamePreset(const QString& from, const QString& to) {
    if (QString problem = PresetNameProblem(to); !problem.isEmpty()) return problem;
    if (!PresetNameProblem(from).isEmpty() || !QFileInfo(PresetPath(from)).isFile())
        return "There is no preset \"" + from + "\".";
    // Comes after the existence check, so renaming a missing preset to itself is still an error.
    if (from == to) return {};
    // Case-only renames on a case-blind file system see the same file under both names.
    if (QFileInfo::exists(PresetPath(to)) && QFileInfo(PresetPath(to)) != QFileInfo(PresetPath(from)))
        return "A preset named \"" + to + "\" exists already.";
    if (std::rename(QFile::encodeName(PresetPath(from)).constData(), QFile::encodeName(PresetPath(to)).constData()) != 0)
        return "Cannot rename the preset \"" + from + "\".";
    return {};
}

QString DeletePreset(const QString& name) {
    if (!PresetNameProblem(name).isEmpty() || !QFileInfo(PresetPath(name)).isFile())
        return "There is no preset \"" + name + "\".";
    if (!QFile::remove(PresetPath(name))) return "Cannot delete the preset \"" + name + "\".";
    return {};
}

void ResetToDefaults(Recipe& recipe) {
    const Recipe fresh = RecipeOfKind(recipe.kind);
    for (RecipeStep& s : recipe.steps) {
        const std::unique_ptr<Step> defaults = s.step->Type().make();
        // Fields without a store key, a getter or a setter keep their present values.
        for (const StepField& f : s.step->Type().fields)
            if (f.storeKey && f.get && f.set) f.set(*s.step, f.get(*defaults));
        // A step whose type the fresh recipe lacks keeps its switch.
        for (const RecipeStep& d : fresh.steps)
            if (&d.step->Type() == &s.step->Type()) s.on = d.on;
    }
    OutputSettings output;
    output.outputDir = DefaultOutputFolder().toStdString();
    // Must be copied before the assignment below replaces the whole output, codec options
    // included.
    output.overSources = recipe.output.overSources;
    recipe.output = output;
}
