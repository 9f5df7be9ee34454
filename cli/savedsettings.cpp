/*
 * Fills a batch request from the stored settings or from a named preset, and turns a request back
 * into a preset. Both loaders overwrite whole groups of settings, so they must run before the
 * options typed by the user are applied; WantedPreset therefore picks the name straight out of the
 * raw arguments.
 */
#include "cli/savedsettings.h"

#include "cli/options.h"

#include "settings/presets.h"
#include "settings/store.h"

void LoadSavedDefaults(BatchRequest& request) {
    auto store = settingsroot::Open();
    request.conversion = LoadConversionSettings(*store);
    request.naming = LoadNamingSettings(*store);
    OutputOptionState output;
    output.Load(*store);
    request.jobs = output.workers;
    LoadWatermarkSettings(*store, request.watermark);
    // A stored height of 0 is replaced by 22, the default the help gives for --font-size.
    if (request.watermark.font.height == 0) request.watermark.font.height = 22;
    request.useSaved = true;
}

std::optional<std::string> WantedPreset(const std::vector<std::string>& args) {
    std::optional<std::string> name;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") break;
        // The value is consumed together with its option, and a --preset with nothing after it is
        // passed over. When the option is repeated, the last name wins.
        if (args[i] == "--preset" && i + 1 < args.size()) name = args[++i];
        else if (args[i].rfind("--preset=", 0) == 0) name = args[i].substr(9);
    }
    return name;
}

std::string LoadPresetDefaults(const std::string& name, BatchRequest& request, std::string& warning) {
    JobPreset preset;
    const QString qname = QString::fromStdString(name);
    switch (LoadPreset(qname, preset)) {
    case PresetRead::Missing:
        return "there is no preset named '" + name + "' (see --list-presets)";
    case PresetRead::Damaged:
        // Not an error: the result stays empty and the request is left untouched, so the batch can
        // go on.
        warning = "the preset '" + name + "' is damaged (" + PresetPath(qname).toStdString() +
                  "); the built-in defaults are used";
        return {};
    case PresetRead::Loaded:
        break;
    }
    request.conversion = preset.Conversion();
    request.naming = preset.Naming();
    request.watermark = preset.watermark;
    if (request.watermark.font.height == 0) request.watermark.font.height = 22;
    request.rotation = preset.rotation;
    request.recursive = preset.includeSubfolders;
    request.jobs = preset.output.workers;
    request.useSaved = true;
    return {};
}

std::string SaveRequestAsPreset(const std::string& name, const BatchRequest& request) {
    JobPreset preset = PresetFromJob(request.conversion, request.naming);
    preset.watermark = request.watermark;
    preset.rotation = request.rotation;
    // A preset keeps no files, so the path is emptied in the copy; the request keeps its own.
    preset.rotation.path.clear();
    preset.includeSubfolders = request.recursive;
    preset.output.workers = request.jobs;
    return SavePreset(QString::fromStdString(name), preset).toStdString();
}

std::string PresetList() {
    std::string text;
    for (const QString& name : ListPresets()) text += name.toStdString() + "\n";
    return text;
}
