// The help text; the formats, filters and writers' options come from the format table.
#include "cli/options.h"

#include "engine/metadatamode.h"
#include "engine/steps/steplist.h"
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

/// The value an option takes, as the help shows it: its own name for it, else its choices.
std::string ValueOf(const StepField& f) {
    if (f.kind == FieldKind::Flag) return {};
    if (f.valueName) return f.valueName;
    std::string words;
    for (const FieldChoice& c : f.choices) words += (words.empty() ? "" : "|") + std::string(c.word);
    return words;
}

/// A field's default, for the options that tell it.
std::string DefaultOf(const StepType& type, const StepField& f) {
    if (!f.helpDefault) return {};
    const std::unique_ptr<Step> fresh = type.make();
    return " (default " + FieldText(f, f.get(*fresh)) + ")";
}

/// Every step's options, one heading each, as their field tables declare them.
std::string StepLines() {
    std::string text;
    for (const StepType* type : StepTypes()) {
        std::string lines;
        for (const StepField& f : type->fields) {
            if (f.name[0] == '\0' || !f.help) continue;
            const std::string value = ValueOf(f);
            lines += Line("--" + std::string(f.name) + (value.empty() ? "" : " " + value), f.help + DefaultOf(*type, f));
        }
        if (type->offOption) lines += Line("--" + std::string(type->offOption), type->offHelp ? type->offHelp : "");
        if (lines.empty()) continue;
        text += std::string("\n") + (type->helpHeading ? type->helpHeading : type->title) + ":\n" + lines;
    }
    return text;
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
                        std::to_string(imaging::CodecOptions{}.*s.field) + ")";
            text += Line(option, help);
        }
    }
    return text;
}

/// --metadata, --copyright and --artist, with what each word drops and what each output
/// format holds, from their tables.
std::string MetadataLines() {
    std::string text = Line("--metadata WORD[,WORD...]",
                            "what of its source's EXIF, XMP and IPTC an output carries, where its format holds them "
                            "(the colour profile stays in every case); the no- words combine with commas:");
    for (const MetadataWord& w : MetadataWords()) text += Line("  " + std::string(w.word), w.help);
    text += Line("", "Each format holds (what it cannot hold is said beside the file):");
    for (const auto& [formats, held] : MetadataHeldTable()) text += Line("  " + formats, held);
    text += Line("--copyright TEXT", "write TEXT as the copyright (EXIF Copyright, XMP dc:rights) into every output "
                                     "that holds EXIF or XMP");
    text += Line("--artist TEXT", "write TEXT as the artist (EXIF Artist, XMP dc:creator) likewise");
    return text;
}

} // namespace

