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
    std::vector<std::string> words;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        for (const std::string& ext : imaging::SplitExtensions(row.codec->extensions)) words.push_back(ext);
    return words;
}

/// The first extension of every output format, as the help names them.
std::vector<std::string> OfferedFormats() {
    std::vector<std::string> offered;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats()) offered.push_back(row.extension.substr(1));
    return offered;
}

/// The output format row one of whose extensions is `word`; -1 for none.
int OutputRowOf(const std::string& word) {
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        for (const std::string& ext : imaging::SplitExtensions(row.codec->extensions))
            if (word == ext) return int(&row - imaging::OutputFormats().data());
    return -1;
}

/// "a, b or c".
std::string Alternatives(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

/// The first members of a table of (word, value) pairs.
template <typename Table> std::vector<std::string> WordsOf(const Table& table) {
    std::vector<std::string> words;
    for (const auto& entry : table) words.push_back(entry.first);
    return words;
}

const std::pair<const char*, NameOption> kNames[] = {
    {"title", kNameAfterTitle}, {"full", kNameAfterFullName}, {"number", kNameNumbered}, {"pattern", kNamePattern}};
const std::pair<const char*, IfExists> kAnswers[] = {
    {"ask", IfExists::Ask}, {"overwrite", IfExists::Overwrite}, {"skip", IfExists::Skip}, {"stop", IfExists::Stop}};

} // namespace

void AddOutputOptions(std::vector<CliOption>& t) {
    t.push_back({"--format", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // One format, or several separated by commas: an output in each.
                     std::vector<int> rows;
                     size_t at = 0;
                     for (;;) {
                         const size_t comma = v.find(',', at);
                         const std::string word = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                         const int row = OutputRowOf(word);
                         if (row < 0) return BadValue("--format", word.empty() ? v : word, Alternatives(OfferedFormats()));
                         if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
                         if (comma == std::string::npos) break;
                         at = comma + 1;
                     }
                     r.recipe.output.formatRow = rows[0];
                     r.recipe.output.moreFormats.assign(rows.begin() + 1, rows.end());
                     return {};
                 },
                 FormatWords()});
    t.push_back({"--sizes", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     std::vector<int> sizes;
                     size_t at = 0;
                     for (;;) {
                         const size_t comma = v.find(',', at);
                         const auto n = ParseLong(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at), 1, 30000);
                         if (!n) return BadValue("--sizes", v, "long edges between 1 and 30000, separated by commas");
                         if (std::find(sizes.begin(), sizes.end(), int(*n)) == sizes.end()) sizes.push_back(int(*n));
                         if (comma == std::string::npos) break;
                         at = comma + 1;
                     }
                     r.recipe.output.sizes = sizes;
                     return {};
                 }});
    t.push_back({"--output", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     if (v.empty()) return "--output needs a folder";
                     r.recipe.output.outputDir = v;
                     return {};
                 }});
    t.push_back({"--name", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     for (const auto& [word, option] : kNames) {
                         if (v != word) continue;
                         r.recipe.output.nameOption = option;
                         r.nameGiven = true;
                         return {};
                     }
                     return BadValue("--name", v, "title, full, number or pattern");
                 },
                 WordsOf(kNames)});
    t.push_back({"--pattern", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     const ParsedPattern parsed = ParseNamePattern(v);
                     if (!parsed.Ok()) return "--pattern: " + PatternProblemText(parsed);
                     r.recipe.output.pattern = v;
                     r.patternGiven = true;
                     return {};
                 }});
    t.push_back({"--start", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     auto n = ParseLong(v, 0, kMaxPatternStart);
                     if (!n) return BadValue("--start", v, "an integer between 0 and " + std::to_string(kMaxPatternStart));
                     r.recipe.output.patternStart = int(*n);
                     return {};
                 }});
    t.push_back({"--prefix", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     if (v.find('/') != std::string::npos) return "--prefix may not contain '/'";
                     r.recipe.output.prefix = v;
                     return {};
                 }});
    t.push_back({"--digits", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     auto n = ParseLong(v, 1, 20);
                     if (!n) return BadValue("--digits", v, "an integer between 1 and 20");
                     r.recipe.output.digits = int(*n);
                     return {};
                 }});
    t.push_back({"--overwrite-sources", false, [](BatchRequest& r, const std::string&) {
                     r.recipe.output.overSources = true;
                     return std::string();
                 }});
    t.push_back({"--if-exists", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     for (const auto& [word, answer] : kAnswers)
                         if (v == word) {
                             r.ifExists = answer;
                             return {};
                         }
                     return BadValue("--if-exists", v, "ask, overwrite, skip or stop");
                 },
                 WordsOf(kAnswers)});
    t.push_back({"--metadata", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // all, none, or no-... words separated by commas
                     const std::optional<MetadataMode> mode = ParseMetadataWords(v);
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
                     std::vector<std::string> words;
                     for (const MetadataWord& w : MetadataWords()) words.push_back(w.word);
                     return words;
                 }()});
    t.push_back({"--copyright", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     r.recipe.output.copyright = v;
                     return {};
                 }});
    t.push_back({"--artist", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     r.recipe.output.artist = v;
                     return {};
                 }});
    t.push_back({"--keep-dates", false, [](BatchRequest& r, const std::string&) {
                     r.recipe.output.keepDates = true;
                     return std::string();
                 }});
    t.push_back({"--trash-originals", false, [](BatchRequest& r, const std::string&) {
                     r.recipe.output.trashOriginals = true;
                     return std::string();
                 }});
}

