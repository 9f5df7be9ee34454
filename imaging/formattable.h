// The program's three fixed views of the formats it knows: the extension test, the output
// formats offered by the format page, and the filter list of the open-file dialogs.
#pragma once

#include <array>
#include <string_view>

namespace imaging {

using ImageFormatId = int;

/// Format id judged by the extension after the last "." of the whole path; -1 when the
/// extension is empty or unknown. Pure: no file access.
ImageFormatId FormatFromPath(std::string_view path);

struct OutputFormatEntry {
    bool hasOptions;
    ImageFormatId formatId;
    const char* displayName;
    const char* extension; ///< with its leading dot
};

/// The output formats, in combo order; the index is the stored "Format" setting.
extern const std::array<OutputFormatEntry, 12> kOutputFormats;

struct FileFilterEntry {
    const char* description;
    const char* pattern; ///< masks separated by ";"
};

/// The open-file dialogs' filter list, first entry selected.
extern const std::array<FileFilterEntry, 18> kInputFileFilter;

} // namespace imaging
