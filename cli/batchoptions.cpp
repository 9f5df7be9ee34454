// The options of the output, the size step and the writers.
#include "cli/options.h"
#include "cli/optionvalues.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <algorithm>

namespace {

using Apply = std::function<std::string(BatchRequest&, ParseState&, const std::string&)>;

/// Every extension an output format is accepted under.
std::vector<std::string> FormatWords() {
    // Holds every spelling that --format accepts, whereas its error message offers just one
    // extension per output format.
    std::vector<std::string> words;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        for (const std::string& ext : imaging::SplitExtensions(row.codec->extensions)) words.push_back(ext);
    return words;
}

/// "a, b or c".
std::string Alternatives(const std::vector<std::string>& words) {
    std::string text;
    // The test for the first word comes before the test for the last, so a single word stands
    // alone. Two words give "a or b", three give "a, b or c", and an empty list gives an empty
    // text.
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

/// The first members of a table of (word, value) pairs.
template <typename Table> std::vector<std::string> WordsOf(const Table& table) {
    std::vector<std::string> words;
    // Keeps the table's order and turns each C string into a std::string.
    for (const auto& entry : table) words.push_back(entry.first);
    return words;
}

// These three tables drive both the parsing and the word lists, but the error messages of --name,
// --metadata and --if-exists spell the words out by hand. A new entry here needs the message
// changed as well. Replacing the sources is missing from this table because it has its own option,
// --overwrite-sources.
const std::pair<const char*, NameOption> kNames[] = {
    {"title", kNameAfterTitle}, {"full", kNameAfterFullName}, {"number", kNameNumbered}};
const std::pair<const char*, MetadataMode> kMetadata[] = {
    {"all", MetadataMode::All}, {"no-location", MetadataMode::NoLocation}, {"none", MetadataMode::None}};
const std::pair<const char*, IfExists> kAnswers[] = {
    {"ask", IfExists::Ask}, {"overwrite", IfExists::Overwrite}, {"skip", IfExists::Skip}, {"stop", IfExists::Stop}};

} // namespace

// Each entry holds the option's name, whether it takes a value, a handler and, for some, the list
// of accepted words. A handler checks the value, writes it into the request and returns an empty
// string; any other text is the error message. In this function a refused value leaves the request
// as it was.
void AddOutputOptions(std::vector<CliOption>& t) {
    t.push_back({"--format", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     std::vector<std::string> offered;
                     for (const imaging::OutputFormatEntry& row : imaging::OutputFormats()) {
                         // Drops the first character of the row's extension, so ".png" is offered
                         // as "png". The extension must not be empty, because substr(1) would
                         // throw.
                         offered.push_back(row.extension.substr(1));
                         for (const std::string& ext : imaging::SplitExtensions(row.codec->extensions)) {
                             // Any extension the codec knows selects the row, but the request
                             // receives the row's own extension and not the word typed. If two
                             // rows share a word, the earlier one wins.
                             if (v != ext) continue;
                             r.conversion.formatId = row.formatId;
                             r.conversion.extension = row.extension;
                             return {};
                         }
                     }
                     return BadValue("--format", v, Alternatives(offered));
                 },
                 FormatWords()});
    t.push_back({"--output", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     // An empty value is refused here, so outputDir is never set to an empty
                     // string by this option.
                     if (v.empty()) return "--output needs a folder";
                     r.naming.outputDir = v;
                     return {};
                 }});
    t.push_back({"--name", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     for (const auto& [word, option] : kNames) {
                         if (v != word) continue;
                         // Overwriting the sources beats --name in either order: given earlier it
                         // is kept here, given later it replaces the name option without a check.
                         // The word is still validated, so a misspelt --name is an error even
                         // then.
                         if (r.naming.nameOption != kNameOverSource) r.naming.nameOption = option;
                         return {};
                     }
                     return BadValue("--name", v, "title, full or number");
                 },
                 WordsOf(kNames)});
    t.push_back({"--prefix", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     // The prefix is part of a file name; a slash in it would turn the start of
                     // the name into a folder. An empty prefix is accepted.
                     if (v.find('/') != std::string::npos) return "--prefix may not contain '/'";
                     r.naming.prefix = v;
                     return {};
                 }});
    t.push_back({"--digits", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     // Both ends are allowed, so 1 and 20 pass while 0 and 21 are refused.
                     auto n = ParseLong(v, 1, 20);
                     if (!n) return BadValue("--digits", v, "an integer between 1 and 20");
                     r.naming.digits = int(*n);
                     return {};
                 }});
    t.push_back({"--overwrite-sources", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     r.naming.nameOption = kNameOverSource;
                     return std::string();
                 }});
    t.push_back({"--if-exists", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     for (const auto& [word, answer] : kAnswers)
                         if (v == word) {
                             r.ifExists = answer;
                             return {};
                         }
                     return BadValue("--if-exists", v, "ask, overwrite, skip or stop");
                 },
                 WordsOf(kAnswers)});
    t.push_back({"--metadata", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     for (const auto& [word, mode] : kMetadata)
                         if (v == word) {
                             r.naming.metadata = mode;
                             return {};
                         }
                     return BadValue("--metadata", v, "all, no-location or none");
                 },
                 WordsOf(kMetadata)});
    // Flags such as this one ignore the value argument and cannot fail. Nothing here switches them
    // off again, so repeating one changes nothing.
    t.push_back({"--keep-dates", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     r.naming.keepDates = true;
                     return std::string();
                 }});
    t.push_back({"--trash-originals", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     r.naming.trashOriginals = true;
                     return std::string();
                 }});
}