void AddCodecOptions(std::vector<CliOption>& t) {
    t.push_back({"--max-size", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // A number of KB, or with k or m after it (KB, MB of 1024).
                     std::string digits = v;
                     long scale = 1;
                     if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) digits.pop_back();
                     else if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) {
                         digits.pop_back();
                         scale = 1024;
                     }
                     auto n = ParseLong(digits, 1, 1'000'000);
                     if (!n || *n * scale > 1'000'000)
                         return BadValue("--max-size", v, "a size such as 500k or 2m (at most 1000000k)");
                     r.recipe.output.codec.maxKilobytes = int(*n * scale);
                     return {};
                 }});
    t.push_back({"--srgb", false, [](BatchRequest& r, const std::string&) {
                     r.recipe.output.toSrgb = true;
                     return std::string();
                 }});
    // One option may set the same kind of setting of several formats (--quality), so each
    // option name is added once and sets every row's setting of that name.
    std::vector<std::string> seen;
    for (const imaging::Codec* row : imaging::FormatRows()) {
        for (const imaging::CodecSetting& setting : row->settings) {
            if (!setting.cliOption) continue;
            const std::string name = setting.cliOption;
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            const bool flag = setting.cliFlagValue != 0;
            std::vector<std::string> words;
            for (const imaging::CodecChoice& choice : setting.choices) words.push_back(choice.cliName);
            t.push_back({name, !flag, [name](BatchRequest& r, const std::string& v) -> std::string {
                             for (const imaging::Codec* c : imaging::FormatRows()) {
                                 for (const imaging::CodecSetting& s : c->settings) {
                                     if (!s.cliOption || name != s.cliOption) continue;
                                     int& field = r.recipe.output.codec.*s.field;
                                     if (s.cliFlagValue != 0) {
                                         field = s.cliFlagValue;
                                     } else if (s.choices.empty()) {
                                         auto n = ParseLong(v, s.minValue, s.maxValue);
                                         if (!n)
                                             return BadValue(name, v,
                                                             "an integer between " + std::to_string(s.minValue) +
                                                                 " and " + std::to_string(s.maxValue));
                                         field = int(*n);
                                     } else {
                                         std::vector<std::string> words;
                                         const imaging::CodecChoice* chosen = nullptr;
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
        }
    }
}
