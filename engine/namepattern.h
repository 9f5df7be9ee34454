// SPDX-License-Identifier: GPL-3.0-or-later
// Names from a pattern: text with tokens ({name}, {n:4}, {date:%Y}, ...) that each file fills
// in, "/" making sub-folders under the output folder. Parsing tells a pattern's faults before
// a batch starts; filling it in keeps every value of a token inside its one folder name.
#pragma once

#include "engine/phototags.h"

#include <optional>
#include <string>
#include <vector>

/// What a pattern's tokens stand for.
enum class PatternToken {
    Text,   ///< literal text of the pattern
    Slash,  ///< a "/" of the pattern: a folder ends
    Name,   ///< {name}: the source's title
    Ext,    ///< {ext}: the output's extension, without its dot
    Counter,///< {n} or {n:W}: the file's place in the list plus the start, W digits at least
    Date,   ///< {date} or {date:FORMAT}: when it was taken (else its file's time), strftime
    Time,   ///< {time} or {time:FORMAT}: the same with another default format
    Camera, ///< {camera}: EXIF Model
    Make,   ///< {make}: EXIF Make
    Width,  ///< {w}: the output's width
    Height, ///< {h}: the output's height
    Folder, ///< {folder}: the name of the source's folder
    Preset, ///< {preset}: the preset's name
    Page,   ///< {page}: the page of a document an output holds alone
};

struct PatternPart {
    PatternToken token = PatternToken::Text;
    std::string text; ///< Text: the text; Date and Time: the format
    int width = 1;    ///< Counter: the digits
};

/// Why a pattern cannot be used (PatternProblem::None: it can).
enum class PatternProblem {
    None,
    Empty,          ///< nothing but blanks
    UnknownToken,   ///< {detail} is no token
    TakesNoValue,   ///< {detail} takes nothing after a colon
    Unclosed,       ///< a "{" without its "}"
    StrayClose,     ///< a "}" without its "{" (a literal one is written "}}")
    BadWidth,       ///< {n:W} with W not from 1 to 20
    EmptyFormat,    ///< {date:} or {time:} without a format
    OutsideFolder,  ///< a leading "/", or a "." or ".." folder: the names leave the output folder
    NoFileName,     ///< ends with "/"
    ControlChar,    ///< a control character in the pattern's text
};

struct ParsedPattern {
    std::vector<PatternPart> parts;
    PatternProblem problem = PatternProblem::None;
    std::string detail; ///< the token at fault, as written ("{foo}")

    bool Ok() const { return problem == PatternProblem::None; }
    /// Whether a token needs the photo's tags ({date}, {time}, {camera}, {make}).
    bool ReadsTags() const;
    /// Whether a token needs the output's size ({w}, {h}).
    bool ReadsSize() const;
    /// Whether a token is {page}, so that a page written alone takes no "-pN" besides.
    bool NamesPage() const;
    /// Whether it ends with ".{ext}", so that the extension is not added a second time.
    bool EndsWithExtension() const;
};

ParsedPattern ParseNamePattern(const std::string& pattern);
/// The problem in words, for the command line (the pages have their own texts of it).
std::string PatternProblemText(const ParsedPattern& parsed);

/// What a file gives a pattern besides its path.
struct PatternInput {
    std::string source;    ///< the source's path
    std::string extension; ///< the output's, with its dot (".jpg")
    long long counter = 1; ///< the number {n} shows
    /// The output's width and height; none when they are not known yet (a plan made before
    /// the steps ran): {w} and {h} then stay as written.
    std::optional<int> width, height;
    const PhotoTags* tags = nullptr; ///< null: "unknown" camera and make, no date
    std::string preset;
    /// Put between the name and the extension ("-1200": an output of another size).
    std::string suffix;
    /// The page an output holds alone (1 the first), which {page} shows; none for an output of
    /// the whole file, where {page} is left out.
    std::optional<int> page;
};

/// The file's path under the output folder ("2026/12/IMG_0001.jpg"): the pattern filled in,
/// each token's value made one folder name's worth of text (a "/", "..", a control character
/// becomes "_"; a value of the file's metadata is cut to 64 bytes), empty folder names left
/// out, each name cut to what a file system holds, and the extension added. Empty only for a
/// pattern that does not parse.
std::string FillNamePattern(const ParsedPattern& pattern, const PatternInput& input);

/// A token's value as part of one file or folder name: "/", ".." and control characters
/// become "_".
std::string SafeNamePart(const std::string& value);
