// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include "engine/namepattern.h"
#include "engine/steps/steplist.h"
#include "engine/steps/watermarkstep.h"
#include "settings/presets.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Turns the words of a batch command line into a checked BatchRequest. One table of options
// carries, for each entry, a function that writes into the request; words not in it are looked up
// as options of a recipe step. A caller first gets defaults for its command, may load stored
// values or a preset into them, and then parses, so that what is typed overrides what was loaded.
// Rules that span several options wait until the whole line has been read, which makes them
// independent of the order typed. Errors travel back as text, an empty string meaning success.
std::string DefaultOutputDir() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, since the path would otherwise start at the root as
    // "/ConvImages". HOME=/home/user gives "/home/user/ConvImages"; without HOME it is
    // "/tmp/ConvImages". The folder is only named here, not created.
    return std::string(home && *home ? home : "/tmp") + "/ConvImages";
}

// The caller's `extra` options are searched first, so one of them replaces a batch option of the
// same name. The pointer returned points into one of the two tables: `extra` must outlive its use
// and must not grow meanwhile.
const CliOption* FindOption(const std::string& name, const std::vector<CliOption>* extra) {
    if (extra)
        for (const CliOption& o : *extra)
            if (o.name == name) return &o;
    for (const CliOption& o : BatchOptions())
        if (o.name == name) return &o;
    return nullptr;
}

/// The commands whose recipes hold a step of `type`, for the message that names them.
std::string CommandsWith(const StepType& type) {
    std::string names;
    for (const auto& [word, kind] : BatchCommands()) {
        if (word == "resize") continue; // convert's other name
        const Recipe recipe = RecipeOfKind(kind);
        // A process recipe is built from the line and can take a step of any type, so it counts
        // even when its starting recipe lacks this one. A type that no fixed recipe holds
        // therefore yields just "process".
        if (kind != RecipeKind::Process && !recipe.Find(type)) continue;
        names += (names.empty() ? "" : ", ") + word;
    }
    return names;
}

