/*
 * Builds the word lists from the option table and the stored presets at each call; the command
 * words and the two help flags are the part written out by hand.
 */
#include "cli/completion.h"

#include "cli/options.h"

#include "settings/presets.h"

std::optional<std::vector<std::string>> CompletionWords(const std::string& what) {
    if (what == "commands") return std::vector<std::string>{"info", "convert", "resize", "watermark", "rotate"};
    const auto valueMark = [](const CliOption& o) { return o.takesValue ? "=" : ""; };
    if (what == "options") {
        std::vector<std::string> words;
        for (const CliOption& o : BatchOptions()) words.push_back(o.name + valueMark(o));
        for (const auto& [shortName, longName] : ShortOptionNames())
            for (const CliOption& o : BatchOptions())
                if (o.name == longName) words.push_back(shortName + valueMark(o));
        words.push_back("-h");
        words.push_back("--help");
        return words;
    }
    if (what == "--preset") {
        std::vector<std::string> words;
        for (const QString& preset : ListPresets()) words.push_back(preset.toStdString());
        return words;
    }
    // A short name is first turned into its long one, so -f is answered from the row of --format.
    // A known option without a fixed set gives an empty list, not nullopt.
    std::string name = what;
    for (const auto& [shortName, longName] : ShortOptionNames())
        if (name == shortName) name = longName;
    for (const CliOption& o : BatchOptions())
        if (o.name == name) return o.words;
    return std::nullopt;
}
