// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing lumenstack-batch's command line into a batch request: a recipe (the steps' options
// come from the steps' field tables) and how the run goes.
#pragma once

#include "engine/recipe.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// What to do when a target file exists.
enum class IfExists { Ask, Overwrite, Skip, Stop };

struct BatchRequest {
    std::string command; ///< the command word given: convert, resize, watermark, rotate or process
    Recipe recipe;
    IfExists ifExists = IfExists::Ask;
    bool quiet = false;
    /// -v: one line a file on standard error as each is done (what it became, how it was read,
    /// the steps that ran, the time).
    bool verbose = false;
    bool useSaved = false;
    std::vector<std::string> paths; ///< files and folders as given; "-" is standard input
    /// -o -, or "-" as the only path without -o: the one result goes to standard output
    /// (recipe.output.outputDir stays as it was).
    bool toStdout = false;
    bool outputGiven = false; ///< -o was on the line
    /// --report: where the run's JSON record goes ("-": standard output); empty for none.
    std::string reportPath;
    /// --dry-run: print what each file would become and what would happen; write nothing.
    bool dryRun = false;
    /// -r: folders add their sub-folders too, and the outputs mirror the tree.
    bool recursive = false;
    /// --shard K/N: this run takes the files at positions K, K+N, K+2N... (from 1) of the list.
    int shardIndex = 1;
    int shardCount = 1;
    /// --preset: the preset the defaults came from; empty for none.
    std::string preset;
    /// --name and --pattern were given on the line (--pattern alone means --name pattern).
    bool nameGiven = false;
    bool patternGiven = false;
    /// --save-preset: keep this batch's settings under this name (before running it, if files
    /// are given).
    std::string savePreset;
};

/// The result of parsing: a request, a request to show help, or a usage error.
struct ParseResult {
    std::optional<BatchRequest> request;
    bool showHelp = false;
    std::string error; ///< non-empty on a usage error
};

/// The parts of the help and the manual an option of the output and the run is listed in
/// (the steps' options come between Codec and Other).
enum class OptionSection { Output, Codec, Other };

/// One option of the output and the run (the steps' options come from their field tables).
/// `apply` takes its value (empty for a flag) and returns an error or "". `words` are the
/// values it takes when they are a fixed set (for the shell's completion); empty when any
/// value of its kind goes. The help and the manual are both made from the rest (Describe).
struct CliOption {
    std::string name;
    bool takesValue;
    std::function<std::string(BatchRequest&, const std::string& value)> apply;
    std::vector<std::string> words = {};
    /// The help's name of its value ("DIR", "EXT[,EXT...]"); empty: its words joined by "|".
    std::string value = {};
    /// What it does, as the help says it; empty for an option of no help (there is none).
    std::string help = {};
    /// The manual's text of it (roff), where it says more than the help; empty: the help's.
    std::string manual = {};
    OptionSection section = OptionSection::Other;
    /// Lines the help shows beneath its own, as they are (a table of its words); empty: none.
    std::string helpAfter = {};
};

/// A line of the help: the option (or a word of it) with its text from column 24, wrapped.
std::string HelpLine(const std::string& option, const std::string& text);

/// Plain text as roff reads it: backslashes and hyphens escaped, and no line that starts with
/// a control character.
std::string RoffText(const std::string& text);
/// A sentence of the manual from a help text: capitalised, ending with a full stop.
std::string ManualSentence(std::string text);

/// Gives the last option of `table` its place, its value's name and its texts.
void Describe(std::vector<CliOption>& table, OptionSection section, std::string value, std::string help,
              std::string manual = {});

/// The options of each area, appended to `table`.
void AddOutputOptions(std::vector<CliOption>& table);
/// The writers' options, as the format rows declare them, and the size target.
void AddCodecOptions(std::vector<CliOption>& table);
/// --report, --shard and the rest: what a run records and which share of the list it takes.
void AddRunOptions(std::vector<CliOption>& table);

/// Every option of the output and the run, and the short names that stand for some of them.
const std::vector<CliOption>& BatchOptions();
const std::vector<std::pair<std::string, std::string>>& ShortOptionNames();

/// The commands that run a batch, and the kind of recipe each runs.
const std::map<std::string, RecipeKind>& BatchCommands();

/// Parses the arguments after the command word (convert, resize, watermark, rotate or process).
/// Options not given keep the defaults in `defaults` (the built-in ones, or the user's stored
/// settings with --saved, which the caller loads first when `wantsSaved` reports it). A
/// template command's recipe has its steps; `process` adds each step option's step in the
/// order the options stand on the line. `extra` holds options of the caller's own (the watch
/// command's), looked up before the batch's; their `apply` gets the request too.
ParseResult ParseBatchArguments(const std::string& command, const std::vector<std::string>& args,
                                const BatchRequest& defaults, const std::vector<CliOption>* extra = nullptr);

/// True when the arguments hold --saved.
bool WantsSaved(const std::vector<std::string>& args);

/// The built-in defaults of a batch of `command`, as a fresh settings store gives them.
BatchRequest DefaultRequest(const std::string& command = "convert");

/// The recipe of `kind` whose steps take the options (and switches) of the steps of the same
/// kinds in `from`, with `from`'s output.
Recipe Retemplated(const Recipe& from, RecipeKind kind);

/// The steps whose options a batch command takes (every step for process, whose chain is made
/// on the line, and for a word that is no batch command), in the order the help lists steps.
std::vector<const StepType*> StepsOfCommand(const std::string& command);

/// The help text: every command and every option.
const std::string& UsageText();
/// The help of one command (`lumenstack-batch COMMAND --help`): its own options only. Empty
/// for a word that is no command.
std::string CommandUsageText(const std::string& command);
/// The manual's sections of the options (output, writers, steps, other), in roff: the build
/// puts them into the page, so that the page and the help say the same.
std::string ManualOptions();
/// The manual's sections of the steps' options alone, in roff (part of ManualOptions).
std::string ManualStepOptions();
/// The manual's list of what each output format holds of the metadata (roff), from the format
/// table, as the help says it (part of --metadata's entry).
std::string ManualMetadataHeld();