const std::string& UsageText() {
    static const std::string text =
        "Usage: lumenstack-batch COMMAND [OPTIONS] PATH...\n"
        "       lumenstack-batch watch COMMAND|--preset NAME [OPTIONS] FOLDER...\n"
        "       lumenstack-batch --help | --version | --list-presets\n"
        "\n"
        "Commands:\n"
        "  info FILE...          print each file's size, depth and format (header only)\n"
        "  convert, resize       convert and/or resize images\n"
        "  watermark             stamp a text and/or a picture on images\n"
        "  rotate                turn images by an angle\n"
        "  process               run the steps whose options are given, in their order\n"
        "  watch                 process each picture that arrives in the folders, as the\n"
        "                        command or preset after it would (see Watch below)\n"
        "  --list-presets        print the names of the saved presets, one per line\n"
        "\n"
        "A PATH is an image file or a folder; a folder adds its files (not sub-folders)\n"
        "whose extension names a known image format, in the order of their names.\n"
        "\n"
        "Output:\n" +
        Line("-f, --format EXT[,EXT...]", FormatsLine() + "; several: an output in each") +
        "  --sizes L[,L...]      an output at each long edge L (1-30000) in every format,\n"
        "                        made from the steps' result and named NAME-L.EXT\n"
        "  -o, --output DIR      output folder, created with its parents (default ~/ConvImages)\n"
        "  --name title|full|number|pattern\n"
        "                        name after the source's title (default), its full name,\n"
        "                        a prefix and a running number, or a pattern\n"
        "  --prefix TEXT         prefix for --name number (default NewImage)\n"
        "  --digits N            digits of the running number, 1-20 (default 4)\n"
        "  --pattern TEXT        names from tokens (implies --name pattern); a / makes\n"
        "                        sub-folders of the output folder: {name} the source's\n"
        "                        title, {ext} the output's extension (added when missing),\n"
        "                        {n} or {n:4} the place in the list from --start, {date} or\n"
        "                        {date:%Y%m%d} when taken (EXIF, else the file's time),\n"
        "                        {time}, {camera}, {make}, {w} and {h} the output's size,\n"
        "                        {folder} the source's folder, {preset}; {{ and }} for braces\n"
        "  --start N             the first number of a pattern's {n} (default 1)\n"
        "  --overwrite-sources   write each result over its source file (each one exists: give\n"
        "                        --if-exists overwrite too, or each is asked about or skipped)\n"
        "  --if-exists ask|overwrite|skip|stop\n"
        "                        an existing target: ask (on a terminal; otherwise skip),\n"
        "                        overwrite, skip it, or stop the batch (default ask); one\n"
        "                        that is write-protected is asked about even so, as rm\n"
        "                        asks, and skipped when there is no terminal\n"
        "  -r, --recursive       folders add the pictures of their sub-folders too, and the\n"
        "                        outputs mirror the tree under the output folder\n"
        "  --dry-run             print what each file would become and what would happen\n"
        "                        (write, overwrite, ask, skip, stop); read only the files'\n"
        "                        headers, write nothing, exit 0\n" +
        MetadataLines() +
        "  --keep-dates          give each output its source's modification and access times\n"
        "  --trash-originals     move each source whose output was written to the Trash\n"
        "                        (never one that failed, was skipped or was written over)\n"
        "  --srgb                convert every output to sRGB; otherwise a picture keeps its\n"
        "                        colour profile where the format holds one (JPEG, PNG, TIFF)\n"
        "                        and is converted to sRGB for the others\n"
        "  --max-size SIZE       a JPEG, WebP, AVIF or JPEG XL output of at most SIZE (500k,\n"
        "                        2m): the highest quality up to --quality whose file fits\n"
        "\n"
        "Codec options:\n" +
        CodecLines() + StepLines() +
        "\n"
        "Other:\n"
        "  --saved               options not given take the values last stored by Lumenstack\n"
        "  --preset NAME         options not given take the values of the preset NAME\n"
        "  --save-preset NAME    keep this batch's settings as the preset NAME (then run it\n"
        "                        when files are given)\n"
        "  --report FILE         write a JSON record of every source to FILE at the end (also\n"
        "                        when interrupted; never over a source, an output or a file\n"
        "                        that is no such report); see lumenstack-batch(1)\n"
        "  --jobs N              process N files at once (default 0: one per core); names,\n"
        "                        numbers, questions and the report keep the list's order\n"
        "  --shard K/N           take only the files at positions K, K+N, K+2N... of the\n"
        "                        sorted list, to split one list over N runners\n"
        "  -q, --quiet           no progress display\n"
        "  -h, --help            show this help\n"
        "  --version             show the program's version\n"
        "\n"
        "Watch (lumenstack-batch watch resize --width 800 -o OUT FOLDER, or watch --preset NAME ...):\n"
        "  each picture is taken once it is complete: closed after writing, or renamed into\n"
        "  place, and unchanged for the settle time; pictures already there at the start are\n"
        "  taken unless their output exists. One line a file on standard error; SIGTERM or\n"
        "  SIGINT ends it once the files at hand are done.\n" +
        Line("--keep", "leave each source where it is once its output is written (default)") +
        Line("--done DIR", "move each source whose output was written to DIR (never over a file there)") +
        Line("--trash-originals", "move each source whose output was written to the Trash") +
        Line("--settle SECONDS", "how long a file must stay unchanged before it is taken (default 2)") +
        Line("--if-exists skip|overwrite", "an existing output: leave it (default) or replace it") +
        Line("--report FILE", "append a JSON record of each file to FILE, one line each") +
        Line("--conf FILE", "read options from FILE: one a line, an option and its value on one line; no quoting, "
                            "no shell (the options of the service lumenstack-watch@NAME)") +
        "  A file that fails goes to FOLDER/failed/ with a NAME.txt that says why (left in\n"
        "  place with --keep); it is not taken again until it changes.\n"
        "\n"
        "Exit status: 0 when every file was written or deliberately skipped, 1 when any\n"
        "failed, 2 for a usage error.\n";
    return text;
}

