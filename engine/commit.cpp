#include "engine/commit.h"

#include "engine/naming.h"
#include "engine/pathimage.h"
#include "engine/trash.h"
#include "imaging/fileio.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

OrderedCommit::OrderedCommit(const Recipe& recipe, bool dryRun, OverwriteAnswer answer, Asker ask)
    : recipe_(recipe), dryRun_(dryRun), answer_(answer), ask_(std::move(ask)) {}

bool OrderedCommit::Confirm(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return true;
    if ((answer_ == OverwriteAnswer::None || answer_ == OverwriteAnswer::Yes || answer_ == OverwriteAnswer::Skip) &&
        ask_)
        answer_ = ask_(target);
    return answer_ == OverwriteAnswer::None || answer_ == OverwriteAnswer::Yes || answer_ == OverwriteAnswer::YesForAll;
}

bool OrderedCommit::Reserved(const std::string& target) {
    const std::string key = TargetKey(target);
    std::lock_guard<std::mutex> lock(namesLock_);
    return reserved_.count(key) > 0;
}

std::string OrderedCommit::FreeName(const std::string& target) {
    const size_t slash = target.rfind('/');
    const size_t dot = target.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExt ? target.substr(0, dot) : target;
    const std::string ext = hasExt ? target.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 && !planned_.count(candidate) && !Reserved(candidate)) return candidate;
    }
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
    const OutputSettings& out = recipe_.output;
    std::string problem;
    std::string target =
        MakeOutputName(recipe_, source, number, NameFactsOf(recipe_, image, index, variant), variant, &problem);
    if (target.empty()) {
        d.report = FileReport{source, {}, FileReport::Outcome::SaveFailed, problem};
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
    // Two sources of this batch may come to the same name (files without an extension, the
    // same title in two formats): the later one takes a free name beside it.
    std::string key = TargetKey(target);
    if (TakenByThisBatch(target, key)) {
        const std::string taken = target;
        target = FreeName(taken);
        key = TargetKey(target);
        warning += std::string(warning.empty() ? "" : "; ") + "another file of this batch was written as " + taken +
                   ", so this one was written as " + target;
    }
    struct stat st {};
    const bool existed = ::lstat(target.c_str(), &st) == 0;
    if (Confirm(target)) {
        if (dryRun_) {
            planned_.insert(target);
            FileReport planned{source, target, FileReport::Outcome::Written, {}, warning};
            planned.plan = !existed ? "write" : answer_ == OverwriteAnswer::YesForAll ? "overwrite" : "ask";
            d.report = std::move(planned);
            return d;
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
    if (dryRun_) skipped.plan = answer_ == OverwriteAnswer::SkipForAll ? "stop" : "skip";
    d.report = std::move(skipped);
    d.goOn = answer_ != OverwriteAnswer::SkipForAll;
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
