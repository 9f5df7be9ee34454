// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/naming.h"

#include "engine/filetask.h"
#include "engine/loadplan.h"
#include "engine/namepattern.h"
#include "engine/pathimage.h"
#include "engine/recipe.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <deque>
#include <sys/stat.h>

namespace {

std::string FileNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder is used exactly as given (a name may end in a blank): only the separator is
// added, so that the folder a batch creates is the folder it writes into.
std::string FolderWithSlash(const std::string& dir) {
    return dir.empty() || dir.back() != '/' ? dir + '/' : dir;
}

/// Whether a path made under the output folder stays there: relative, and no folder of it
/// empty, "." or "..". The pattern's filling makes it so; this is the last word before a
/// name reaches the disk.
bool StaysInside(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return false;
    size_t begin = 0;
    for (;;) {
        const size_t end = relative.find('/', begin);
        const std::string name = relative.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

} // namespace

bool PatternReadsTags(const Recipe& recipe) {
    const OutputSettings& o = recipe.output;
    return o.nameOption == kNamePattern && !o.overSources && ParseNamePattern(o.pattern).ReadsTags();
}

std::optional<PictureFacts> PlannedOutputFacts(const Recipe& recipe, const PictureFacts& facts, int index) {
    PictureFacts f = facts;
    for (const RecipeStep& s : recipe.steps)
        if (s.on && !s.step->PlanSize(f, index)) return std::nullopt;
    return f;
}

NameFacts NameFactsOf(const Recipe& recipe, const CPathImage& image, int index, const OutputVariant* variant) {
    NameFacts facts;
    facts.index = index;
    facts.tags = image.Tags();
    if (!image.HeaderOnly()) {
        facts.width = image.Width();
        facts.height = image.Height();
    } else if (auto planned = PlannedOutputFacts(recipe, FactsOf(image), index)) {
        facts.width = planned->width;
        facts.height = planned->height;
    }
    // An output of another size is the chain's result given that long edge.
    if (variant && variant->longEdge > 0 && facts.width && facts.height) {
        const SizePlan plan = PlanSizeStep(VariantSizing(recipe, *variant), *facts.width, *facts.height);
        if (plan.resamples) {
            facts.width = plan.size.width;
            facts.height = plan.size.height;
        }
    }
    return facts;
}

std::string MakeOutputName(const Recipe& recipe, const std::string& source, int number, const OutputVariant* variant) {
    NameFacts facts;
    facts.index = number - 1;
    return MakeOutputName(recipe, source, number, facts, variant);
}

std::string MakeOutputName(const Recipe& recipe, const std::string& source, int number, const NameFacts& facts,
                           const OutputVariant* variant, std::string* problem) {
    const OutputSettings& n = recipe.output;
    // The size an output of several is made at stands after the name, before the extension.
    // A page written alone stands after them: "scan-800-p2.png".
    const std::string sizeSuffix = variant && variant->longEdge > 0 ? "-" + std::to_string(variant->longEdge) : std::string();
    const std::string pageSuffix = variant && variant->page > 0 ? "-p" + std::to_string(variant->page) : std::string();
    // Under "the source's format" the extension says which: the batch passes the format it
    // read in a variant.
    const int row = imaging::ResolveOutputRow(variant ? variant->formatRow : n.formatRow, imaging::FormatFromPath(source));
    const std::string formatExt = imaging::OutputFormatAt(row).extension;
    const std::string ext = sizeSuffix + pageSuffix + formatExt;
    // A file from a folder tree goes to the same place in the tree under the output folder.
    std::string dir = FolderWithSlash(n.outputDir);
    if (auto sub = recipe.subfolders.find(source); sub != recipe.subfolders.end() && !sub->second.empty())
        dir += sub->second + "/";
    if (n.overSources) return source;
    switch (n.nameOption) {
    case kNamePattern: {
        const ParsedPattern pattern = ParseNamePattern(n.pattern);
        if (!pattern.Ok()) {
            if (problem) *problem = "the name pattern cannot be used: " + PatternProblemText(pattern);
            return {};
        }
        std::optional<PhotoTags> read;
        const PhotoTags* tags = facts.tags;
        if (!tags && pattern.ReadsTags()) tags = &read.emplace(ReadPhotoTags(source));
        // {page} names the page an output holds alone; without it, the page stands after the name.
        PatternInput input{source, formatExt, (long long)n.patternStart + facts.index, facts.width, facts.height, tags,
                           recipe.preset, sizeSuffix + (pattern.NamesPage() ? std::string() : pageSuffix)};
        if (variant && variant->page > 0)
            input.page = variant->page;
        else if (n.page > 0)
            input.page = n.page;
        const std::string relative = FillNamePattern(pattern, input);
        if (!StaysInside(relative)) {
            if (problem) *problem = "the name pattern gives a name outside the output folder";
            return {};
        }
        return dir + relative;
    }
    case kNameNumbered: {
        std::string digits = std::to_string(number < 0 ? -number : number);
        // The width comes from the settings file too: kept to its 1-20 range, so that a
        // damaged file cannot ask for a name of billions of zeros.
        int width = std::clamp(n.digits, 1, 20) - (number < 0 ? 1 : 0);
        if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
        if (number < 0) digits.insert(0, 1, '-');
        return dir + n.prefix + digits + ext;
    }
    case kNameAfterTitle: {
        // The title is the name without its extension; a name without one (or a dot file) is
        // all title, so that "d1" and "d2" do not both become ".jpg".
        std::string name = FileNameOf(source);
        auto dot = name.rfind('.');
        std::string title = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        return dir + title + ext;
    }
    default:
        return dir + FileNameOf(source) + ext;
    }
}

bool DirectoryExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectoryChain(const std::string& path) {
    std::deque<std::string> toCreate{path};
    std::string rest = path;
    auto p = rest.rfind('/');
    while (p != std::string::npos && p > 0) {
        rest.resize(p);
        if (DirectoryExists(rest)) break;
        toCreate.push_front(rest);
        p = rest.rfind('/');
    }
    // No "/" left means a relative name none of whose parents exists: there is no root to
    // build from. A "/" at position 0 is the root, which always exists.
    if (p == std::string::npos) return false;
    for (const std::string& dir : toCreate) ::mkdir(dir.c_str(), 0777);
    return true;
}