/// The rules that look at several options at once; an error or "".
std::string FinishRequest(BatchRequest& r, const std::map<const Step*, std::set<std::string>>& given, bool savedGiven) {
    // Each step's own rule runs first, and the first error ends the check. It is told which option
    // names were typed for that very step, so that it can tell a typed value from a default; a
    // step with none gets the shared empty set.
    for (RecipeStep& s : r.recipe.steps) {
        const StepType& type = s.step->Type();
        if (!type.finish) continue;
        static const std::set<std::string> kNone;
        const auto it = given.find(s.step.get());
        if (std::string error = type.finish(*s.step, s.on, it == given.end() ? kNone : it->second, r.useSaved);
            !error.empty())
            return error;
    }
    if (!r.preset.empty() && savedGiven) return "--preset and --saved cannot be used together";
    if (r.paths.empty() && r.savePreset.empty()) return "no file or folder given";
    if (r.quiet && r.verbose) return "-q and -v cannot be used together";
    // Standard input can be consumed once and has no file behind it, so a second "-", writing over
    // the source and moving it to the Trash are all refused before any work starts.
    if (std::count(r.paths.begin(), r.paths.end(), "-") > 0) {
        if (std::count(r.paths.begin(), r.paths.end(), "-") > 1) return "standard input (-) can be read only once";
        if (r.recipe.output.overSources) return "--overwrite-sources cannot write over standard input (-)";
        if (r.recipe.output.trashOriginals) return "--trash-originals cannot move standard input (-) to the Trash";
    }
    // A picture from standard input with nowhere else to go goes on to standard output, as
    // filters do.
    if (!r.outputGiven && !r.recipe.output.overSources && r.paths == std::vector<std::string>{"-"}) r.toStdout = true;
    // The line above may just have set toStdout, so these limits also hold for a lone "-" with no
    // output given: with two formats it is refused like an explicit "-o -". Moving this block
    // above that line would let such a request through.
    if (r.toStdout) {
        // Standard output holds one picture and nothing else.
        if (r.recipe.output.overSources) return "-o - and --overwrite-sources cannot be used together";
        // The result is no file that stays: a source sent to the Trash would be all there is
        // if standard output then failed.
        if (r.recipe.output.trashOriginals) return "-o - and --trash-originals cannot be used together";
        if (r.recipe.output.Variants().size() > 1)
            return "-o - writes one picture to standard output: not several formats or --sizes";
        if (r.paths.size() > 1) return "-o - writes one picture to standard output: give one file (or - for standard input)";
        if (r.shardCount > 1) return "-o - writes one picture to standard output: not with --shard";
        if (r.reportPath == "-") return "-o - and --report - would both write to standard output";
    }
    if (r.dryRun && !r.reportPath.empty()) return "--dry-run writes nothing, no report either";
    if (r.recipe.output.overSources && r.recipe.output.Variants().size() > 1)
        return "--overwrite-sources writes one result over each source: not several formats or --sizes";
    if (r.recipe.output.overSources && r.recipe.output.eachPage)
        return "--overwrite-sources writes one result over each source: not one a page (--pages each)";
    // A page of 0 or less means that no single page was chosen, so it does not clash with one
    // result for each page.
    if (r.recipe.output.page > 0 && r.recipe.output.eachPage) return "--page takes one page, --pages each every one";
    // Each runner would number its share from 1, and the shares would write over each other.
    if (r.shardCount > 1 && r.recipe.output.nameOption == kNameNumbered && !r.recipe.output.overSources)
        return "--shard cannot be used with --name number: every share would number its files from 1";
    OutputSettings& out = r.recipe.output;
    // A typed pattern together with a typed --name of another kind is a contradiction and is
    // refused. A pattern typed alone wins over a naming that came from the defaults, because the
    // next line switches the naming to it. That switch has to come before the pattern is parsed
    // below.
    if (r.patternGiven && r.nameGiven && out.nameOption != kNamePattern)
        return "--pattern goes with --name pattern";
    if (r.patternGiven) out.nameOption = kNamePattern;
    if (out.nameOption == kNamePattern && !out.overSources) {
        // A pattern from the store or a preset is held to the same rules as one typed here.
        const ParsedPattern parsed = ParseNamePattern(out.pattern);
        if (!parsed.Ok()) return "--name pattern: " + PatternProblemText(parsed) + " (give one with --pattern TEXT)";
        // Only a pattern with a counter clashes with shards: each runner would count by itself and
        // could give the same name to different files. Patterns without one stay allowed.
        const bool counts = std::any_of(parsed.parts.begin(), parsed.parts.end(),
                                        [](const PatternPart& p) { return p.token == PatternToken::Counter; });
        if (r.shardCount > 1 && counts)
            return "--shard cannot be used with a pattern's {n}: every share would count its files from the start";
    }
    // {preset} names the preset the settings came from, or the one they are kept as.
    r.recipe.preset = !r.preset.empty() ? r.preset : r.savePreset;
    return {};
}

} // namespace

// Fills in the texts of the option added last, so it must directly follow the push_back it belongs
// to. The table must not be empty, and a push_back between the two would leave the earlier option
// without its texts.
void Describe(std::vector<CliOption>& table, OptionSection section, std::string value, std::string help,
              std::string manual) {
    CliOption& o = table.back();
    o.section = section;
    o.value = std::move(value);
    o.help = std::move(help);
    o.manual = std::move(manual);
}

