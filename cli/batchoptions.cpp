// SPDX-License-Identifier: GPL-3.0-or-later
// The options of the output and the writers.
#include "cli/options.h"
#include "cli/optionvalues.h"

#include "engine/metadatamode.h"
#include "engine/namepattern.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <optional>

namespace {

/// Every extension an output format is accepted under.
std::vector<std::string> FormatWords() {
    // Joins the extension lists of the rows in row order, so every spelling of a format is a word
    // of its own here, while OfferedFormats names just one for each row. The result becomes the
    // word list of the --format entry.
    std::vector<std::string> words;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        for (const std::string& ext : imaging::SplitExtensions(row.codec->extensions)) words.push_back(ext);
    return words;
}

/// The first extension of every output format, as the help names them.
std::vector<std::string> OfferedFormats() {
    // substr(1) takes off the leading dot. A row's extension must not be empty, as substr would
    // then throw.
    std::vector<std::string> offered;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats()) offered.push_back(row.extension.substr(1));
    return offered;
}

/// The output format row one of whose extensions is `word`; -1 for none.
int OutputRowOf(const std::string& word) {
    // The index is the distance of the matching row from the start of the table. This holds only
    // while OutputFormats() hands out the same contiguous array at each call. The comparison is
    // exact, capitals included, and the first row that has the word wins.
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        for (const std::string& ext : imaging::SplitExtensions(row.codec->extensions))
            if (word == ext) return int(&row - imaging::OutputFormats().data());
    return -1;
}

