// The help text; the formats, filters and writers' options come from the format table.
#include "cli/options.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <algorithm>

namespace {

/// An option and its text: the text starts at column 24 (on a line of its own when the option
/// is longer) and is wrapped at column 88.
std::string Line(const std::string& option, const std::string& text) {
    constexpr size_t kIndent = 24, kWidth = 88;
    std::string out = "  " + option;
    if (text.empty()) return out + "\n";
    if (out.size() < kIndent) out.resize(kIndent, ' ');
    else out += "\n" + std::string(kIndent, ' ');
    size_t column = kIndent;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (column > kIndent && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(kIndent, ' ');
            column = kIndent;
        } else if (column > kIndent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        at = end + 1;
    }
    return out + "\n";
}

std::string FormatsLine() {
    std::string words;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        words += (words.empty() ? "" : " ") + row.extension.substr(1);
    return words + " (default " + imaging::OutputFormats()[0].extension.substr(1) + ")";
}

std::string FiltersLines() {
    std::string words;
    for (const imaging::ResampleChoice& c : imaging::kResampleChoices) {
        words += (words.empty() ? "" : " ") + std::string(c.cliName);
        if (c.method == imaging::kResampleLanczos) words += " (radius 6)";
        if (c.method == imaging::kResampleLanczos3) words += " (radius 3)";
    }
    return Line("--filter NAME", words + " (default " + imaging::kResampleChoices[imaging::kDefaultResampleChoice].cliName + ")");
}

std::string CodecLines() {
    std::string text;
    std::vector<std::string> seen;
    for (const imaging::Codec* row : imaging::FormatRows()) {
        for (const imaging::CodecSetting& s : row->settings) {
            if (!s.cliOption || std::find(seen.begin(), seen.end(), s.cliOption) != seen.end()) continue;
            seen.push_back(s.cliOption);
            std::string option = s.cliOption;
            if (s.cliFlagValue == 0 && s.choices.empty()) option += " N";
            if (s.cliFlagValue == 0 && !s.choices.empty()) {
                std::string words;
                for (const imaging::CodecChoice& c : s.choices) words += (words.empty() ? "" : "|") + std::string(c.cliName);
                option += " " + words;
            }
            std::string help = s.cliHelp ? s.cliHelp : "";
            if (s.choices.empty() && s.cliFlagValue == 0)
                help += " " + std::to_string(s.minValue) + "-" + std::to_string(s.maxValue) + " (default " +
                        std::to_string(CodecOptions{}.*s.field) + ")";
            text += Line(option, help);
        }
    }
    return text;
}

} // namespace

