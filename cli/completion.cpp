// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/completion.h"

#include "cli/options.h"

#include "engine/steps/steplist.h"
#include "settings/presets.h"

#include <algorithm>
#include <iterator>

// Answers one shell-completion question per call: `what` is either a kind of list ("commands",
// "options") or the name of an option whose values are wanted. `command` holds the command words,
// and its first entry decides whether the watch rules apply. The cases are tried from top to
// bottom and the first match returns, so their order matters. An empty list means the option is
// known but has no words to suggest, while nullopt means the name was not recognised.
std::optional<std::vector<std::string>> CompletionWords(const std::string& what,
                                                        const std::vector<std::string>& command) {
    if (what == "commands") {
        std::vector<std::string> words{"info"};
        for (const auto& [word, kind] : BatchCommands()) words.push_back(word);
        words.push_back("watch");
        return words;
    }
    const auto valueMark = [](const CliOption& o) { return o.takesValue ? "=" : ""; };
    if (what == "options") {
        // With command {"watch", "x"} the batch is "x"; with {"watch"} alone it is empty, and so
        // is the step lookup's argument.
        const bool watch = !command.empty() && command[0] == "watch";
        // The command whose steps' options are offered: after "watch", the one it runs.
        const std::string batch = watch ? (command.size() > 1 ? command[1] : "") : command.empty() ? "" : command[0];
        // What a watch refuses is not offered to it.
        const auto offered = [watch](const std::string& name) {
            // These are long names. The short-name loop also tests the long name, so a refused
            // option loses its short spelling too.
            static const char* const kNotForWatch[] = {"--dry-run", "--shard", "--save-preset", "--overwrite-sources"};
            return !watch || std::none_of(std::begin(kNotForWatch), std::end(kNotForWatch),
                                          [&name](const char* no) { return name == no; });
        };
        std::vector<std::string> words;
        for (const CliOption& o : BatchOptions())
            if (offered(o.name)) words.push_back(o.name + valueMark(o));
        for (const auto& [shortName, longName] : ShortOptionNames())
            for (const CliOption& o : BatchOptions())
                if (o.name == longName && offered(o.name)) words.push_back(shortName + valueMark(o));
        for (const StepType* type : StepsOfCommand(batch)) {
            // A field with an empty name is skipped, as it would otherwise be offered as a bare
            // "--".
            for (const StepField& f : type->fields)
                if (f.name[0] != '\0') words.push_back("--" + std::string(f.name) + (f.kind == FieldKind::Flag ? "" : "="));
            if (type->offOption) words.push_back("--" + std::string(type->offOption));
        }
        // The watch command's own (--trash-originals is a batch option already); with no
        // command, every option there is.
        if (watch || command.empty())
            for (const char* own : {"--done=", "--keep", "--settle=", "--conf="}) words.push_back(own);
        words.push_back("-h");
        words.push_back("--help");
        return words;
    }
    if (what == "--preset") {
        std::vector<std::string> words;
        for (const QString& preset : ListPresets()) words.push_back(preset.toStdString());
        return words;
    }
    std::string name = what;
    // Short names become long ones first, because every lookup below compares long names.
    for (const auto& [shortName, longName] : ShortOptionNames())
        if (name == shortName) name = longName;
    // Nobody is there to answer a watch's question, and it has no batch to stop.
    if (name == "--if-exists" && !command.empty() && command[0] == "watch")
        return std::vector<std::string>{"skip", "overwrite"};
    // This comes after the watch case, which would otherwise get the option's general word list.
    for (const CliOption& o : BatchOptions())
        if (o.name == name) return o.words;
    // Step fields are looked up without the leading dashes, hence substr(2).
    if (name.rfind("--", 0) == 0)
        if (const StepType* type = StepTypeOfOption(name.substr(2)))
            if (const StepField* f = FindField(*type, name.substr(2))) {
                std::vector<std::string> words;
                for (const FieldChoice& c : f->choices) words.push_back(c.word);
                return words;
            }
    // Reached when a step type claims the name but has no field for it.
    if (name.rfind("--", 0) == 0 && StepTypeOfOption(name.substr(2))) return std::vector<std::string>{};
    // The "options" case adds these by hand, so they are matched by hand here.
    if (name == "--done" || name == "--settle" || name == "--conf") return std::vector<std::string>{};
    return std::nullopt;
}