/// "a, b or c".
std::string Alternatives(const std::vector<std::string>& words) {
    std::string text;
    // The separator is chosen before each word: none before the first, "or" before the last, a
    // comma otherwise. Two words give "a or b", and one word stands alone because the test for the
    // first comes before the test for the last.
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

/// The first members of a table of (word, value) pairs.
template <typename Table> std::vector<std::string> WordsOf(const Table& table) {
    // Works for tables with any second type, so the words offered for an option come from the same
    // table that its parser searches.
    std::vector<std::string> words;
    for (const auto& entry : table) words.push_back(entry.first);
    return words;
}

/// "a, b, c".
std::string Listed(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

/// The word -f takes for a format row (its first extension).
std::string FormatWord(const imaging::Codec& codec) {
    // A row without extensions falls back to the codec's name, so that exts[0] is never read from
    // an empty list.
    const std::vector<std::string> exts = imaging::SplitExtensions(codec.extensions);
    return exts.empty() ? std::string(codec.name) : exts[0];
}

/// The output formats whose rows have what `has` asks, as -f names them, in the list's order.
std::vector<std::string> RowNames(bool (*has)(const imaging::Codec&)) {
    // The test is a plain function pointer, so callers can pass only lambdas that capture nothing.
    // --max-size asks for the rows with a quality field and --srgb for those that hold a colour
    // profile, which keeps both help texts in step with the format table.
    std::vector<std::string> names;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        if (has(*row.codec)) names.push_back(FormatWord(*row.codec));
    return names;
}

/// What a batch writes without -f, as the engine's default output settings have it: the
/// extension of a format row, or, for a number outside the rows (the mark of each source's own
/// format), empty.
std::string DefaultFormatWord() {
    // Asks a default-built OutputSettings instead of repeating its value, so the help follows when
    // the engine's default changes.
    const int row = OutputSettings{}.formatRow;
    // Both ends are checked before the number is used as an index, and the sign is tested before
    // the cast to an unsigned type.
    if (row < 0 || size_t(row) >= imaging::OutputFormats().size()) return {};
    return imaging::OutputFormats()[size_t(row)].extension.substr(1);
}

/// The help of -f: the output formats by their first extensions, and the one taken without it.
std::string FormatsHelp() {
    std::string words;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        words += (words.empty() ? "" : " ") + row.extension.substr(1);
    // An empty word means that there is no single default format and selects the longer wording.
    // Otherwise the word itself is printed: png would give "(default png)".
    const std::string fixed = DefaultFormatWord();
    return words +
           (fixed.empty() ? " (default: each source's own format where it can be written, png otherwise)"
                          : " (default " + fixed + ")") +
           "; several: an output in each";
}

/// The manual's text of -f: every output format with every extension it is taken under.
std::string FormatsManual() {
    // This is roff source, not plain text. A macro such as .BR is recognised only at the start of
    // a line, so the line feeds around each call must stay.
    std::string text = "The output format, by one of its extensions (several, separated by commas, give an output in\n"
                       "each, as in\n.BR \"\\-f jpg,webp,avif\" ):\n";
    const auto rows = imaging::OutputFormats();
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> exts = imaging::SplitExtensions(rows[i].codec->extensions);
        // The leading extension comes from the row and the others from its codec's list, which may
        // hold the leading one too; the comparison below keeps it from being named twice.
        const std::string first = rows[i].extension.substr(1);
        // The "or" is a line of its own ahead of the last format, which is why the format before
        // it gets no comma.
        if (i + 1 == rows.size()) text += "or\n";
        text += ".BR " + first;
        std::string others;
        // The .BR macro sets its arguments in bold and roman by turns, so the quoted pieces have
        // to fall on the roman turns. With jpg leading and jpeg and jpe after it, the line reads
        // .BR jpg " (also " jpeg ", " jpe ) and the three extensions come out bold.
        for (const std::string& e : exts)
            if (e != first) others += (others.empty() ? " \" (also \" " : " \", \" ") + e;
        // "a, b, c or d."
        const char* end = i + 1 == rows.size() ? "." : i + 2 == rows.size() ? "" : ",";
        // Without further extensions the punctuation needs a space before it to become the roman
        // argument, and no space is written when there is no punctuation. With further ones it is
        // joined to the closing parenthesis, which already stands on a roman turn.
        text += (others.empty() ? std::string(*end ? " " : "") + end : others + " )" + end) + "\n";
    }
    // Makes the same choice as FormatsHelp from the same word, so the manual and --help name the
    // same default.
    const std::string fixed = DefaultFormatWord();
    text += fixed.empty() ? "Without it, each output takes its source's format where that format can be written (a PNG\n"
                            "stays a PNG, a JPEG a JPEG), and\n.B png\nwhere it cannot.\n"
                          : "The default is\n.BR " + fixed + " .\n";
    return text + ".B lumenstack\\-batch \\-\\-help\nlists the formats of the installed program.";
}

/// The help and the manual of a writer's option, from every format row that has it: its range
/// and each format's default, as the rows and CodecOptions state them; each row's note of it
/// goes into the manual.
void DescribeCodecOption(std::vector<CliOption>& t, const std::string& name) {
    // The first row with the option supplies the help text, the choices, the flag mark and the
    // range. The defaults and the notes are gathered from all the rows.
    const imaging::CodecSetting* first = nullptr;
    std::vector<std::pair<std::string, int>> defaults; // (format, its default)
    std::string notes;
    for (const imaging::Codec* row : imaging::FormatRows())
        for (const imaging::CodecSetting& s : row->settings) {
            // A setting without a command-line option has a null name here, and the null test must
            // come first because the comparison reads the string.
            if (!s.cliOption || name != s.cliOption) continue;
            if (!first) first = &s;
            // Reads the default through the member pointer from a fresh CodecOptions. It is the
            // same field that the option's parser writes, so a changed default shows in the help
            // by itself.
            defaults.emplace_back(FormatWord(*row), imaging::CodecOptions{}.*s.field);
            if (s.cliManual) notes += std::string(notes.empty() ? "" : " ") + s.cliManual;
        }
    // No row has this option, so there is nothing to describe. Past this point defaults holds at
    // least one entry, which the uses of defaults[0] below rely on.
    if (!first) return;
    std::string help = first->cliHelp ? first->cliHelp : "";
    // A number option has neither words to choose from nor a fixed flag value. Only this kind gets
    // a range and a default in its help, and N as its argument.
    const bool number = first->choices.empty() && first->cliFlagValue == 0;
    if (number) {
        const bool same = std::all_of(defaults.begin(), defaults.end(),
                                      [&](const auto& d) { return d.second == defaults[0].second; });
        // If jpg defaults to 90 and webp to 80, this becomes "jpg 90, webp 80" and the help ends
        // in "(default for jpg 90, webp 80)". If both are 90, the loop gives "90, 90", which is
        // then replaced by a single 90 for "(default 90)".
        std::string told;
        for (const auto& [format, value] : defaults)
            told += (told.empty() ? "" : ", ") + (same ? std::string() : format + " ") + std::to_string(value);
        if (same) told = std::to_string(defaults[0].second);
        // The range shown is that of the first row, while the parser in AddCodecOptions checks
        // every row against its own limits. Rows that share an option name therefore need the same
        // range for this text to hold for all of them.
        help += " " + std::to_string(first->minValue) + "-" + std::to_string(first->maxValue) + " (default " +
                (same ? told : "for " + told) + ")";
    }
    // The manual starts from the finished help, so this has to stay after the range and default
    // were added. The rows' notes go into the manual only and do not show in --help.
    std::string manual = ManualSentence(help);
    if (!notes.empty()) manual += " " + notes;
    Describe(t, OptionSection::Codec, number ? "N" : "", help, RoffText(manual));
}

// One table serves the parser and, through WordsOf, the list of accepted words. The message for a
// wrong word is written by hand beside the parser, so a new word has to be added there too. The
// same goes for the three tables below.
const std::pair<const char*, NameOption> kNames[] = {
    {"title", kNameAfterTitle}, {"full", kNameAfterFullName}, {"number", kNameNumbered}, {"pattern", kNamePattern}};
// The value is what goes into firstFrame, hence false for all and true for first.
const std::pair<const char*, bool> kFrames[] = {{"all", false}, {"first", true}};
// No word stands for the other state, so --pages can turn separate page outputs on but not off.
const std::pair<const char*, bool> kPages[] = {{"each", true}};
const std::pair<const char*, IfExists> kAnswers[] = {
    {"ask", IfExists::Ask}, {"overwrite", IfExists::Overwrite}, {"skip", IfExists::Skip}, {"stop", IfExists::Stop}};

} // namespace