const std::string& UsageText() {
    static const std::string text =
        "Usage: lumenstack-batch COMMAND [OPTIONS] PATH...\n"
        "       lumenstack-batch --help | --version | --list-presets\n"
        "\n"
        "Commands:\n"
        "  info FILE...          print each file's size, depth and format (header only)\n"
        "  convert, resize       convert and/or resize images\n"
        "  watermark             stamp a text and/or a picture on images\n"
        "  rotate                turn images by an angle\n"
        "  --list-presets        print the names of the saved presets, one per line\n"
        "\n"
        "A PATH is an image file or a folder; a folder adds its files (not sub-folders)\n"
        "whose extension names a known image format, in the order of their names.\n"
        "\n"
        "Output:\n" +
        Line("-f, --format EXT", FormatsLine()) +
        "  -o, --output DIR      output folder, created with its parents (default ~/ConvImages)\n"
        "  --name title|full|number  name after the source's title (default), its full name,\n"
        "                        or a prefix and a running number\n"
        "  --prefix TEXT         prefix for --name number (default NewImage)\n"
        "  --digits N            digits of the running number, 1-20 (default 4)\n"
        "  --overwrite-sources   write each result over its source file (each one exists: give\n"
        "                        --if-exists overwrite too, or each is asked about or skipped)\n"
        "  --if-exists ask|overwrite|skip|stop\n"
        "                        an existing target: ask (on a terminal; otherwise skip),\n"
        "                        overwrite, skip it, or stop the batch (default ask)\n"
        "  -r, --recursive       folders add the pictures of their sub-folders too, and the\n"
        "                        outputs mirror the tree under the output folder\n"
        "  --dry-run             print what each file would become and what would happen\n"
        "                        (write, overwrite, ask, skip, stop); read only the files'\n"
        "                        headers, write nothing, exit 0\n"
        "  --metadata all|no-location|none\n"
        "                        the EXIF a JPEG output carries from its source: all of it\n"
        "                        (default), all but the GPS position and the maker's notes,\n"
        "                        or none but the orientation (the colour profile stays)\n"
        "  --keep-dates          give each output its source's modification and access times\n"
        "  --trash-originals     move each source whose output was written to the Trash\n"
        "                        (never one that failed, was skipped or was written over)\n"
        "\n"
        "Size:\n"
        "  --width N, --height N resize, keeping proportions (1-30000); with both, the width\n"
        "                        decides unless --by height\n"
        "  --by width|height     which side decides a proportional resize (that side\n"
        "                        must be given too)\n"
        "  --long-edge N         resize so that the longer side is N pixels, portrait or\n"
        "                        landscape (in place of --width and --height)\n"
        "  --shrink-only         pictures already within the size keep theirs: never enlarge\n"
        "  --max-size SIZE       a JPEG, WebP, AVIF or JPEG XL output of at most SIZE (500k,\n"
        "                        2m): the highest quality up to --quality whose file fits\n"
        "  --background RRGGBB   fit into width x height and pad with this colour\n" +
        FiltersLines() +
        "\n"
        "Orientation and colours:\n"
        "  --no-auto-orient      keep photos as stored, even when their EXIF orientation says\n"
        "                        they lie on their side (by default they are turned upright)\n"
        "  --srgb                convert every output to sRGB; otherwise a picture keeps its\n"
        "                        colour profile where the format holds one (JPEG, PNG, TIFF)\n"
        "                        and is converted to sRGB for the others\n"
        "\n"
        "Codec options:\n" +
        CodecLines() +
        "\n"
        "Watermark:\n"
        "  --text TEXT           the text (default Copyright; newlines start new lines)\n"
        "  --font FAMILY         font family (default: the desktop's sans font)\n"
        "  --font-size PX        cell height in pixels (default 22)\n"
        "  --bold, --italic\n"
        "  --text-color RRGGBB   (default FF32A0)\n"
        "  --text-pos X,Y        offset from the anchor corner (default 0,0)\n"
        "  --text-anchor tl|tr|bl|br  corner the text is placed from (default tl)\n"
        "  --shadow RRGGBB|none  shadow colour (default FFFFFF)\n"
        "  --shadow-offset X,Y   (default 1,1)\n"
        "  --box RRGGBB          draw a box of this colour behind the text\n"
        "  --box-opacity P       box transparency 0-100 (default 40)\n"
        "  --mark FILE           picture to blend in\n"
        "  --mark-opacity P      picture transparency 0-100 (default 30)\n"
        "  --mark-pos X,Y        offset from the anchor corner (default 0,0)\n"
        "  --mark-anchor tl|tr|bl|br  (default bl)\n"
        "\n"
        "Rotate:\n"
        "  --angle DEG           positive turns counter-clockwise\n"
        "  --keep-size           keep the source's width and height\n"
        "  --fill RRGGBB         colour of uncovered areas (default FFFFFF)\n"
        "\n"
        "Other:\n"
        "  --saved               options not given take the values last stored by Lumenstack\n"
        "  --preset NAME         options not given take the values of the preset NAME\n"
        "  --save-preset NAME    keep this batch's settings as the preset NAME (then run it\n"
        "                        when files are given)\n"
        "  --report FILE         write a JSON record of every source to FILE at the end (also\n"
        "                        when interrupted); see lumenstack-batch(1)\n"
        "  --jobs N              process N files at once (default 0: one per core); names,\n"
        "                        numbers, questions and the report keep the list's order\n"
        "  --shard K/N           take only the files at positions K, K+N, K+2N... of the\n"
        "                        sorted list, to split one list over N runners\n"
        "  -q, --quiet           no progress display\n"
        "  -h, --help            show this help\n"
        "  --version             show the program's version\n"
        "\n"
        "Exit status: 0 when every file was written or deliberately skipped, 1 when any\n"
        "failed, 2 for a usage error.\n";
    return text;
}
