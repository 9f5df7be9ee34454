// SPDX-License-Identifier: GPL-3.0-or-later
// The one shape of a batch: the files, the ordered steps, and the output (format, writers'
// options, naming, and what else becomes of the written files). The wizard, the file manager's
// hand-off, presets and the command line all build one; the engine runs it.
#pragma once

#include "engine/metadatamode.h"
#include "engine/step.h"
#include "imaging/codecoptions.h"
#include "imaging/formattable.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

/// How output files are named (OutputSettings::nameOption).
enum NameOption : int {
    kNameAfterTitle = 0,    ///< source title + extension
    kNameAfterFullName = 1, ///< full source name + extension
    kNameNumbered = 2,      ///< prefix + running number
    /// a pattern of tokens (OutputSettings::pattern); the store keeps it apart from the three
    /// numbers above, whose stored values keep their meaning
    kNamePattern = 4,
};

/// The highest start of a name pattern's counter.
inline constexpr int kMaxPatternStart = 999'999'999;
/// One output of each source: a format, and a long edge the chain's result is given first (0:
/// the chain's own size).
struct OutputVariant {
    int formatRow = 0;
    int longEdge = 0;
    /// The page of a document this output is made of, when each page is written alone
    /// (OutputSettings::eachPage); 0 for the whole file.
    int page = 0;
    bool operator==(const OutputVariant&) const = default;
};

/// Where the results go and how they are written.
struct OutputSettings {
    /// The output format: a place in the output format list (imaging::OutputFormats), or
    /// imaging::kSourceFormatRow (the default) for each source's own format where it can be
    /// written, PNG otherwise. A place outside the list, as a damaged store may give, means the
    /// first format.
    int formatRow = imaging::kSourceFormatRow;
    imaging::CodecOptions codec;
    /// Every output is converted to sRGB (and embeds no profile); otherwise pictures with a
    /// profile keep it where the format holds one and are converted for the others.
    bool toSrgb = false;
    /// Each result is written over its source, whatever the naming option says.
    bool overSources = false;
    int nameOption = kNameAfterTitle; ///< a NameOption
    int digits = 4;                   ///< width of the running number, 1 to 20
    std::string prefix = "NewImage";
    /// The name pattern (kNamePattern): tokens such as {name}, {n:4}, {date:%Y}; "/" makes
    /// sub-folders of the output folder.
    std::string pattern = "{date}_{name}";
    /// The number the pattern's counter gives the first file of the list.
    int patternStart = 1;
    std::string outputDir; ///< the output folder (unused when writing over sources)
    /// What of a source's metadata (EXIF, XMP, IPTC) its output carries, where the output
    /// format holds it.
    MetadataMode metadata = MetadataMode::All;
    /// Written into every output that holds EXIF or XMP (EXIF Copyright and Artist, XMP
    /// dc:rights and dc:creator, and the IPTC that is carried); empty: the source's stay.
    std::string copyright;
    std::string artist;
    /// Each output gets its source's modification and access times.
    bool keepDates = false;
    /// A source whose output was written (and is not the source itself) goes to the Trash.
    bool trashOriginals = false;
    /// An existing target is kept and its file skipped, without a question (as Skip for All
    /// answered at the first); an answer already standing when the batch starts (Yes for All)
    /// decides instead.
    bool skipExisting = false;
    /// Files processed at once: 0 for one per core.
    int workers = 0;
    /// Formats written beside the first (rows of the output format list), each an output of
    /// its own.
    std::vector<int> moreFormats;
    /// Long edges of outputs made from the chain's result, each size an output of its own in
    /// every format (named with "-SIZE" after the title); empty: the chain's own size only.
    std::vector<int> sizes;
    /// An animation keeps only its first frame, even where the output format holds frames.
    bool firstFrame = false;
    /// The page a document's output is made of (1 the first); 0: every page, where the output
    /// format holds pages (the first elsewhere).
    int page = 0;
    /// Every page of a document is an output of its own, named with "-pN" after the title.
    bool eachPage = false;

    /// The format row an output of a source of format `sourceId` takes (the format row itself
    /// unless it is the source's format), its format id and its extension (with its dot).
    int RowFor(int sourceId) const;
    int FormatIdFor(int sourceId) const;
    std::string ExtensionFor(int sourceId) const;
    /// The same for a source of unknown format (PNG under "the source's format").
    int FormatId() const;
    std::string Extension() const;
    /// Every output of a source, sizes first then formats: one for a plain batch.
    std::vector<OutputVariant> Variants() const;
    bool operator==(const OutputSettings&) const = default;
};

/// A step of a chain, switched on or off without losing its options.
struct RecipeStep {
    std::unique_ptr<Step> step;
    bool on = true;
};

/// Which command a recipe was made for: its title, and the rules its Parts give it.
enum class RecipeKind { Convert, Watermark, Rotate, Process };

class Recipe {
public:
    Recipe() = default;
    Recipe(const Recipe& other);
    Recipe& operator=(const Recipe& other);
    Recipe(Recipe&&) = default;
    Recipe& operator=(Recipe&&) = default;

    RecipeKind kind = RecipeKind::Convert;
    /// The files in processing order.
    std::vector<std::string> files;
    /// The whole list when `files` is one runner's share of it (--shard): `files` holds its
    /// places shareIndex, shareIndex + shareCount, ... (from 1). Outputs that come to one name
    /// are told apart by their sources' places in the whole list, so that the shares of one
    /// list agree on every name without telling each other. Empty: `files` is the whole list.
    std::vector<std::string> wholeList;
    int shareIndex = 1, shareCount = 1;
    /// Where under the output folder a file's output goes, by its path: its place in a folder
    /// tree added with its sub-folders ("a/b"), so that the outputs mirror the tree. Files
    /// not named here go to the output folder itself.
    std::map<std::string, std::string> subfolders;
    std::vector<RecipeStep> steps;
    OutputSettings output;
    /// The name of the preset the batch's settings came from, which a name pattern's {preset}
    /// gives; empty for none. Never stored: it is the preset's own name.
    std::string preset;
    /// Running numbers count the files' places in the list, read or not (the rotate batch's
    /// rule), instead of the files read so far.
    bool numberByPlace = false;

    /// Appends a step of `type`, on, with its default options; returns it.
    Step& Add(const StepType& type, bool on = true);
    /// The first step of `type` in the chain, on or off; null when there is none.
    Step* Find(const StepType& type);
    const Step* Find(const StepType& type) const;
    template <typename T> T* Find() { return static_cast<T*>(Find(T::kType)); }
    template <typename T> const T* Find() const { return static_cast<const T*>(Find(T::kType)); }
    /// Whether the chain holds a step of `type` that is on.
    bool IsOn(const StepType& type) const;
    /// Switches the first step of `type` on or off (nothing when there is none).
    void SetOn(const StepType& type, bool on);
};

/// The four commands as recipes: their steps with the defaults a fresh store gives.
/// Convert and resize: turn upright, resize (off).
Recipe ConvertRecipe();
/// Watermark: turn upright, resize (off), watermark.
Recipe WatermarkRecipe();
/// Rotate: turn upright, rotate each picture, resize (off); numbered by the list's places.
Recipe RotateRecipe();
/// Process: turn upright, then the steps the caller adds.
Recipe ProcessRecipe();
/// The template of a kind.
Recipe RecipeOfKind(RecipeKind kind);
