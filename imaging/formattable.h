// SPDX-License-Identifier: GPL-3.0-or-later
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

/// The output formats by their numbers: the index is the stored "Format" setting, which never
/// changes meaning (the format page offers them in another order: OutputRowsOffered).
std::span<const OutputFormatEntry> OutputFormats();
/// The output format of a stored "Format" number; the first row for a number outside the
/// list.
const OutputFormatEntry& OutputFormatAt(int row);

/// The stored "Format" number that gives each output its source's format: the source's own
/// where a row writes it, PNG otherwise. Outside the rows' numbers (which count from 0), so
/// that stored numbers keep their meaning and a program that does not know it falls back as
/// for any number outside the list.
inline constexpr int kSourceFormatRow = -2;
/// The output row that writes format `id`; -1 when no row writes it.
int OutputRowOfFormat(ImageFormatId id);
/// The row an output of a source of format `sourceId` takes under the output choice `row`:
/// `row` itself, or for kSourceFormatRow the source format's row where one writes it, PNG's
/// otherwise (also for a source of unknown format).
int ResolveOutputRow(int row, ImageFormatId sourceId);
/// The output rows in the order the format page and the help offer them: the formats of
/// photos and the web first (JPEG, PNG, WebP, AVIF, JPEG XL), then the others by number.
std::vector<int> OutputRowsOffered();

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