// Built once, on the first call, and constant from then on, so pointers to its entries stay valid
// for the life of the program. Where two entries share a name, a lookup finds the earlier one.
const std::vector<CliOption>& BatchOptions() {
    static const std::vector<CliOption> table = [] {
        std::vector<CliOption> t;
        AddOutputOptions(t);
        AddCodecOptions(t);
        AddRunOptions(t);
        // The function of each option writes into the request and returns an error text, or an
        // empty string when the value was taken. The parser hands the text on as it is, so it has
        // to name the option itself.
        t.push_back({"--saved", false, [](BatchRequest& r, const std::string&) {
                         r.useSaved = true;
                         return std::string();
                     }});
        Describe(t, OptionSection::Other, "", "options not given take the values last stored by Lumenstack",
                 "Options not given take the values last stored by the wizard pages of\n.BR lumenstack (1).");
        // The preset itself is read before the line (its values are the defaults the options
        // override); here only its name is kept.
        t.push_back({"--preset", true, [](BatchRequest& r, const std::string& v) -> std::string {
                         if (v.empty()) return "--preset needs a name";
                         r.preset = v;
                         return {};
                     }});
        Describe(t, OptionSection::Other, "NAME", "options not given take the values of the preset NAME",
                 "Options not given take the values of the preset\n.IR NAME ,\nsaved by\n.B \\-\\-save\\-preset\n"
                 "or on the format page of\n.BR lumenstack (1).\n"
                 "A preset that cannot be read is reported and the built\\-in defaults are used.");
        t.push_back({"--save-preset", true, [](BatchRequest& r, const std::string& v) -> std::string {
                         // The name is checked while the line is parsed, so a bad one stops the
                         // command before anything is saved or converted.
                         if (QString problem = PresetNameProblem(QString::fromStdString(v)); !problem.isEmpty())
                             return "--save-preset: " + problem.toStdString();
                         r.savePreset = v;
                         return {};
                     }});
        Describe(t, OptionSection::Other, "NAME",
                 "keep this batch's settings as the preset NAME (then run it when files are given)",
                 "Keep this batch's settings (format, size, writers' options, naming, output folder, watermark,\n"
                 "rotation and\n.BR \\-r )\nas the preset\n.IR NAME ,\nreplacing one of that name; then run the "
                 "batch when a\n.I PATH\nis given.\nWriting over the sources is never kept.");
        t.push_back({"--quiet", false, [](BatchRequest& r, const std::string&) {
                         r.quiet = true;
                         return std::string();
                     }});
        Describe(t, OptionSection::Other, "", "no progress display and no summary line; errors are still said",
                 "No progress display and no summary line; errors and warnings are still said.");
        t.push_back({"--verbose", false, [](BatchRequest& r, const std::string&) {
                         r.verbose = true;
                         return std::string();
                     }});
        Describe(t, OptionSection::Other, "",
                 "one line a file on standard error as each is done: the source and its output, how it was read "
                 "(streamed, shrink-on-load, scaled decode, lossless turn or whole), the steps that ran and the "
                 "milliseconds it took",
                 "Say one line a file on standard error as each is done:\n"
                 ".RI \\(dq SOURCE \" \\-> \" TARGET \": written; read \" HOW \"; steps \" STEPS \"; \" N \" ms\\(dq\",\n"
                 "where\n.I HOW\nis how the picture was read:\n"
                 ".B streamed\n(its rows passed from the decoder to the writer, never held whole),\n"
                 ".B shrink\\-on\\-load\n(shrunk as its rows were decoded),\n"
                 ".B scaled decode 1/\\fIN\\fR\n(decoded at a reduced scale, then resized),\n"
                 ".B lossless turn\n(a JPEG's code turned as it is, nothing decoded) or\n.BR whole ;\n"
                 ".I STEPS\nare the steps that changed the picture, in their order\n(\\fBnone\\fR when none did).\n"
                 "Cannot be combined with\n.BR \\-q .");
        return t;
    }();
    return table;
}

// Each long name here must exist in the batch options or the caller's extra ones, otherwise its
// short form is reported as unknown. "-h" is absent because the parser answers it before looking
// here.
const std::vector<std::pair<std::string, std::string>>& ShortOptionNames() {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"-f", "--format"}, {"-o", "--output"}, {"-r", "--recursive"}, {"-q", "--quiet"}, {"-v", "--verbose"}};
    return names;
}