// Each entry holds the option's name, whether it takes a value, a parser that writes into the
// BatchRequest and, for options with fixed words, the list of them. A parser returns an empty
// string when it took the value and the error text otherwise. Describe is given no option name, so
// each call has to stay directly behind the push_back of the option it belongs to.
void AddOutputOptions(std::vector<CliOption>& t) {
    t.push_back({"--format", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // One format, or several separated by commas: an output in each.
                     std::vector<int> rows;
                     // Start of the current word. For "jpg,webp" the first round finds the comma
                     // at 3, takes "jpg" and moves on to 4; the second finds no comma, takes the
                     // rest and ends the loop.
                     size_t at = 0;
                     for (;;) {
                         const size_t comma = v.find(',', at);
                         const std::string word = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                         const int row = OutputRowOf(word);
                         // A doubled comma gives an empty word, and quoting that would show the
                         // user nothing, so the whole value is quoted instead. The message offers
                         // one extension for each format, although the others are accepted too.
                         if (row < 0) return BadValue("--format", word.empty() ? v : word, Alternatives(OfferedFormats()));
                         // Repeats are found by row and not by word, so two extensions of one
                         // format give a single output. The order of first mention is kept,
                         // because the first row is stored apart from the others.
                         if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
                         if (comma == std::string::npos) break;
                         at = comma + 1;
                     }
                     // The loop cannot end without at least one row, so rows[0] exists. The
                     // request is changed only after every word has passed. For "jpg,webp,avif"
                     // the row of jpg goes into formatRow and the other two into moreFormats,
                     // replacing what was there; a single format leaves moreFormats empty.
                     r.recipe.output.formatRow = rows[0];
                     r.recipe.output.moreFormats.assign(rows.begin() + 1, rows.end());
                     return {};
                 },
                 FormatWords()});
    Describe(t, OptionSection::Output, "EXT[,EXT...]", FormatsHelp(), FormatsManual());
    t.push_back({"--sizes", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // Collected apart from the request, so that a bad part further along leaves
                     // the sizes already in the recipe as they were.
                     std::vector<int> sizes;
                     size_t at = 0;
                     for (;;) {
                         const size_t comma = v.find(',', at);
                         // The limits also keep each number within the range of int for the casts
                         // below.
                         const auto n = ParseLong(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at), 1, 30000);
                         // Quotes the whole value, not just the part that was refused.
                         if (!n) return BadValue("--sizes", v, "long edges between 1 and 30000, separated by commas");
                         // "1600,800,1600" keeps 1600 and 800, in the order given. The size goes
                         // into the output's name, so a repeated edge would ask for the same name
                         // twice.
                         if (std::find(sizes.begin(), sizes.end(), int(*n)) == sizes.end()) sizes.push_back(int(*n));
                         if (comma == std::string::npos) break;
                         at = comma + 1;
                     }
                     // Replaces the list instead of adding to it, so of two --sizes options the
                     // last one counts.
                     r.recipe.output.sizes = sizes;
                     return {};
                 }});
    Describe(t, OptionSection::Output, "L[,L...]",
             "an output at each long edge L (1-30000) in every format, made from the steps' result and named "
             "NAME-L.EXT",
             R"roff(An output at each long edge
.I L
(1 to 30000), in every format of
.BR \-\-format ,
each made from the result of the steps (with their
.B \-\-filter
and
.BR \-\-shrink\-only )
and named with its size after the title:
.B \-\-sizes 1600,800
writes
.I photo\-1600.jpg
and
.IR photo\-800.jpg .
Every output is a record of its own in the report.
Neither several formats nor sizes go with
.BR \-\-overwrite\-sources .)roff");
    t.push_back({"--output", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     if (v.empty()) return "--output needs a folder";
                     // "-" is standard output (a folder of that name is still ./-).
                     r.toStdout = v == "-";
                     // Set for "-" as well as for a folder, so an explicit choice can be told from
                     // the default.
                     r.outputGiven = true;
                     // With "-" the folder in the recipe stays as it was. A later --output with a
                     // folder sets toStdout back to false above, so the last one given wins.
                     if (!r.toStdout) r.recipe.output.outputDir = v;
                     return {};
                 }});
    Describe(t, OptionSection::Output, "DIR",
             "output folder, created with its parents (default ~/ConvImages); - writes the one result to standard "
             "output (the default when the only PATH is -)",
             R"roff(The output folder, created with its parents (default
.IR ~/ConvImages ).
.B \-o \-
writes the result to standard output instead, and nothing else goes there (every message
goes to standard error): one input, one output format and no
.BR \-\-sizes .
It is the default when the only
.I PATH
is
.B \-
(standard input), as in
.BR "lumenstack\-batch convert \-f webp \- < a.jpg > a.webp" .)roff");
    t.push_back({"--name", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     for (const auto& [word, option] : kNames) {
                         if (v != word) continue;
                         r.recipe.output.nameOption = option;
                         // The word title names the default, so nameOption alone could not show
                         // that --name was given; this flag records it.
                         r.nameGiven = true;
                         return {};
                     }
                     return BadValue("--name", v, "title, full, number or pattern");
                 },
                 WordsOf(kNames)});
    Describe(t, OptionSection::Output, "",
             "name after the source's title (default), its full name, a prefix and a running number, or a pattern",
             R"roff(Name each result after the source's title with the new extension
.RB ( title ,
the default), after its full name plus the new extension
.RB ( full ),
by a prefix and a running number
.RB ( number ),
or by the tokens of
.B \-\-pattern
.RB ( pattern ).
Standard input is named
.IR stdin .)roff");
    t.push_back({"--prefix", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // The prefix starts a file name, where a slash would lead into another
                     // folder. Nothing else is checked here, and an empty prefix is taken as it
                     // is.
                     if (v.find('/') != std::string::npos) return "--prefix may not contain '/'";
                     r.recipe.output.prefix = v;
                     return {};
                 }});
    Describe(t, OptionSection::Output, "TEXT", "prefix for --name number (default NewImage)",
             R"roff(The prefix of
.B \-\-name number
(default NewImage).)roff");
    t.push_back({"--digits", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // The upper limit of 20 also makes the cast to int below lossless. A refused
                     // value leaves the digits in the recipe unchanged.
                     auto n = ParseLong(v, 1, 20);
                     if (!n) return BadValue("--digits", v, "an integer between 1 and 20");
                     r.recipe.output.digits = int(*n);
                     return {};
                 }});
    Describe(t, OptionSection::Output, "N", "digits of the running number, 1-20 (default 4)");
    t.push_back({"--pattern", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // Parsed here only to check it, so that a mistake such as an unknown token is
                     // reported as an error of this option. The recipe keeps the text and not the
                     // parsed form.
                     const ParsedPattern parsed = ParseNamePattern(v);
                     if (!parsed.Ok()) return "--pattern: " + PatternProblemText(parsed);
                     r.recipe.output.pattern = v;
                     // Records that a pattern was given, for the rule that --pattern implies
                     // --name pattern. The name option itself is not changed here, so the result
                     // does not depend on which of the two options comes first in this parser.
                     r.patternGiven = true;
                     return {};
                 }});
    Describe(t, OptionSection::Output, "TEXT",
             "names from tokens (implies --name pattern); a / makes sub-folders of the output folder: {name} the "
             "source's title, {ext} the output's extension (added when missing), {n} or {n:4} the place in the list "
             "from --start, {date} or {date:%Y%m%d} when taken (EXIF, else the file's time), {time}, {camera}, "
             "{make}, {w} and {h} the output's size, {folder} the source's folder, {preset}, {page} the page of "
             "--pages each or --page; {{ and }} for braces",
             R"roff(Name each result by a pattern (and so
.BR "\-\-name pattern" ).
A
.B /
in the pattern makes sub\-folders of the output folder, created with their parents. The
tokens:
.RS
.TP
.B {name}
the source's name without its extension;
.TP
.B {ext}
the output's extension, without its dot; added after a dot at the end when the pattern
does not end with
.BR .{ext} ;
.TP
.BR {n} ", " {n:\fIW\fB}
a counter: the file's place in the list, counted from
.BR \-\-start ,
the same on every run (with at least
.I W
digits, 1 to 20);
.TP
.BR {date} ", " {date:\fIFORMAT\fB}
when the photo was taken (EXIF DateTimeOriginal), else the file's modification time, in
the
.BR strftime (3)
.I FORMAT
(default
.BR %Y\-%m\-%d );
.TP
.BR {time} ", " {time:\fIFORMAT\fB}
the same, with the default format
.BR %H\-%M\-%S ;
.TP
.B {camera}
the camera's model (EXIF Model), or
.BR unknown ;
.TP
.B {make}
the camera's maker (EXIF Make), or
.BR unknown ;
.TP
.BR {w} ", " {h}
the output's width and height in pixels, after every step;
.TP
.B {folder}
the name of the source's folder;
.TP
.B {preset}
the name of the preset of
.B \-\-preset
(or
.BR \-\-save\-preset ),
empty without one;
.TP
.B {page}
the page of a document an output holds alone (with
.B \-\-pages each
or
.BR \-\-page ),
empty for an output of the whole file.
.RE
.IP
.B {{
and
.B }}
write a brace. A token's value never makes a folder or leaves the output folder: a
.BR / ,
a
.B ..
and control characters in it become
.BR _ ,
a value from the file's metadata is cut to 64 bytes, and a folder name left empty is left
out. An unknown token is a usage error. Two files that come to one name are treated as with
the other names: the later one takes a free name beside it, and an output of
.B \-\-sizes
has its size after the name. For example,
.B \-\-pattern \(aq{date:%Y}/{date:%m}/{date}_{name}_{n:4}\(aq
writes
.I 2026/12/2026\-12\-24_Christmas_0001.jpg
under the output folder.)roff");
    t.push_back({"--start", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // Zero is a valid start, unlike for the sizes, digits and pages. The limit
                     // fits a 32-bit int, so the cast below loses nothing, and the message takes
                     // it from the same constant.
                     auto n = ParseLong(v, 0, kMaxPatternStart);
                     if (!n) return BadValue("--start", v, "an integer between 0 and " + std::to_string(kMaxPatternStart));
                     r.recipe.output.patternStart = int(*n);
                     return {};
                 }});
    Describe(t, OptionSection::Output, "N", "the first number of a pattern's {n} (default 1)",
             R"roff(The number the pattern's
.B {n}
gives the first file of the list, 0 to 999999999 (default 1).)roff");
    // A flag: the second member is false and the parser ignores its string. It returns
    // std::string() because a lambda without a written return type cannot deduce one from empty
    // braces. It does not touch ifExists, so the answer for existing targets still has to be given
    // separately.
    t.push_back({"--overwrite-sources", false, [](BatchRequest& r, const std::string&) {
                     r.recipe.output.overSources = true;
                     return std::string();
                 }});
    Describe(t, OptionSection::Output, "",
             "write each result over its source file, never with less than it held (frames, pages, depth, "
             "colours, transparency, metadata), nor one read damaged or changed since it was read (each one "
             "exists: give --if-exists overwrite too, or each is asked about or skipped)",
             R"roff(Write each result over its source file, and only where it loses nothing the source held: a
source whose result would drop frames of its animation, pages, bits of depth, its CMYK
colours, its transparency, its colour profile or its EXIF, XMP, IPTC or comment is kept as
it is, and so is one that was not read whole (cut short, damaged) or that changed on disk
(its size, time or inode) between the reading and the writing. Such a file fails with the
reason, and the exit status is 1.
Every source is a target that exists, so give
.B \-\-if\-exists overwrite
with it: otherwise each file is asked about on the terminal, and without a terminal every
file is skipped.
A source that is a symbolic link stays one: the file it leads to gets the result, and the
file's warning says so.)roff");
    t.push_back({"--if-exists", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // The answer ends up in two places: ifExists takes it as it is, and
                     // skipExisting becomes true for skip and false for the other three words. It
                     // has to be written for each of them, since a true kept from before would
                     // otherwise outlive --if-exists overwrite.
                     for (const auto& [word, answer] : kAnswers)
                         if (v == word) {
                             r.ifExists = answer;
                             // The policy given here decides over the one a preset or the
                             // window's settings keep.
                             r.recipe.output.skipExisting = answer == IfExists::Skip;
                             return {};
                         }
                     return BadValue("--if-exists", v, "ask, overwrite, skip or stop");
                 },
                 WordsOf(kAnswers)});
    Describe(t, OptionSection::Output, "",
             "an existing target: ask (on a terminal; otherwise skip), overwrite, skip it, or stop the batch there "
             "with status 1 (default ask); one that is write-protected is asked about even so, as rm asks, and "
             "skipped when there is no terminal",
             R"roff(What to do when a target exists: ask on the terminal (without a terminal the file is
skipped, and named as such), overwrite it, skip it, or stop the batch there (default
.BR ask ).
A stop names the file it stopped at and ends with status 1; the files after it are
reported as skipped.
A target that the user may not write (its owner made it read\-only, as
.BR "chmod a\-w" )
is asked about on the terminal before it is replaced, with
.B overwrite
too, as
.BR rm (1)
asks; without a terminal it is skipped, and named as such.
A target that appears while its file is written (another program, another
.B \-\-shard
writing the same folder) is replaced only with
.BR overwrite ;
otherwise it is skipped, asked about, or stops the batch as an existing one would.)roff");
    t.push_back({"--metadata", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // all, none, or no-... words separated by commas
                     const std::optional<MetadataMode> mode = ParseMetadataWords(v);
                     // The message lists the parts from the table of words, so a new one shows up
                     // by itself. The words for all and none are left out of that list because
                     // they stand alone and are not joined by commas.
                     if (!mode) {
                         std::string parts;
                         for (const MetadataWord& w : MetadataWords())
                             if (w.part != MetadataMode::All && w.part != MetadataMode::None)
                                 parts += (parts.empty() ? "" : ",") + std::string(w.word);
                         return BadValue("--metadata", v,
                                         "all, no-location or none, or what to leave out joined by commas (" + parts + ")");
                     }
                     r.recipe.output.metadata = *mode;
                     return {};
                 },
                 [] {
                     // The lambda is called on the spot, so the entry holds a finished list of
                     // strings. Unlike in the error text above, no word is filtered out, as the
                     // ones for all and none are accepted too.
                     std::vector<std::string> words;
                     for (const MetadataWord& w : MetadataWords()) words.push_back(w.word);
                     return words;
                 }()});
    Describe(t, OptionSection::Output, "WORD[,WORD...]",
             "what of its source's EXIF, XMP and IPTC an output carries, where its format holds them (the colour "
             "profile stays in every case); the no- words combine with commas:",
             R"roff(What of its source's EXIF, XMP and IPTC data an output carries, where its format holds them:
.B all
of it (the default);
.BR none :
nothing but the orientation, where the pixels still need it, and what
.B \-\-copyright
and
.B \-\-artist
give; or all but the parts these words name, one or several joined by commas
.RI ( no\-location,no\-thumbnail ):
.B no\-location
the GPS position, the place names (city, region, country) and the maker's notes, which can
hold the position too;
.B no\-camera\-serials
the serial numbers of the camera and the lens and the owner's name (a maker's note that cannot
be read goes whole, as it may hold them);
.B no\-maker\-notes
the camera maker's notes;
.B no\-thumbnail
the small preview picture in the EXIF.
The colour profile is kept in every case.
An output whose pixels were turned upright says orientation 1, and an EXIF thumbnail is drawn
anew from the output when its pixels changed.
Each format holds:
)roff" + ManualMetadataHeld() +
                 R"roff(.IP
