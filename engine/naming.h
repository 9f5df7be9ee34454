// SPDX-License-Identifier: GPL-3.0-or-later
// Output names, and the folder helpers of the output page.
#pragma once

#include "engine/phototags.h"
#include "engine/step.h"

#include <optional>
#include <string>

class CPathImage;
class Recipe;
struct OutputVariant;
struct OutputVariant;

/// What a name pattern takes from a file besides its path (the other schemes need none of it).
struct NameFacts {
    int index = 0; ///< the file's place in the list, from 0: the pattern's counter counts it
    /// The output's width and height; none when they are not known yet.
    std::optional<int> width, height;
    /// The photo's tags; null: read from the source when the pattern needs them.
    const PhotoTags* tags = nullptr;
};

/// The output path of a source file by the recipe's output settings: its folder (with the
/// source's place in a folder tree below it), and the name its naming option makes with the
/// output's extension. The folder is used exactly as given, a "/" added. The running number
/// `number` counts the numbered scheme; a pattern's counter counts the place in `facts`.
/// With a `variant`, the name takes its format's extension, and its long edge after the title
/// ("photo-1200.jpg"), then the page it holds alone ("scan-p2.tif"; a pattern's {page} names
/// it instead). Empty, with the reason in `problem`, when the pattern cannot make a name under
/// the output folder (it does not parse).
std::string MakeOutputName(const Recipe& recipe, const std::string& source, int number, const NameFacts& facts,
                           const OutputVariant* variant = nullptr, std::string* problem = nullptr);
/// The same for a file at the place number - 1, with a pattern's tags read from the source.
std::string MakeOutputName(const Recipe& recipe, const std::string& source, int number,
                           const OutputVariant* variant = nullptr);
/// The facts of a batch's picture, after its steps ran (a plan's header-only picture: the size
/// its steps would give, when they tell), for the output `variant` when one is given.
NameFacts NameFactsOf(const Recipe& recipe, const CPathImage& image, int index,
                      const OutputVariant* variant = nullptr);
/// The size the recipe's steps that are on give a picture of these facts (read from its
/// header) at `index`; none when a step only tells by running.
std::optional<PictureFacts> PlannedOutputFacts(const Recipe& recipe, const PictureFacts& facts, int index);
/// Whether the recipe names its files by a pattern that reads the photos' tags (so that a batch
/// reads them with each file, and only then).
bool PatternReadsTags(const Recipe& recipe);
/// True when the path names an existing folder ("/" included).
bool DirectoryExists(const std::string& path);
/// Creates the folder with every missing parent. False only for a path that contains no
/// existing folder and does not reach the root (a relative name without any "/"); creation
/// failures themselves are left for the saves to meet.
bool CreateDirectoryChain(const std::string& path);
