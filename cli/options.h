// Parsing lumenstack-batch's command line into a batch request.
#pragma once

#include "engine/jobs/rotatejob.h"
#include "engine/jobs/watermarksettings.h"
#include "engine/jobsettings.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class BatchKind { Convert, Watermark, Rotate };

/// What to do when a target file exists.
enum class IfExists { Ask, Overwrite, Skip, Stop };

struct BatchRequest {
    BatchKind kind = BatchKind::Convert;
    std::string command; ///< the command word given: convert, resize, watermark or rotate
    ConversionSettings conversion;
    NamingSettings naming;
    WatermarkSettings watermark;
    RotateEntry rotation;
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
    /// --jobs: files processed at once; 0 for one per core.
    int jobs = 0;
    /// --preset: the preset the defaults came from; empty for none.
    std::string preset;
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

/// What the options have seen so far, for the rules that look at several of them.
struct ParseState {
    bool widthGiven = false;
    bool heightGiven = false;
    bool byGiven = false;
    bool longEdgeGiven = false;
    bool savedGiven = false;
};

/// One option of the batch commands. `apply` takes its value (empty for a flag) and returns
/// an error or "". `words` are the values it takes when they are a fixed set (for the shell's
/// completion); empty when any value of its kind goes.
struct CliOption {
    std::string name;
    bool takesValue;
    std::function<std::string(BatchRequest&, ParseState&, const std::string& value)> apply;
    std::vector<std::string> words = {};
};

/// The options of each area, appended to `table`.
void AddOutputOptions(std::vector<CliOption>& table);
void AddSizeOptions(std::vector<CliOption>& table);
/// The writers' options, as the format rows declare them.
void AddCodecOptions(std::vector<CliOption>& table);
/// Orientation and colour profiles.
void AddColourOptions(std::vector<CliOption>& table);
void AddWatermarkOptions(std::vector<CliOption>& table);
void AddRotateOptions(std::vector<CliOption>& table);
/// --report and --shard: what a run records and which share of the list it takes.
void AddRunOptions(std::vector<CliOption>& table);

/// Every option of the batch commands, and the short names that stand for some of them.
const std::vector<CliOption>& BatchOptions();
const std::vector<std::pair<std::string, std::string>>& ShortOptionNames();

/// Parses the arguments after the command word. `command` is convert, resize, watermark or
/// rotate. Options not given keep the defaults in `defaults` (the built-in ones, or the
/// user's stored settings with --saved, which the caller loads first when `wantsSaved`
/// reports it).
ParseResult ParseBatchArguments(const std::string& command, const std::vector<std::string>& args,
                                const BatchRequest& defaults);

/// True when the arguments hold --saved.
bool WantsSaved(const std::vector<std::string>& args);

/// The built-in defaults of a batch, as a fresh settings store gives them.
BatchRequest DefaultRequest();

/// The help text.
const std::string& UsageText();