What of the data the choice keeps a format cannot hold is said beside the file, as
.IR "metadata: EXIF, XMP and IPTC not kept (GIF holds none)" .
A format that holds XMP but no IPTC gets the IPTC's fields in its XMP, under the properties
the IPTC Core schema gives them (where the XMP has none of its own), and the file says
.IR "metadata: IPTC kept in the XMP only (WEBP holds no IPTC)" .)roff");
    // Beneath it in the help: what each word drops, and what each format holds, from their tables.
    {
        std::string table;
        for (const MetadataWord& w : MetadataWords()) table += HelpLine("  " + std::string(w.word), w.help);
        table += HelpLine("", "Each format holds (what it cannot hold is said beside the file):");
        for (const auto& [formats, held] : MetadataHeldTable()) table += HelpLine("  " + formats, held);
        t.back().helpAfter = table;
    }
    t.push_back({"--copyright", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // Stored as given, without a check of its length or characters; an empty text
                     // passes too.
                     r.recipe.output.copyright = v;
                     return {};
                 }});
    Describe(t, OptionSection::Output, "TEXT",
             "write TEXT as the copyright (EXIF Copyright, XMP dc:rights) into every output that holds EXIF or XMP",
             R"roff(Write
.I TEXT
as the copyright into every output that holds EXIF or XMP (EXIF Copyright, XMP dc:rights) and
into the IPTC it carries (Copyright Notice), in place of the source's.)roff");
    t.push_back({"--artist", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // Kept in a field of its own beside the metadata mode, as the text is written
                     // even when --metadata none drops the source's data.
                     r.recipe.output.artist = v;
                     return {};
                 }});
    Describe(t, OptionSection::Output, "TEXT", "write TEXT as the artist (EXIF Artist, XMP dc:creator) likewise",
             R"roff(Write
.I TEXT
as the artist, likewise (EXIF Artist, XMP dc:creator, IPTC By-line).)roff");
    t.push_back({"--frames", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // The word all stores false instead of leaving the field alone, so it also
                     // undoes a true that the recipe held before.
                     for (const auto& [word, first] : kFrames)
                         if (v == word) {
                             r.recipe.output.firstFrame = first;
                             return {};
                         }
                     return BadValue("--frames", v, "all or first");
                 },
                 WordsOf(kFrames)});
    Describe(t, OptionSection::Output, "",
             "an animation keeps every frame where the output format holds frames (GIF, WebP, AVIF; the default), "
             "or only its first",
             R"roff(An animated GIF, WebP or AVIF keeps every frame, with each frame's delay and the loop count,
in an output format that holds frames (GIF, WebP, AVIF), every step made on every frame
(\fBall\fR, the default); or it gives its first frame only (\fBfirst\fR). A format that holds
one picture gets the first frame, and the file's report says
.IR "animation: N frames, the first kept" .)roff");
    t.push_back({"--page", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // The number is stored as the user counts, from 1, without a shift to zero.
                     // Whether a file has such a page is not known while options are read, so only
                     // the range is checked.
                     auto n = ParseLong(v, 1, 1000000);
                     if (!n) return BadValue("--page", v, "a page number from 1");
                     r.recipe.output.page = int(*n);
                     return {};
                 }});
    Describe(t, OptionSection::Output, "N", "a document of pages (TIFF) gives its page N only",
             R"roff(A document of pages (a multi\-page TIFF) gives its page
.I N
only (1 is the first); another file has no page after its first, and fails.
Without it a TIFF output keeps every page, through every step, and another format gets the
first with the warning
.IR "pages: N, the first kept" .)roff");
    t.push_back({"--pages", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // Any word but the one in the table is refused, so this parser never sets
                     // eachPage to false.
                     for (const auto& [word, each] : kPages)
                         if (v == word) {
                             r.recipe.output.eachPage = each;
                             return {};
                         }
                     return BadValue("--pages", v, "each");
                 },
                 WordsOf(kPages)});
    Describe(t, OptionSection::Output, "",
             "each page of a document is an output of its own, NAME-pN.EXT (or named by a pattern's {page})",
             R"roff(Each page of a document is an output of its own, named with
.BI \-p N
after the title
.RI ( scan\-p1.png ", " scan\-p2.png ),
or where a
.B \-\-pattern
puts its
.BR {page} ;
a file of one picture gives
.IR NAME\-p1 .)roff");
    // The flag can only be switched on: no entry added here sets keepDates back to false.
    t.push_back({"--keep-dates", false, [](BatchRequest& r, const std::string&) {
                     r.recipe.output.keepDates = true;
                     return std::string();
                 }});
    Describe(t, OptionSection::Output, "", "give each output its source's modification and access times");
    // Only notes the wish in the recipe; nothing is moved while the options are read.
    t.push_back({"--trash-originals", false, [](BatchRequest& r, const std::string&) {
                     r.recipe.output.trashOriginals = true;
                     return std::string();
                 }});
    Describe(t, OptionSection::Output, "",
             "move each source whose output was written to the Trash (never one that failed, was skipped or was "
             "written over)",
             R"roff(Move each source whose output was written to the Trash, where the file manager can restore
it; never a source whose output failed or was skipped, nor one written over.)roff");
}