namespace {

/// Text as roff reads it: backslashes and hyphens of option names escaped, and no line that
/// starts with a control character.
std::string Roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

/// A sentence of the manual from a help text: capitalised, ending with a full stop.
std::string Sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

/// The manual's tag line of an option: the option in bold, its value in italics or its words in
/// bold.
std::string TagLine(const StepField& f) {
    const std::string option = Roff("--" + std::string(f.name));
    if (f.kind == FieldKind::Flag) return ".B " + option;
    if (f.valueName && std::string(f.valueName).find('|') == std::string::npos)
        return ".BI " + option + " \" " + Roff(f.valueName) + "\"";
    std::string words;
    if (f.valueName) {
        const std::string names = f.valueName;
        size_t at = 0;
        while (at <= names.size()) {
            size_t bar = names.find('|', at);
            if (bar == std::string::npos) bar = names.size();
            const std::string word = names.substr(at, bar - at);
            const bool upper = !word.empty() && word[0] >= 'A' && word[0] <= 'Z';
            words += (words.empty() ? "" : "|") + std::string(upper ? "\\fI" : "\\fB") + Roff(word) + "\\fR";
            at = bar + 1;
        }
    } else {
        for (const FieldChoice& c : f.choices) words += (words.empty() ? "" : "|") + ("\\fB" + Roff(c.word) + "\\fR");
    }
    return ".BR " + option + " \" " + words + "\"";
}

} // namespace

std::string ManualStepOptions() {
    std::string text;
    for (const StepType* type : StepTypes()) {
        std::string entries;
        for (const StepField& f : type->fields) {
            if (f.name[0] == '\0' || !f.help) continue;
            std::string body = f.manual ? f.manual : Sentence(f.help + DefaultOf(*type, f));
            entries += ".TP\n" + TagLine(f) + "\n" + Roff(body) + "\n";
        }
        if (type->offOption)
            entries += ".TP\n.B " + Roff("--" + std::string(type->offOption)) + "\n" +
                       Roff(type->offManual ? type->offManual : Sentence(type->offHelp ? type->offHelp : "")) + "\n";
        if (entries.empty()) continue;
        text += ".SS " + std::string(type->helpHeading ? type->helpHeading : type->title) + "\n" + entries;
    }
    return text;
}

std::string ManualMetadataHeld() {
    std::string text = ".RS\n";
    for (const auto& [formats, held] : MetadataHeldTable()) {
        std::string tag;
        size_t at = 0;
        // each extension in bold, as the page shows file formats
        while (at <= formats.size()) {
            size_t comma = formats.find(", ", at);
            if (comma == std::string::npos) comma = formats.size();
            tag += (tag.empty() ? "" : ", ") + ("\\fB" + Roff(formats.substr(at, comma - at)) + "\\fR");
            at = comma + 2;
        }
        text += ".TP\n" + tag + "\n" + Roff(Sentence(held)) + "\n";
    }
    return text + ".RE\n";
}
