/*
 * Fills a batch request by running the command line through one table of options. Each row carries
 * the function that checks its value and writes it into the request, so the parser itself handles
 * only paths, `--`, help and the splitting of values. It starts from a copy of the defaults,
 * applies the options in the order given while ParseState notes which were seen, and FinishRequest
 * then settles the combinations. The tables are built on first use and stay constant, so pointers
 * to rows remain valid.
 */
#include "cli/options.h"

#include "settings/presets.h"

#include <cstdlib>
#include <map>

namespace {

// An unset or empty HOME falls back to /tmp, giving "/tmp/ConvImages". The path is only composed
// here, not created.
std::string DefaultOutputDir() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/ConvImages";
}

} // namespace

const std::vector<CliOption>& BatchOptions() {
    static const std::vector<CliOption> table = [] {
        std::vector<CliOption> t;
        AddOutputOptions(t);
        AddSizeOptions(t);
        AddCodecOptions(t);
        AddColourOptions(t);
        AddWatermarkOptions(t);
        AddRotateOptions(t);
        AddRunOptions(t);
        t.push_back({"--saved", false, [](BatchRequest& r, ParseState& state, const std::string&) {
                         r.useSaved = true;
                         state.savedGiven = true;
                         return std::string();
                     }});
        // The preset itself is read before the line (its values are the defaults the options
        // override); here only its name is kept.
        t.push_back({"--preset", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                         if (v.empty()) return "--preset needs a name";
                         r.preset = v;
                         return {};
                     }});
        t.push_back({"--save-preset", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                         // Checked while parsing, so a bad name is reported before any file is
                         // processed.
                         if (QString problem = PresetNameProblem(QString::fromStdString(v)); !problem.isEmpty())
                             return "--save-preset: " + problem.toStdString();
                         r.savePreset = v;
                         return {};
                     }});
        for (const char* quiet : {"-q", "--quiet"})
            t.push_back({quiet, false, [](BatchRequest& r, ParseState&, const std::string&) {
                             // Both spellings are rows of their own, so -q needs no entry in
                             // ShortOptionNames.
                             r.quiet = true;
                             return std::string();
                         }});
        return t;
    }();
    return table;
}

// Each long name must be the name of a row in BatchOptions, as the parser swaps it in before the
// lookup.
const std::vector<std::pair<std::string, std::string>>& ShortOptionNames() {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"-f", "--format"}, {"-o", "--output"}, {"-r", "--recursive"}};
    return names;
}

namespace {

// Returns the first row with that name, so a second row of the same name would not be reached;
// null when there is none.
const CliOption* FindOption(const std::string& name) {
    for (const CliOption& o : BatchOptions())
        if (o.name == name) return &o;
    return nullptr;
}

/// The rules that look at several options at once; an error or "".
std::string FinishRequest(BatchRequest& r, const ParseState& state) {
    // A side named by --by that was not given would be taken silently from the defaults.
    if (state.byGiven && !r.useSaved) {
        if (r.conversion.byHeight && !state.heightGiven) return "--by height needs --height";
        if (r.conversion.byWidth && !state.widthGiven) return "--by width needs --width";
    }
    if (state.longEdgeGiven) {
        if (state.widthGiven || state.heightGiven || state.byGiven)
            return "--long-edge takes the place of --width, --height and --by";
        // A negative backColor means no background.
        if (r.conversion.backColor >= 0 && !r.useSaved) return "--long-edge cannot be used with --background";
        r.conversion.resize = true;
        // One rule of the three, as the format page's boxes allow.
        r.conversion.byWidth = false;
        r.conversion.byHeight = false;
    } else if (state.widthGiven || state.heightGiven) {
        // A side on the line replaces a long-edge rule that came from the defaults.
        r.conversion.byLongEdge = false;
        r.conversion.resize = true;
        if (!state.byGiven) {
            // One side given: that side is the fixed one; both given: width first.
            r.conversion.byWidth = state.widthGiven;
            // --height 600 alone gives byWidth false and byHeight true; with --width 800 as well,
            // or alone, it is the reverse. An explicit --by skips this.
            r.conversion.byHeight = !state.widthGiven;
        }
    }
    // Placed after the branches above because they may just have switched `resize` on: --width 800
    // with --background is refused here, while a background without resizing passes.
    if (r.conversion.backColor >= 0 && r.conversion.resize && !(state.widthGiven && state.heightGiven) && !r.useSaved)
        return "--background needs both --width and --height";
    if (!r.preset.empty() && state.savedGiven) return "--preset and --saved cannot be used together";
    // No paths are needed when the line only stores a preset.
    if (r.paths.empty() && r.savePreset.empty()) return "no file or folder given";
    if (r.dryRun && !r.reportPath.empty()) return "--dry-run writes nothing, no report either";
    // Each runner would number its share from 1, and the shares would write over each other.
    if (r.shardCount > 1 && r.naming.nameOption == kNameNumbered)
        return "--shard cannot be used with --name number: every share would number its files from 1";
    return {};
}

} // namespace

// Everything not set here keeps the initial value its struct gives it.
BatchRequest DefaultRequest() {
    BatchRequest r;
    r.naming.outputDir = DefaultOutputDir();
    r.watermark.font.height = 22;
    return r;
}

bool WantsSaved(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--saved") return true;
    return false;
}

ParseResult ParseBatchArguments(const std::string& command, const std::vector<std::string>& args,
                                const BatchRequest& defaults) {
    static const std::map<std::string, BatchKind> kCommands = {{"convert", BatchKind::Convert},
                                                               {"resize", BatchKind::Convert},
                                                               {"watermark", BatchKind::Watermark},
                                                               {"rotate", BatchKind::Rotate}};
    auto kind = kCommands.find(command);
    if (kind == kCommands.end()) return {std::nullopt, false, "unknown command '" + command + "'"};
    BatchRequest r = defaults;
    r.kind = kind->second;
    r.command = command;
    ParseState state;

    bool onlyPaths = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // A lone "-" and an empty argument count as paths, as does everything after "--".
        if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
            r.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPaths = true;
            continue;
        }
        // Help ends the parsing at once: later arguments are not looked at, but an error earlier
        // on the line has already been returned.
        if (a == "-h" || a == "--help") return {std::nullopt, true, {}};
        std::string value;
        bool inlineValue = false;
        // Only the first '=' splits, so "--text=a=b" gives the value "a=b". `inlineValue` tells
        // "--text=" (an empty value) from "--text", which takes the next argument.
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inlineValue = true;
        }
        for (const auto& [shortName, longName] : ShortOptionNames())
            if (a == shortName) a = longName;
        const CliOption* option = FindOption(a);
        // Quotes the argument as typed, because `a` may have lost its "=value" part by now.
        if (!option) return {std::nullopt, false, "unknown option '" + args[i] + "'"};
        if (!option->takesValue && inlineValue) return {std::nullopt, false, a + " takes no value"};
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) return {std::nullopt, false, a + " needs a value"};
            // The next argument is taken whatever it starts with, so "--angle -90" works.
            // Advancing `i` keeps it from being read again as an option or path.
            value = args[++i];
        }
        std::string error = option->apply(r, state, value);
        if (!error.empty()) return {std::nullopt, false, error};
    }
    // Has to wait for the end of the loop, since --height may come after the --by that needs it.
    if (std::string error = FinishRequest(r, state); !error.empty()) return {std::nullopt, false, error};
    return {r, false, {}};
}