// Adds two options written out by hand, then those that the format rows ask for. A new setting
// with a cliOption in a codec's row becomes an option without a change here, because its parser
// and its help are both driven by the row's limits, choices or flag value.
void AddCodecOptions(std::vector<CliOption>& t) {
    t.push_back({"--max-size", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // A number of KB, or with k or m after it (KB, MB of 1024).
                     std::string digits = v;
                     // The result is counted in KB, so 500 and 500k both give 500, and 2m gives 2
                     // * 1024 = 2048.
                     long scale = 1;
                     // Both branches test for an empty string first, since back() and pop_back()
                     // must not be called on one. At most one letter is taken off, and the rest
                     // has to pass as a number.
                     if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) digits.pop_back();
                     else if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) {
                         digits.pop_back();
                         scale = 1024;
                     }
                     // The limit is applied twice. Before the multiplication it keeps the product
                     // at 1,024,000,000 or less, which fits even a 32-bit long; after it, the real
                     // size is checked. So 976m gives 999424 and passes, while 977m gives 1000448
                     // and is refused.
                     auto n = ParseLong(digits, 1, 1'000'000);
                     if (!n || *n * scale > 1'000'000)
                         return BadValue("--max-size", v, "a size such as 500k or 2m (at most 1000000k)");
                     r.recipe.output.codec.maxKilobytes = int(*n * scale);
                     return {};
                 }});
    Describe(t, OptionSection::Output, "SIZE",
             "a " + Alternatives(RowNames([](const imaging::Codec& c) { return c.qualityField != nullptr; })) +
                 " output of at most SIZE (500k, 2m): the highest quality up to --quality whose file fits",
             "Make each " + Alternatives(RowNames([](const imaging::Codec& c) { return c.qualityField != nullptr; })) +
                 R"roff( output at most
.I SIZE
(in KB, or with
.B k
or
.B m
after the number: 500k, 2m; 1024 bytes a KB): its quality is the highest, up to the one
chosen, whose file fits, found in at most eight encodes.
When even the lowest quality gives a larger file, that smallest file is written and the
run says so beside the file.)roff");
    t.push_back({"--srgb", false, [](BatchRequest& r, const std::string&) {
                     r.recipe.output.toSrgb = true;
                     return std::string();
                 }});
    {
        // The names come from the rows that hold a colour profile, and the one list goes into both
        // the help and the manual.
        const std::string holders = Listed(RowNames([](const imaging::Codec& c) { return c.holdsIcc; }));
        Describe(t, OptionSection::Output, "",
                 "convert every output to sRGB; otherwise a picture keeps its colour profile where the format holds "
                 "one (" + holders + ") and is converted to sRGB for the others",
                 "Convert every result to sRGB, embedding no colour profile. By default a picture with a colour\n"
                 "profile keeps it in the formats that hold one (" + holders + ") and is converted to sRGB for the\n"
                 "others; a picture without one is taken as sRGB and left as it is.");
    }
    // One option may set the same kind of setting of several formats (--quality), so each
    // option name is added once and sets every row's setting of that name.
    std::vector<std::string> seen;
    // The options are added in the order in which the rows first mention them.
    for (const imaging::Codec* row : imaging::FormatRows()) {
        for (const imaging::CodecSetting& setting : row->settings) {
            if (!setting.cliOption) continue;
            const std::string name = setting.cliOption;
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            // A value other than zero marks an option that takes no argument and stores that
            // number when given. Zero therefore cannot be the value of a flag.
            const bool flag = setting.cliFlagValue != 0;
            // Filled from the first row that has this name; it stays empty for a number or a flag.
            std::vector<std::string> words;
            for (const imaging::CodecChoice& choice : setting.choices) words.push_back(choice.cliName);
            // The name is captured by value, because the parser runs after this round of the loop
            // is over. It searches the rows again instead of remembering the setting found here,
            // so that one --quality reaches the field of every format that has such a setting.
            t.push_back({name, !flag, [name](BatchRequest& r, const std::string& v) -> std::string {
                             for (const imaging::Codec* c : imaging::FormatRows()) {
                                 for (const imaging::CodecSetting& s : c->settings) {
                                     if (!s.cliOption || name != s.cliOption) continue;
                                     // The row names its target through a pointer to a member of
                                     // the codec options, so no format needs code of its own here.
                                     int& field = r.recipe.output.codec.*s.field;
                                     if (s.cliFlagValue != 0) {
                                         field = s.cliFlagValue;
                                     } else if (s.choices.empty()) {
                                         // The limits are those of the row at hand, so a value
                                         // must pass for each format that shares the option.
                                         auto n = ParseLong(v, s.minValue, s.maxValue);
                                         if (!n)
                                             return BadValue(name, v,
                                                             "an integer between " + std::to_string(s.minValue) +
                                                                 " and " + std::to_string(s.maxValue));
                                         field = int(*n);
                                     } else {
                                         std::vector<std::string> words;
                                         const imaging::CodecChoice* chosen = nullptr;
                                         // One pass both collects the words for the error text and
                                         // looks for the match; chosen stays null when no word
                                         // equals the value.
                                         for (const imaging::CodecChoice& choice : s.choices) {
                                             words.push_back(choice.cliName);
                                             if (v == choice.cliName) chosen = &choice;
                                         }
                                         if (!chosen) return BadValue(name, v, Alternatives(words));
                                         field = chosen->value;
                                     }
                                 }
                             }
                             return {};
                         },
                         words});
            // Reached once for each new name, straight after its entry was added. It walks through
            // all the rows itself, so the defaults of formats further down the list are already
            // included.
            DescribeCodecOption(t, name);
        }
    }
}