// Besides the value in the request, --width, --height, --by and --long-edge record in ParseState
// that they were given, a fact the number alone does not show.
void AddSizeOptions(std::vector<CliOption>& t) {
    // Builds the handlers of --width and --height from one body; the bool picks both the field and
    // its "given" mark. The name is captured as a bare pointer, so it has to be a string literal
    // or something else that outlives the option table.
    auto side = [](const char* name, bool width) -> Apply {
        return [name, width](BatchRequest& r, ParseState& state, const std::string& v) -> std::string {
            auto n = ParseLong(v, 1, 30000);
            if (!n) return BadValue(name, v, "an integer between 1 and 30000");
            (width ? r.conversion.width : r.conversion.height) = int(*n);
            (width ? state.widthGiven : state.heightGiven) = true;
            return {};
        };
    };
    t.push_back({"--width", true, side("--width", true)});
    t.push_back({"--height", true, side("--height", false)});
    t.push_back({"--by", true, [](BatchRequest& r, ParseState& state, const std::string& v) -> std::string {
                     if (v != "width" && v != "height") return BadValue("--by", v, "width or height");
                     // Exactly one of the two is true afterwards: "height" gives byWidth false and
                     // byHeight true. When --by is repeated, the last one counts.
                     r.conversion.byWidth = v == "width";
                     r.conversion.byHeight = !r.conversion.byWidth;
                     state.byGiven = true;
                     return {};
                 },
                 {"width", "height"}});
    t.push_back({"--long-edge", true, [](BatchRequest& r, ParseState& state, const std::string& v) -> std::string {
                     auto n = ParseLong(v, 1, 30000);
                     if (!n) return BadValue("--long-edge", v, "an integer between 1 and 30000");
                     // The long edge travels in the width field, so --width and --long-edge write
                     // the same number and the later one stays. Because longEdgeGiven is separate
                     // from widthGiven, it can still be told that both were used.
                     r.conversion.width = int(*n);
                     r.conversion.byLongEdge = true;
                     state.longEdgeGiven = true;
                     return {};
                 }});
    t.push_back({"--max-size", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     // A number of KB, or with k or m after it (KB, MB of 1024).
                     std::string digits = v;
                     // Plain numbers and those ending in k are already in KB, so only m changes
                     // the scale: "500k" gives 500 and "2m" gives 2 * 1024 = 2048.
                     long scale = 1;
                     // back() must not be called on an empty string, hence the test in both
                     // branches. One suffix letter at most is removed.
                     if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) digits.pop_back();
                     else if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) {
                         digits.pop_back();
                         scale = 1024;
                     }
                     auto n = ParseLong(digits, 1, 1'000'000);
                     // The first limit bounds the number typed, which also keeps the product
                     // within a 32-bit long; the second bounds the result in KB. So "976m" passes
                     // as 999424, while "977m" would be 1000448 and is refused.
                     if (!n || *n * scale > 1'000'000) return BadValue("--max-size", v, "a size such as 500k or 2m (at most 1000000k)");
                     r.conversion.maxKilobytes = int(*n * scale);
                     return {};
                 }});
    t.push_back({"--shrink-only", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     r.conversion.shrinkOnly = true;
                     return std::string();
                 }});
    t.push_back({"--background", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     auto c = ParseRrggbb(v);
                     if (!c) return BadValue("--background", v, "RRGGBB");
                     r.conversion.backColor = *c;
                     return {};
                 }});
    // The accepted words come from the same table the handler searches, so a filter added to
    // kResampleChoices appears in the option, its word list and its error message without a change
    // here.
    std::vector<std::string> filters;
    for (const imaging::ResampleChoice& c : imaging::kResampleChoices) filters.push_back(c.cliName);
    t.push_back({"--filter", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     std::vector<std::string> names;
                     for (const imaging::ResampleChoice& c : imaging::kResampleChoices) {
                         // The names gathered on the way matter only when nothing matches; the
                         // loop has then passed the whole table and the message lists every
                         // filter.
                         if (v == c.cliName) {
                             r.conversion.interpolation = c.method;
                             return {};
                         }
                         names.push_back(c.cliName);
                     }
                     return BadValue("--filter", v, Alternatives(names));
                 },
                 filters});
}

