// SPDX-License-Identifier: GPL-3.0-or-later
// lumenstack-batch: runs Lumenstack's batches from a terminal or a script.
#include "cli/completion.h"
#include "cli/options.h"
#include "cli/runner.h"
#include "cli/optionvalues.h"
#include "cli/savedsettings.h"
#include "cli/stdstreams.h"
#include "cli/watch.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "imaging/image.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void PrintUsage(FILE* out) { std::fputs(UsageText().c_str(), out); }

/// A usage error of `command`: said on standard error with the way to its help; status 2.
int UsageError(const std::string& command, const std::string& error) {
    std::fprintf(stderr, "lumenstack-batch: %s\nTry 'lumenstack-batch %s--help'.\n", Printable(error).c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return 2;
}

/// `info`: one line per file on standard output, read in header-only mode; "-" is standard
/// input. Errors go to standard error. Exit 0 when every file could be read. The first "--"
/// ends the options, as for the batch commands: what follows are files, even "-x", "--help"
/// or a second "--".
int RunInfo(int argc, char** argv, int first) {
    std::vector<std::string> files;
    bool ended = false;
    for (int i = first; i < argc; ++i) {
        if (!ended && std::strcmp(argv[i], "--") == 0) {
            ended = true;
            continue;
        }
        if (!ended && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)) {
            std::fputs(CommandUsageText("info").c_str(), stdout);
            return 0;
        }
        files.push_back(argv[i]);
    }
    if (files.empty()) return UsageError("info", "info: no file given");
    int status = 0;
    StandardInput input;
    for (const std::string& given : files) {
        std::string path = given;
        if (given == "-") {
            if (!input.Path().empty()) return UsageError("info", "standard input (-) can be read only once");
            if (std::string why = input.Read([] { return false; }); !why.empty()) {
                std::fprintf(stderr, "lumenstack-batch: -: error: %s\n", why.c_str());
                status = 1;
                continue;
            }
            path = input.Path();
        }
        imaging::Image image;
        image.SetHeaderOnly(true);
        if (image.Load(path, imaging::FormatFromPath(path))) {
            const imaging::Codec* codec = imaging::CodecForId(image.FormatId());
            std::printf("%s: %d x %d x %d %s\n", Printable(given).c_str(), image.Width(), image.Height(),
                        image.Bpp(), codec ? codec->name : "?");
        } else {
            std::fflush(stdout); // the lines keep their order where both streams go to one place
            std::fprintf(stderr, "lumenstack-batch: %s: error: %s\n", Printable(given).c_str(),
                         Printable(image.LastError()).c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        PrintUsage(stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("lumenstack-batch %s\n", LUMEN_VERSION);
        return 0;
    }
    // Not in the help: the build asks this for the manual's sections of the options.
    if (command == "--manual-options" && argc == 2) {
        std::fputs(ManualOptions().c_str(), stdout);
        return 0;
    }
    if (command == "--manual-steps" && argc == 2) {
        std::fputs(ManualStepOptions().c_str(), stdout);
        return 0;
    }
    // Not in the help: the shell's completion asks this for the words it offers.
    if (command == "--complete-values" && argc >= 3) {
        auto words = CompletionWords(argv[2], std::vector<std::string>(argv + 3, argv + argc));
        if (!words) return 2;
        for (const std::string& word : *words) std::printf("%s\n", word.c_str());
        return 0;
    }
    if (command == "info") return RunInfo(argc, argv, 2);
    if (command == "watch") return RunWatch(std::vector<std::string>(argv + 2, argv + argc));
    if (command == "--list-presets") {
        std::fputs(PresetList().c_str(), stdout);
        return 0;
    }
    if (BatchCommands().count(command)) {
        std::vector<std::string> args(argv + 2, argv + argc);
        BatchRequest defaults = DefaultRequest(command);
        if (WantsSaved(args)) LoadSavedDefaults(defaults);
        if (auto preset = WantedPreset(args)) {
            std::string warning;
            if (std::string error = LoadPresetDefaults(*preset, defaults, warning); !error.empty()) {
                std::fprintf(stderr, "lumenstack-batch: %s\n", Printable(error).c_str());
                return 2;
            }
            if (!warning.empty()) std::fprintf(stderr, "lumenstack-batch: %s\n", Printable(warning).c_str());
        }
        ParseResult parsed = ParseBatchArguments(command, args, defaults);
        if (parsed.showHelp) {
            std::fputs(CommandUsageText(command).c_str(), stdout);
            return 0;
        }
        if (!parsed.request) return UsageError(command, parsed.error);
        const BatchRequest& request = *parsed.request;
        if (!request.savePreset.empty()) {
            if (std::string error = SaveRequestAsPreset(request.savePreset, request); !error.empty()) {
                std::fprintf(stderr, "lumenstack-batch: %s\n", Printable(error).c_str());
                return 1;
            }
            if (!request.quiet)
                std::fprintf(stderr, "lumenstack-batch: saved the preset '%s'\n", Printable(request.savePreset).c_str());
            if (request.paths.empty()) return 0;
        }
        return RunBatch(request);
    }
    return UsageError("", "unknown command '" + command + "'");
}
