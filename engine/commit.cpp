// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/commit.h"

#include "engine/namepattern.h"
#include "engine/naming.h"
#include "engine/pathimage.h"
#include "engine/trash.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SeveralOutputs(const std::vector<OutputVariant>& variants) {
    return variants.size() > 1 || variants[0].longEdge > 0;
}

/// Whether the running user may not write the file at `target` (the file a link there leads
/// to), as the writer judges it. The superuser may write every file, as rm lets it remove one.
bool WriteProtected(const std::string& target) {
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

/// The answer that ends the batch at the file it is given for. Skip for All keeps every
/// existing target and goes on; Stop is the one that ends it.
bool EndsBatch(OverwriteAnswer answer) { return answer == OverwriteAnswer::Stop; }

} // namespace

bool NamesFollowFromPaths(const Recipe& recipe) {
    const OutputSettings& out = recipe.output;
    if (out.overSources) return false;
    switch (out.nameOption) {
    case kNameNumbered:
        return false; // the running number counts the files read so far
    case kNamePattern: {
        const ParsedPattern pattern = ParseNamePattern(out.pattern);
        return pattern.Ok() && !pattern.ReadsTags() && !pattern.ReadsSize();
    }
    default:
        return true;
    }
}

OrderedCommit::OrderedCommit(const Recipe& recipe, bool dryRun, OverwriteAnswer answer, Asker ask, Asker askProtected)
    : recipe_(recipe), dryRun_(dryRun), answer_(answer), ask_(std::move(ask)), askProtected_(std::move(askProtected)),
      variants_(recipe.output.Variants()),
      several_(SeveralOutputs(variants_)), whole_(recipe.wholeList.empty() ? recipe.files : recipe.wholeList),
      book_([this](const std::string& target) { return BookKey(target); },
            [this](const std::string& target, const std::string&) { return IsSource(target); }) {
    std::map<FileId, size_t> first;
    firstOfSame_.resize(whole_.size());
    for (size_t place = 0; place < whole_.size(); ++place) {
        firstOfSame_[place] = place;
        struct stat st {};
        if (::stat(whole_[place].c_str(), &st) != 0) continue;
        const FileId id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        sources_.insert(id);
        firstOfSame_[place] = first.emplace(id, place).first->second;
    }
    NameByPlace();
}

size_t OrderedCommit::WholePlace(int index) const {
    if (recipe_.wholeList.empty()) return size_t(index);
    return size_t(std::max(recipe_.shareIndex, 1) - 1) + size_t(index) * size_t(std::max(recipe_.shareCount, 1));
}

bool OrderedCommit::IsSource(const std::string& target) const {
    struct stat st {};
    return ::stat(target.c_str(), &st) == 0 && sources_.count({uint64_t(st.st_dev), uint64_t(st.st_ino)}) > 0;
}

std::string OrderedCommit::BookKey(const std::string& target) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return target;
    // Each folder is resolved once: a folder still to be made keeps its spelling for the whole
    // batch, so that a name keeps one key in the book.
    const std::string folder = target.substr(0, slash == 0 ? 1 : slash);
    auto known = folderKeys_.find(folder);
    if (known == folderKeys_.end()) {
        char* real = ::realpath(folder.c_str(), nullptr);
        known = folderKeys_.emplace(folder, real ? std::string(real) : folder).first;
        std::free(real);
    }
    return known->second + target.substr(slash);
}

void OrderedCommit::NameByPlace() {
    if (!NamesFollowFromPaths(recipe_)) return;
    // Each output is named by its source's place among the sources that come to its name, the
    // same on every run and in every share: a second run overwrites or skips the very files
    // the first one wrote, and one after an interruption makes what is missing.
    byPlace_ = true;
    const size_t shares = size_t(recipe_.wholeList.empty() ? 1 : std::max(recipe_.shareCount, 1));
    for (size_t place = 0; place < whole_.size(); ++place) {
        if (firstOfSame_[place] != place) continue; // listed before: named there
        const std::string& source = whole_[place];
        NameFacts facts;
        facts.index = int(place / shares); // its place in its own share, as that share counts
        for (size_t v = 0; v < variants_.size(); ++v) {
            const std::string wanted =
                MakeOutputName(recipe_, source, facts.index + 1, facts, several_ ? &variants_[v] : nullptr);
            // A file whose output would be its source is refused, and holds no name.
            if (wanted.empty() || imaging::SameFile(wanted, source)) continue;
            if (std::string given = book_.Take(wanted); given != wanted)
                renamed_.emplace(place * variants_.size() + v, std::move(given));
        }
    }
}

std::string OrderedCommit::NamedByPlace(size_t place, size_t v, const std::string& wanted) const {
    const auto renamed = renamed_.find(place * variants_.size() + v);
    return renamed == renamed_.end() ? wanted : renamed->second;
}

size_t OrderedCommit::VariantPlace(const OutputVariant* variant) const {
    if (!variant) return 0;
    return size_t(std::find(variants_.begin(), variants_.end(), *variant) - variants_.begin());
}