void AddCodecOptions(std::vector<CliOption>& t) {
    // One option may set the same kind of setting of several formats (--quality), so each
    // option name is added once and sets every row's setting of that name.
    std::vector<std::string> seen;
    for (const imaging::Codec* row : imaging::FormatRows()) {
        for (const imaging::CodecSetting& setting : row->settings) {
            // A setting without an option name cannot be reached from the command line and is left
            // out.
            if (!setting.cliOption) continue;
            const std::string name = setting.cliOption;
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            // A non-zero cliFlagValue marks a switch without a value and is also the number it
            // stores, so a flag cannot be used to store 0. Both this and the word list below come
            // from the first setting with the name; rows that share a name must therefore agree on
            // whether a value follows.
            const bool flag = setting.cliFlagValue != 0;
            std::vector<std::string> words;
            for (const imaging::CodecChoice& choice : setting.choices) words.push_back(choice.cliName);
            // Only the name is captured. When the option is used, the handler walks all the rows
            // again and so reaches the settings that the check on seen names skipped.
            t.push_back({name, !flag, [name](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                             for (const imaging::Codec* c : imaging::FormatRows()) {
                                 for (const imaging::CodecSetting& s : c->settings) {
                                     if (!s.cliOption || name != s.cliOption) continue;
                                     // s.field is a pointer to an int member of the conversion
                                     // settings, which lets the table decide where the value goes.
                                     // A new setting needs a table row but no new code here.
                                     int& field = r.conversion.*s.field;
                                     if (s.cliFlagValue != 0) {
                                         field = s.cliFlagValue;
                                     } else if (s.choices.empty()) {
                                         // The value must fit the range of every row that shares
                                         // the option. If one row took 1 to 100 and another 0 to
                                         // 63, then 80 would be refused. Rows handled earlier may
                                         // already be set by then, so the returned message, and
                                         // not the state of the request, tells whether the option
                                         // was accepted.
                                         auto n = ParseLong(v, s.minValue, s.maxValue);
                                         if (!n)
                                             return BadValue(name, v,
                                                             "an integer between " + std::to_string(s.minValue) +
                                                                 " and " + std::to_string(s.maxValue));
                                         field = int(*n);
                                     } else {
                                         std::vector<std::string> words;
                                         const imaging::CodecChoice* chosen = nullptr;
                                         // Runs on after a match, so that the word list is
                                         // complete for the message; should a word occur twice,
                                         // its last entry is used.
                                         for (const imaging::CodecChoice& choice : s.choices) {
                                             words.push_back(choice.cliName);
                                             if (v == choice.cliName) chosen = &choice;
                                         }
                                         if (!chosen) return BadValue(name, v, Alternatives(words));
                                         // The request gets the number tied to the word, not its
                                         // position in the list.
                                         field = chosen->value;
                                     }
                                 }
                             }
                             return {};
                         },
                         words});
        }
    }
}

// These options act on the picture for every output format, unlike the codec settings above, which
// belong to single rows.
void AddColourOptions(std::vector<CliOption>& t) {
    t.push_back({"--no-auto-orient", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     // Clears a field where the other on/off options set one. Without the option,
                     // autoOrient keeps the value the request started with.
                     r.conversion.autoOrient = false;
                     return std::string();
                 }});
    t.push_back({"--srgb", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     r.conversion.toSrgb = true;
                     return std::string();
                 }});
}
