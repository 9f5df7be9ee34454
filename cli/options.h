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
    bool useSaved = false;
    std::vector<std::string> paths; ///< files and folders as given
    std::string reportPath; ///< --report: where the run's JSON record goes; empty for none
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

/// One option of the output and the run (the steps' options come from their field tables).
/// `apply` takes its value (empty for a flag) and returns an error or "". `words` are the
/// values it takes when they are a fixed set (for the shell's completion); empty when any
/// value of its kind goes.
struct CliOption {
    std::string name;
    bool takesValue;
    std::function<std::string(BatchRequest&, const std::string& value)> apply;
    std::vector<std::string> words = {};
};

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

/// The help text.
const std::string& UsageText();
/// The manual's section of the steps' options, in roff (the build puts it into the page).
std::string ManualStepOptions();
/// The manual's list of what each output format holds of the metadata (roff), from the format
/// table, as the help says it.
std::string ManualMetadataHeld();