std::vector<std::string> OrderedCommit::TargetsByPlace() const {
    std::vector<std::string> targets;
    if (!byPlace_) return targets;
    const size_t shares = size_t(recipe_.wholeList.empty() ? 1 : std::max(recipe_.shareCount, 1));
    for (size_t place = 0; place < whole_.size(); ++place) {
        if (firstOfSame_[place] != place) continue;
        NameFacts facts;
        facts.index = int(place / shares);
        for (size_t v = 0; v < variants_.size(); ++v) {
            const std::string wanted =
                MakeOutputName(recipe_, whole_[place], facts.index + 1, facts, several_ ? &variants_[v] : nullptr);
            if (!wanted.empty() && !imaging::SameFile(wanted, whole_[place]))
                targets.push_back(NamedByPlace(place, v, wanted));
        }
    }
    return targets;
}

bool OrderedCommit::Confirm(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return true;
    std::lock_guard<std::mutex> lock(askLock_);
    if ((answer_ == OverwriteAnswer::None || answer_ == OverwriteAnswer::Yes || answer_ == OverwriteAnswer::Skip) &&
        ask_)
        answer_ = ask_(target);
    return answer_ == OverwriteAnswer::None || answer_ == OverwriteAnswer::Yes || answer_ == OverwriteAnswer::YesForAll;
}

bool OrderedCommit::ConfirmProtected(const std::string& target) {
    std::lock_guard<std::mutex> lock(askLock_);
    if (protectedAnswer_ == OverwriteAnswer::None || protectedAnswer_ == OverwriteAnswer::Yes ||
        protectedAnswer_ == OverwriteAnswer::Skip)
        protectedAnswer_ = askProtected_ ? askProtected_(target) : OverwriteAnswer::Skip;
    return protectedAnswer_ == OverwriteAnswer::Yes || protectedAnswer_ == OverwriteAnswer::YesForAll;
}

bool OrderedCommit::Reconsider(const std::string& target, imaging::WriteResult refused, imaging::WriteRules& rules,
                               std::string& why) {
    if (refused == imaging::WriteResult::TargetExists) {
        // The file that appeared is asked about as any existing target is; under skip and stop
        // the answer is known without asking.
        if (Confirm(target)) {
            rules.replaceExisting = true;
            return true;
        }
        why = "the target appeared while the file was written";
        if (EndsBatch(answer_)) stopped_ = true;
        return false;
    }
    if (refused == imaging::WriteResult::ReadOnlyTarget) {
        if (ConfirmProtected(target)) {
            rules.keepReadOnly = false;
            return true;
        }
        why = target + " is write-protected";
        if (EndsBatch(protectedAnswer_)) stopped_ = true;
        return false;
    }
    why = "the file could not be written";
    return false;
}

bool OrderedCommit::TakenByThisBatch(const std::string& target, const std::string& key) {
    if (dryRun_) return planned_.count(target) > 0;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    std::lock_guard<std::mutex> lock(namesLock_);
    return reserved_.count(key) || (exists && written_.count({uint64_t(st.st_dev), uint64_t(st.st_ino)}));
}

std::string TargetKey(const std::string& target) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return target;
    char* real = ::realpath(target.substr(0, slash == 0 ? 1 : slash).c_str(), nullptr);
    if (!real) return target;
    std::string key = std::string(real) + target.substr(slash);
    std::free(real);
    return key;
}

