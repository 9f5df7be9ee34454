// SPDX-License-Identifier: GPL-3.0-or-later
// The help texts and the manual's sections of the options, both made from the option tables
// (the output's and the run's, the writers' settings of the format table, the steps' field
// tables), so that the help, each command's help and the manual cannot disagree.
#include "cli/options.h"

#include "engine/metadatamode.h"
#include "engine/steps/steplist.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <cctype>

namespace {

/// An option and its text: the text starts at column 24 (on a line of its own when the option
/// is longer) and is wrapped at column 88.
std::string Line(const std::string& option, const std::string& text) {
    // Both are columns counted in bytes from the left edge, the two leading spaces included, which
    // leaves 64 columns for the text.
    constexpr size_t kIndent = 24, kWidth = 88;
    std::string out = "  " + option;
    // Returns before the padding, so an option without text leaves no trailing spaces.
    if (text.empty()) return out + "\n";
    // At least one space must part the option from its text. An option of 21 characters fills 23
    // columns and is padded by one; an option of 22 already fills all 24, so its text starts on
    // the next line. Either way the text begins at the same column.
    if (out.size() < kIndent) out.resize(kIndent, ' ');
    else out += "\n" + std::string(kIndent, ' ');
    size_t column = kIndent;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word: at column 80 a word of 7 ends at 88 and stays, while
        // one of 8 would end at 89 and wraps. Words are not broken, and the first on a line is
        // placed whatever its length, so a word of more than 64 characters runs past the edge.
        if (column > kIndent && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(kIndent, ' ');
            column = kIndent;
        } else if (column > kIndent) {
            // No space is written at the start of a line. A leading space in the text gives an
            // empty word there and so leaves no trace, which lets CodecLines put a space before
            // the range even when a setting has no help text.
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps over the space just found. After the last word this is one past the text's size,
        // which ends the loop.
        at = end + 1;
    }
    return out + "\n";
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

/// The steps' options, one heading each, as their field tables declare them.
std::string StepLines(const std::vector<const StepType*>& types) {
    std::string text;
    for (const StepType* type : types) {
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

/// The names an option goes by in the help: "-o, --output".
std::string NamesOf(const CliOption& o) {
    for (const auto& [shortName, longName] : ShortOptionNames())
        if (longName == o.name) return shortName + ", " + o.name;
    return o.name;
}

/// The value an option takes as the help shows it: its own name for it, else its words.
std::string ValueOf(const CliOption& o) {
    if (!o.takesValue) return {};
    if (!o.value.empty()) return o.value;
    std::string words;
    for (const std::string& w : o.words) words += (words.empty() ? "" : "|") + w;
    return words.empty() ? "VALUE" : words;
}

/// The help's lines of the options of one section, in the table's order.
std::string OptionLines(OptionSection section) {
    std::string text;
    for (const CliOption& o : BatchOptions()) {
        if (o.section != section || o.help.empty()) continue;
        const std::string value = ValueOf(o);
        text += Line(NamesOf(o) + (value.empty() ? "" : " " + value), o.help) + o.helpAfter;
    }
    return text;
}

/// The options every batch command takes, around the steps' options of `steps`.
std::string OptionsText(const std::vector<const StepType*>& steps) {
    return "Output:\n" + OptionLines(OptionSection::Output) + "\nCodec options:\n" +
           OptionLines(OptionSection::Codec) + StepLines(steps) + "\nOther:\n" + OptionLines(OptionSection::Other) +
           Line("-h, --help", "show this help");
}

struct CommandText {
    const char* word;
    const char* shown; ///< how the list of commands names it; null: beside another
    const char* what;
};

const CommandText kCommands[] = {
    {"info", "info FILE...", "print each file's size, depth and format (header only)"},
    {"convert", "convert, resize", "convert and/or resize images"},
    {"resize", nullptr, "convert and/or resize images"},
    {"watermark", "watermark", "stamp a text and/or a picture on images"},
    {"rotate", "rotate", "turn images by an angle"},
    {"process", "process", "run the steps whose options are given, in their order"},
    {"watch", "watch", "process each picture that arrives in the folders, as the command or preset after it would"},
};

const char* const kPaths =
    "A PATH is an image file or a folder; a folder adds its files (not sub-folders)\n"
    "whose extension names a known image format, in the order of their names.\n"
    "- stands for standard input: one picture, its format told by its bytes.\n";

const char* const kExitStatus =
    "Exit status: 0 when every file was written or deliberately skipped, 1 when any\n"
    "failed or --if-exists stop stopped the batch, 2 for a usage error, 130 after\n"
    "SIGINT (Ctrl-C) and 143 after SIGTERM (the report is written first).\n";

std::string WatchLines() {
    return "  each picture is taken once it is complete: closed after writing, or renamed into\n"
           "  place, and unchanged for the settle time; pictures already there at the start are\n"
           "  taken unless their output exists. One line a file on standard error; SIGTERM or\n"
           "  SIGINT ends it once the files at hand are done.\n" +
           Line("--keep", "leave each source where it is once its output is written (default)") +
           Line("--done DIR", "move each source whose output was written to DIR (never over a file there)") +
           Line("--trash-originals", "move each source whose output was written to the Trash") +
           Line("--settle SECONDS", "how long a file must stay unchanged before it is taken (default 2)") +
           Line("--if-exists skip|overwrite", "an existing output: leave it (default) or replace it") +
           Line("--report FILE", "append a JSON record of each file to FILE, one line each") +
           Line("--conf FILE", "read options from FILE: one a line, an option and its value on one line; no "
                               "quoting, no shell (the options of the service lumenstack-watch@NAME)") +
           "  A file that fails goes to FOLDER/failed/ with a NAME.txt that says why (left in\n"
           "  place with --keep); it is not taken again until it changes.\n";
}

} // namespace

const std::string& UsageText() {
    static const std::string text = [] {
        std::string t = "Usage: lumenstack-batch COMMAND [OPTIONS] PATH...\n"
                        "       lumenstack-batch watch COMMAND|--preset NAME [OPTIONS] FOLDER...\n"
                        "       lumenstack-batch --help | --version | --list-presets\n"
                        "\n"
                        "Commands:\n";
        for (const CommandText& c : kCommands)
            if (c.shown) t += Line(c.shown, c.what + std::string(std::string(c.word) == "watch" ? " (see Watch below)" : ""));
        t += Line("--list-presets", "print the names of the saved presets, one per line");
        t += "\n" + std::string(kPaths) + "lumenstack-batch COMMAND --help shows the options of that command alone.\n\n";
        t += OptionsText(StepsOfCommand("")) + Line("--version", "show the program's version");
        t += "\nWatch (lumenstack-batch watch resize --width 800 -o OUT FOLDER, or watch --preset NAME ...):\n" +
             WatchLines();
        return t + "\n" + kExitStatus;
    }();
    return text;
}

std::vector<const StepType*> StepsOfCommand(const std::string& command) {
    std::vector<const StepType*> types;
    const auto kind = BatchCommands().find(command);
    const bool all = kind == BatchCommands().end() || kind->second == RecipeKind::Process;
    const Recipe recipe = all ? Recipe() : RecipeOfKind(kind->second);
    for (const StepType* type : StepTypes())
        if (all || recipe.Find(*type)) types.push_back(type);
    return types;
}

std::string CommandUsageText(const std::string& command) {
    const CommandText* found = nullptr;
    for (const CommandText& c : kCommands)
        if (command == c.word) found = &c;
    if (!found) return {};
    std::string what = found->what;
    what[0] = char(what[0] - 'a' + 'A');
    if (command == "info")
        return "Usage: lumenstack-batch info FILE...\n" + what +
               "; - reads one picture from standard input.\n"
               "Each file's line goes to standard output, each error to standard error; the exit\n"
               "status is 1 when a file cannot be read, 2 when none is given.\n";
    if (command == "watch")
        return "Usage: lumenstack-batch watch COMMAND|--preset NAME [OPTIONS] FOLDER...\n" + what +
               ".\nThe options of COMMAND (lumenstack-batch COMMAND --help) go with it, and these:\n" + WatchLines();
    std::string text = "Usage: lumenstack-batch " + command + " [OPTIONS] PATH...\n" + what + ".\n";
    if (command == "process")
        text += "Each step's options follow each other: an option of another step starts that step,\n"
                "and an option of a step already taken starts it once more; photos are turned\n"
                "upright first (unless --no-auto-orient).\n";
    return text + "\n" + kPaths + "\n" + OptionsText(StepsOfCommand(command)) + "\n" + kExitStatus;
}

std::string RoffText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        // A line break in the text may put a control character first on a line too.
        if (c == '\n') out += "\\&";
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string ManualSentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

namespace {

std::string Roff(const std::string& text) { return RoffText(text); }
std::string Sentence(std::string text) { return ManualSentence(std::move(text)); }

/// A value as the manual shows it: names to be replaced (EXT, DIR) in italics, words to be
/// typed as they are (title, ask) in bold, the rest (brackets, bars, commas) plain.
std::string RoffValue(const std::string& value) {
    std::string out;
    for (size_t at = 0; at < value.size();) {
        const auto wordy = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
        if (!wordy(value[at])) {
            out += Roff(std::string(1, value[at++]));
            continue;
        }
        size_t end = at;
        while (end < value.size() && wordy(value[end])) ++end;
        const std::string word = value.substr(at, end - at);
        const bool name = std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        out += std::string(name ? "\\fI" : "\\fB") + Roff(word) + "\\fR";
        at = end;
    }
    return out;
}

/// The manual's tag line of an option of the output and the run: its names in bold, then its
/// value.
std::string TagLine(const CliOption& o) {
    std::string names;
    for (const auto& [shortName, longName] : ShortOptionNames())
        if (longName == o.name) names = "\\fB" + Roff(shortName) + "\\fR, ";
    names += "\\fB" + Roff(o.name) + "\\fR";
    const std::string value = ValueOf(o);
    return names + (value.empty() ? "" : " " + RoffValue(value));
}

/// The manual's entries of the options of one section, in the table's order.
std::string ManualEntries(OptionSection section) {
    std::string text;
    for (const CliOption& o : BatchOptions()) {
        if (o.section != section || o.help.empty()) continue;
        text += ".TP\n" + TagLine(o) + "\n" + (o.manual.empty() ? Roff(Sentence(o.help)) : o.manual) + "\n";
    }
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

std::string HelpLine(const std::string& option, const std::string& text) { return Line(option, text); }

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

std::string ManualOptions() {
    return ".SS Output\n" + ManualEntries(OptionSection::Output) +
           ".SS Codec options\nEach sets the option of the formats that have it; the others ignore it.\n" +
           ManualEntries(OptionSection::Codec) + ManualStepOptions() + ".SS Other\n" + ManualEntries(OptionSection::Other);
}
