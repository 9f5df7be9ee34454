// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/savedsettings.h"

#include "cli/options.h"

#include "engine/steps/watermarkstep.h"
#include "settings/presets.h"
#include "settings/store.h"

namespace {

/// A watermark never edited on its page has no font height yet: the command line's own.
void GiveFontHeight(Recipe& recipe) {
    // The cast gives null for steps of another kind, which are passed over. A height other than 0
    // is kept, so a second call changes nothing.
    for (RecipeStep& s : recipe.steps)
        if (auto* mark = dynamic_cast<WatermarkStep*>(s.step.get()); mark && mark->font.height == 0)
            mark->font.height = WatermarkStep::kDefaultFontHeight;
}

} // namespace

void LoadSavedDefaults(BatchRequest& request) {
    auto store = settingsroot::Open();
    LoadStoredRecipe(*store, request.recipe);
    // Has to follow the load, which may bring in a watermark whose height is still 0.
    GiveFontHeight(request.recipe);
    request.useSaved = true;
}

std::optional<std::string> WantedPreset(const std::vector<std::string>& args) {
    std::optional<std::string> name;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") break;
        // Stepping over the name keeps it from being read as an option itself. The last one given
        // wins: "--preset a --preset=b" yields b. A trailing "--preset" with nothing after it
        // leaves the result as it was.
        if (args[i] == "--preset" && i + 1 < args.size()) name = args[++i];
        else if (args[i].rfind("--preset=", 0) == 0) name = args[i].substr(9);
    }
    return name;
}

std::string LoadPresetDefaults(const std::string& name, BatchRequest& request, std::string& warning) {
    const QString qname = QString::fromStdString(name);
    // Fills the recipe and the recursive flag in one call, the same pair SaveRequestAsPreset hands
    // to SavePreset.
    switch (LoadPreset(qname, request.recipe, &request.recursive)) {
    case PresetRead::Missing:
        return "there is no preset named '" + name + "' (see --list-presets)";
    case PresetRead::Damaged:
        // Not an error: the caller gets an empty result and has to look at the warning. useSaved
        // stays as it was.
        warning = "the preset '" + name + "' is damaged (" + PresetPath(qname).toStdString() +
                  "); the built-in defaults are used";
        return {};
    case PresetRead::Loaded:
        break;
    }
    GiveFontHeight(request.recipe);
    request.useSaved = true;
    return {};
}

std::string SaveRequestAsPreset(const std::string& name, const BatchRequest& request) {
    return SavePreset(QString::fromStdString(name), request.recipe, request.recursive).toStdString();
}

std::string PresetList() {
    std::string text;
    for (const QString& name : ListPresets()) text += name.toStdString() + "\n";
    return text;
}