// Being a sorted map, it also fixes the order in which an error message lists the commands. Two
// words may share one recipe kind, as convert and resize do.
const std::map<std::string, RecipeKind>& BatchCommands() {
    static const std::map<std::string, RecipeKind> commands = {{"convert", RecipeKind::Convert},
                                                               {"resize", RecipeKind::Convert},
                                                               {"watermark", RecipeKind::Watermark},
                                                               {"rotate", RecipeKind::Rotate},
                                                               {"process", RecipeKind::Process}};
    return commands;
}

// Carries settings over to a recipe of another kind. The new kind decides which steps exist and in
// what order: steps of `from` without a place there are dropped, and steps that `from` lacks keep
// their defaults. Types are compared by address, so each type must be a single object.
Recipe Retemplated(const Recipe& from, RecipeKind kind) {
    Recipe r = RecipeOfKind(kind);
    for (RecipeStep& s : r.steps)
        for (const RecipeStep& f : from.steps)
            if (&f.step->Type() == &s.step->Type()) {
                // A clone, so that later options change this recipe's step and not the one in
                // `from`. The break makes the first step win when `from` holds several of one
                // type.
                s.step = f.step->Clone();
                s.on = f.on;
                break;
            }
    r.output = from.output;
    r.preset = from.preset;
    r.files = from.files;
    r.subfolders = from.subfolders;
    return r;
}

// An unknown command gets convert's recipe instead of an error; ParseBatchArguments is what
// refuses the word. The output folder is set here so that values loaded afterwards can still
// replace it.
BatchRequest DefaultRequest(const std::string& command) {
    BatchRequest r;
    const auto kind = BatchCommands().find(command);
    // The command's steps with their defaults: a preset or the store read into this recipe
    // then reaches every step the command runs.
    r.recipe = RecipeOfKind(kind == BatchCommands().end() ? RecipeKind::Convert : kind->second);
    r.recipe.output.outputDir = DefaultOutputDir();
    return r;
}

// Asked before the real parse, because stored values have to be in the defaults before typed
// options are applied over them.
bool WantsSaved(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--saved") return true;
    return false;
}