Decision OrderedCommit::Decide(const CPathImage& image, const std::string& source, int index, int number,
                               const OutputVariant* variant) {
    Decision d;
    d.index = index;
    if (variant) d.variant = *variant;
    if (stopped_) {
        d.goOn = false; // not reached: a question at an earlier file's write ended the batch
        return d;
    }
    const OutputSettings& out = recipe_.output;
    // "The source's format" is the format the file was read in, whatever its extension says.
    const OutputVariant own{imaging::ResolveOutputRow(variant ? variant->formatRow : out.formatRow,
                                                      imaging::ImageFormatId(image.FormatId())),
                            variant ? variant->longEdge : 0, variant ? variant->page : 0};
    std::string problem;
    std::string target =
        MakeOutputName(recipe_, source, number, NameFactsOf(recipe_, image, index, variant), &own, &problem);
    if (target.empty()) {
        d.report = FileReport{source, {}, FileReport::Outcome::SaveFailed, problem};
        return d;
    }
    // A file listed twice (two spellings of its path, two names of it) is taken once, at its
    // first place: a second turn would write it again beside itself, or over itself.
    if (const size_t place = WholePlace(index);
        place < whole_.size() && whole_[place] == source && firstOfSame_[place] != place) {
        FileReport twice{source, target, FileReport::Outcome::Skipped,
                         "the same file as " + whole_[firstOfSame_[place]] + ", listed before: taken once"};
        if (dryRun_) twice.plan = "skip";
        d.report = std::move(twice);
        return d;
    }
    std::string warning = image.LoadWarning();
    // Only writing over the sources may replace a source, however its name is spelt (another
    // spelling of its folder, a link to it).
    if (!out.overSources && imaging::SameFile(target, source)) {
        d.report = FileReport{source, target, FileReport::Outcome::SaveFailed,
                              "the output would replace the source file itself; choose another output folder, or "
                              "write over the sources"};
        return d;
    }
    // The target's folder first (a folder tree's place, a pattern's folders): the name's key
    // is its folder resolved, which a folder still to be made does not have.
    if (auto sub = recipe_.subfolders.find(source);
        !dryRun_ && !out.overSources &&
        ((sub != recipe_.subfolders.end() && !sub->second.empty()) || out.nameOption == kNamePattern))
        CreateDirectoryChain(target.substr(0, target.rfind('/')));
    if (out.overSources) {
        if (TakenByThisBatch(target, TargetKey(target))) {
            d.report = FileReport{source, target, FileReport::Outcome::Skipped,
                                  "this batch has written this file already: taken once"};
            if (dryRun_) d.report->plan = "skip";
            return d;
        }
    } else {
        // Two sources of this batch may come to the same name (files without an extension, the
        // same title in two formats), or another source of the batch may stand there: the later
        // one takes a free name beside it, by its place in the list where the names follow from
        // the paths, else in the order the files are decided.
        const std::string wanted = target;
        const size_t place = WholePlace(index), v = VariantPlace(variant);
        const bool placed = byPlace_ && index >= 0 && size_t(index) < recipe_.files.size() &&
                            recipe_.files[size_t(index)] == source && place < whole_.size() &&
                            whole_[place] == source && v < variants_.size();
        target = placed ? NamedByPlace(place, v, wanted) : book_.Take(wanted);
        // Another spelling of an output this batch has written (a link to it), or of a name
        // given in a folder not yet made when the names were given.
        while (TakenByThisBatch(target, TargetKey(target)) || IsSource(target)) target = book_.TakeBeside(wanted);
        if (target != wanted)
            warning += std::string(warning.empty() ? "" : "; ") +
                       (IsSource(wanted) ? wanted + " is a source of this batch"
                                         : "another file of this batch has the name " + wanted) +
                       ", so this one was written as " + target;
    }
    const std::string key = TargetKey(target);
    struct stat st {};
    const bool existed = ::lstat(target.c_str(), &st) == 0;
    if (Confirm(target)) {
        // A target that appears after this look (another program, another share of the list
        // writing the same folder) is replaced only where any existing one would be: under
        // skip, stop or a question it is never lost unasked.
        d.rules.replaceExisting = existed || answer_ == OverwriteAnswer::YesForAll;
        // A file its owner made write-protected is asked about here, in list order, even where
        // existing files are overwritten, as rm asks; the writer refuses one that became so
        // after this look.
        d.rules.keepReadOnly = true;
        const bool guarded = existed && WriteProtected(target);
        if (dryRun_) {
            planned_.insert(target);
            FileReport planned{source, target, FileReport::Outcome::Written, {}, warning};
            const bool overwrites = answer_ == OverwriteAnswer::YesForAll && !guarded;
            planned.plan = !existed ? "write" : overwrites ? "overwrite" : "ask";
            d.report = std::move(planned);
            return d;
        }
        if (guarded) {
            if (!ConfirmProtected(target)) {
                d.report = FileReport{source, target, FileReport::Outcome::Skipped,
                                      target + " is write-protected and was skipped"};
                d.goOn = !EndsBatch(protectedAnswer_);
                return d;
            }
            d.rules.keepReadOnly = false;
        }
        {
            std::lock_guard<std::mutex> lock(namesLock_);
            reserved_.insert(key);
        }
        d.write = true;
        d.target = target;
        d.warning = warning;
        return d;
    }
    FileReport skipped{source, target, FileReport::Outcome::Skipped, "the target exists and was skipped"};
    if (dryRun_) skipped.plan = answer_ == OverwriteAnswer::Stop ? "stop" : "skip";
    d.report = std::move(skipped);
    d.goOn = !EndsBatch(answer_);
    return d;
}

void OrderedCommit::Publish(const CPathImage& image, const std::string& source, const std::string& target,
                            std::string& warning) {
    auto note = [&warning](const std::string& text) { warning += (warning.empty() ? "" : "; ") + text; };
    const OutputSettings& out = recipe_.output;
    if (out.keepDates) {
        // As the source was before the batch read it (or wrote over it).
        struct timespec times[2];
        if (!image.SourceTimes(times) || ::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
            note("the source's dates could not be given to the output");
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        std::lock_guard<std::mutex> lock(namesLock_);
        written_.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)});
    }
    if (out.trashOriginals && !out.overSources && !imaging::SameFile(target, source)) {
        const std::string why = MoveToTrash(source);
        if (!why.empty()) note("the source stays where it is: " + why);
    }
}
