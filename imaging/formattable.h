// The program's views of the format table (codec.h): the extension test, the output formats
// the format page offers, and the filter list of the open-file dialogs. All are derived from
// the codec rows, so they cannot disagree.
#pragma once

#include "image.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

struct Codec;

/// Format id judged by the extension after the last "." of the whole path; -1 when the
/// extension is empty or no row lists it. Pure: no file access.
ImageFormatId FormatFromPath(std::string_view path);

struct OutputFormatEntry {
    bool hasOptions;
    ImageFormatId formatId;
    std::string displayName;
    std::string extension; ///< with its leading dot
    const Codec* codec;
};

/// The output formats, in the format page's order; the index is the stored "Format" setting.
std::span<const OutputFormatEntry> OutputFormats();
/// The output format of a stored "Format" number; the first row for a number outside the
/// list.
const OutputFormatEntry& OutputFormatAt(int row);

struct FileFilterEntry {
    std::string description;
    std::string pattern; ///< masks separated by ";"
};

/// The open-file dialogs' filter list: every readable extension first (selected), one entry
/// per format's filter, then all files.
std::span<const FileFilterEntry> InputFileFilter();

/// The extensions of a row's space-separated list.
std::vector<std::string> SplitExtensions(const char* list);

} // namespace imaging
