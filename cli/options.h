// Parsing lumenstack-batch's command line into a batch request.
#pragma once

#include "engine/jobsettings.h"
#include "rotate/rotatejob.h"
#include "watermark/watermarksettings.h"

#include <optional>
#include <string>
#include <vector>

enum class BatchKind { Convert, Watermark, Rotate };

/// What to do when a target file exists.
enum class IfExists { Ask, Overwrite, Skip, Stop };

struct BatchRequest {
    BatchKind kind = BatchKind::Convert;
    ConversionSettings conversion;
    NamingSettings naming;
    WatermarkSettings watermark;
    RotateEntry rotation;
    IfExists ifExists = IfExists::Ask;
    bool quiet = false;
    bool useSaved = false;
    std::vector<std::string> paths; ///< files and folders as given
};

/// The result of parsing: a request, a request to show help, or a usage error.
struct ParseResult {
    std::optional<BatchRequest> request;
    bool showHelp = false;
    std::string error; ///< non-empty on a usage error
};

/// Parses the arguments after the command word. `command` is convert, resize, watermark or
/// rotate. Options not given keep the defaults in `defaults` (the built-in ones, or the
/// user's stored settings with --saved, which the caller loads first when `wantsSaved`
/// reports it).
ParseResult ParseBatchArguments(const std::string& command, const std::vector<std::string>& args,
                                const BatchRequest& defaults);

/// True when the arguments hold --saved.
bool WantsSaved(const std::vector<std::string>& args);

/// "RRGGBB" (optionally with a leading '#') to 0x00BBGGRR; nullopt when malformed.
std::optional<int> ParseRrggbb(const std::string& text);

/// The built-in defaults of a batch, as a fresh settings store gives them.
BatchRequest DefaultRequest();

/// The help text.
const char* UsageText();