// Has three outcomes: a request, a wish for help, or an error text. Words are taken from left to
// right and the first help word or error ends the parse, so "-h --bogus" shows the help while
// "--bogus -h" is an error. All changes go to a copy, which leaves `defaults` untouched.
ParseResult ParseBatchArguments(const std::string& command, const std::vector<std::string>& args,
                                const BatchRequest& defaults, const std::vector<CliOption>* extra) {
    auto kind = BatchCommands().find(command);
    if (kind == BatchCommands().end()) return {std::nullopt, false, "unknown command '" + command + "'"};
    BatchRequest r = defaults;
    if (r.recipe.kind != kind->second) r.recipe = Retemplated(defaults.recipe, kind->second);
    r.command = command;
    const bool chained = kind->second == RecipeKind::Process;
    // The options given of each step, for its rules over several of them.
    std::map<const Step*, std::set<std::string>> given;
    // The step the options on the line go to: in a chain, the last one added while its own
    // options follow each other.
    Step* current = nullptr;
    // Set only by the word on this line. The request starts as a copy of the defaults and could
    // bring its own useSaved, which must not count as a clash with --preset.
    bool savedGiven = false;

    bool onlyPaths = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // An empty word and a lone "-" are paths too, the latter standing for standard input.
        // Words taken as the value of an option never get here, since the index has already moved
        // past them.
        if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
            r.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPaths = true;
            continue;
        }
        if (a == "-h" || a == "--help") return {std::nullopt, true, {}};
        if (a.size() > 2 && a[1] != '-') {
            // Short options bundled as getopt takes them: "-qr" is -q -r, and the rest of the
            // word after one that takes a value is its value ("-fjpg", "-qo out").
            for (size_t j = 1; j < a.size(); ++j) {
                const std::string one = {'-', a[j]};
                if (one == "-h") return {std::nullopt, true, {}};
                const CliOption* option = nullptr;
                for (const auto& [shortName, longName] : ShortOptionNames())
                    if (one == shortName) option = FindOption(longName, extra);
                if (!option) return {std::nullopt, false, "unknown option '" + one + "' in '" + a + "'"};
                std::string value;
                if (option->takesValue) {
                    // In "-qfjpg" the f stands at index 2, so its value is everything from index
                    // 3, "jpg". In "-qo out" nothing follows the o, and the next word is taken
                    // instead.
                    value = a.substr(j + 1);
                    if (value.empty()) {
                        if (i + 1 >= args.size()) return {std::nullopt, false, one + " needs a value"};
                        value = args[++i];
                    }
                }
                if (std::string error = option->apply(r, value); !error.empty()) return {std::nullopt, false, error};
                // The rest of the word was the value; going on would read its letters as further
                // options.
                if (option->takesValue) break;
            }
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Splits at the first '=', so "--pattern=a=b" gives the value "a=b". The flag is needed
        // besides the value because "--output=" carries an empty value of its own and must not
        // swallow the next word.
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inlineValue = true;
        }
        // Single short options become their long names here, so later messages speak of "--format"
        // even where "-f" was typed.
        for (const auto& [shortName, longName] : ShortOptionNames())
            if (a == shortName) a = longName;
        if (a == "--saved") savedGiven = true;
        // Batch options take precedence over step options of the same name. `current` is left
        // alone, so a batch option typed between two options of one step does not split a chain's
        // step in two.
        if (const CliOption* option = FindOption(a, extra)) {
            if (!option->takesValue && inlineValue) return {std::nullopt, false, a + " takes no value"};
            if (option->takesValue && !inlineValue) {
                if (i + 1 >= args.size()) return {std::nullopt, false, a + " needs a value"};
                value = args[++i];
            }
            if (std::string error = option->apply(r, value); !error.empty()) return {std::nullopt, false, error};
            continue;
        }
        // Step options exist only in long form and are looked up without their dashes. A word such
        // as "-x" leaves the name empty and is reported as unknown.
        const std::string name = a.rfind("--", 0) == 0 ? a.substr(2) : std::string();
        const StepType* type = name.empty() ? nullptr : StepTypeOfOption(name);
        if (!type) return {std::nullopt, false, "unknown option '" + args[i] + "'"};
        const bool off = type->offOption && name == type->offOption;
        // The option that turns a step off has no field. For every other name that
        // StepTypeOfOption accepts, FindField must find one, because it is dereferenced below.
        const StepField* field = off ? nullptr : FindField(*type, name);
        const bool takesValue = field && field->kind != FieldKind::Flag;
        if (!takesValue && inlineValue) return {std::nullopt, false, a + " takes no value"};
        if (takesValue && !inlineValue) {
            if (i + 1 >= args.size()) return {std::nullopt, false, a + " needs a value"};
            value = args[++i];
        }
        Step* step = nullptr;
        if (chained && !off) {
            // A change of type starts a new step: options of types A, A, B, A build the three
            // steps A, B, A. This is how a chain can hold the same type twice with different
            // settings.
            if (!current || &current->Type() != type) current = &r.recipe.Add(*type);
            step = current;
        } else {
            step = r.recipe.Find(*type);
            if (!step)
                return {std::nullopt, false,
                        a + " is an option of " + CommandsWith(*type) + ", not of " + command};
        }
        if (off) {
            r.recipe.SetOn(*type, false);
            continue;
        }
        if (std::string error = ParseFieldValue(*field, *step, value); !error.empty())
            return {std::nullopt, false, error};
        // Noted only after the value was accepted, and by step instead of by type, so two steps of
        // one type in a chain keep separate sets for their rules.
        given[step].insert(name);
    }
    // Runs after the last word, when paths, output and all steps are known. It also completes the
    // request, setting the naming, standard output and the preset's name, so a request must not be
    // returned without it.
    if (std::string error = FinishRequest(r, given, savedGiven); !error.empty()) return {std::nullopt, false, error};
    return {r, false, {}};
}
