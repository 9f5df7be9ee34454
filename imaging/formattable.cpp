// SPDX-License-Identifier: GPL-3.0-or-later
#include "formattable.h"

#include "codec.h"

#include <algorithm>

namespace imaging {

// Turns the codec rows into the lists the rest of the program asks for: the format of a path, the
// output formats by stored number and the filters of the file dialogs. The output and filter lists
// are built on first use and kept in function statics, so the returned spans and references stay
// valid from then on. Row lookups go through OutputFormats(), and SplitExtensions feeds both
// lists.
std::vector<std::string> SplitExtensions(const char* list) {
    std::vector<std::string> out;
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        const size_t blank = rest.find(' ');
        // Blanks in a row give no empty entries: "jpg", two blanks and "jpeg" yield two. Without a
        // blank, npos takes all that is left.
        if (blank != 0) out.emplace_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return out;
}

ImageFormatId FormatFromPath(std::string_view path) {
    // The last dot of the whole path, not of the file name: "my.folder/file" yields an
    // extension holding a slash, which matches nothing.
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return kFormatUnknown;
    // A path ending in a dot gives an empty extension. Only ASCII capitals are lowered, whatever
    // the locale: "A.JPG" is looked up as "jpg".
    std::string ext(path.substr(dot + 1));
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    const Codec* codec = CodecForExtension(ext);
    return codec ? codec->id : kFormatUnknown;
}

std::span<const OutputFormatEntry> OutputFormats() {
    static const std::vector<OutputFormatEntry> entries = [] {
        std::vector<const Codec*> offered;
        for (const Codec* c : FormatRows())
            if (c->outputRow >= 0) offered.push_back(c);
        // An entry's index in the result equals its outputRow only while those numbers run from 0
        // without gaps or repeats.
        std::sort(offered.begin(), offered.end(),
                  [](const Codec* a, const Codec* b) { return a->outputRow < b->outputRow; });
        std::vector<OutputFormatEntry> list;
        for (const Codec* c : offered)
            list.push_back({!c->settings.empty(), c->id, c->outputName, "." + SplitExtensions(c->extensions).front(), c});
        return list;
    }();
    return entries;
}

const OutputFormatEntry& OutputFormatAt(int row) {
    const auto formats = OutputFormats();
    return formats[row >= 0 && size_t(row) < formats.size() ? size_t(row) : 0];
}

int OutputRowOfFormat(ImageFormatId id) {
    const auto formats = OutputFormats();
    // A listed row whose codec has no encoder does not count, so a format in the list can still
    // give -1.
    for (size_t row = 0; row < formats.size(); ++row)
        if (formats[row].formatId == id && formats[row].codec && formats[row].codec->encode) return int(row);
    return -1;
}

int ResolveOutputRow(int row, ImageFormatId sourceId) {
    if (row != kSourceFormatRow) return row;
    const int own = OutputRowOfFormat(sourceId);
    return own >= 0 ? own : OutputRowOfFormat(kFormatPng);
}

std::vector<int> OutputRowsOffered() {
    std::vector<int> rows;
    for (ImageFormatId first : {kFormatJpeg, kFormatPng, kFormatWebp, kFormatAvif, kFormatJxl})
        if (const int row = OutputRowOfFormat(first); row >= 0) rows.push_back(row);
    // Appends what the loop above did not place, so each row appears once.
    for (int row = 0; row < int(OutputFormats().size()); ++row)
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    return rows;
}

std::span<const FileFilterEntry> InputFileFilter() {
    static const std::vector<FileFilterEntry> entries = [] {
        auto masks = [](const char* extensions) {
            std::string pattern;
            for (const std::string& ext : SplitExtensions(extensions))
                pattern += (pattern.empty() ? "*." : ";*.") + ext;
            return pattern;
        };
        std::vector<FileFilterEntry> list;
        std::string all;
        // A row with "jpg jpeg" adds "*.jpg;*.jpeg" to the joint pattern.
        for (const Codec* c : FormatRows()) all += (all.empty() ? "" : ";") + masks(c->extensions);
        list.push_back({"All Support Image Files", all});
        for (const Codec* c : FormatRows())
            for (const FileFilter& f : c->filters)
                list.push_back({f.description, masks(f.extensions ? f.extensions : c->extensions)});
        list.push_back({"All Files(*.*)", "*.*"});
        return list;
    }();
    return entries;
}

} // namespace imaging
