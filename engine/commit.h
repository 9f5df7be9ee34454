// The ordered part of a batch: in list order each file gets its name, a name another file of
// the batch took is made free, an existing target is asked about; once written, the output is
// published (its dates, the source to the Trash).
#pragma once

#include "engine/filereport.h"
#include "engine/recipe.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class CPathImage;

/// Where a file goes: its target, or the report of why nothing is written.
struct Decision {
    std::string target;
    std::string warning;
    bool write = false;
    bool goOn = true; ///< false: Stop ends the batch at this file
    std::optional<FileReport> report;
    int index = 0; ///< the file's place in the list
    /// The output of several this decision is for; none for a batch with one output.
    std::optional<OutputVariant> variant;
};

class OrderedCommit {
public:
    /// The overwrite question: asked of whoever runs the batch, it returns the answer.
    using Asker = std::function<OverwriteAnswer(const std::string& target)>;
    /// `answer` is the answer standing at the start (Yes for All: overwrite without asking).
    OrderedCommit(const Recipe& recipe, bool dryRun, OverwriteAnswer answer, Asker ask);

    /// Decides, in list order, where the file `source` (its place `index`, its running number
    /// `number`) goes. A target it decides to write is reserved for the file, so that a later
    /// file finds the name taken before this one is on disk.
    /// With a `variant`, the decision is for that output of the file's several.
    Decision Decide(const CPathImage& image, const std::string& source, int index, int number,
                    const OutputVariant* variant = nullptr);
    /// After the output was written: it is one of this batch's own from now on, it gets its
    /// source's dates when asked, and the source goes to the Trash when asked. What could not
    /// be done is added to `warning`.
    void Publish(const CPathImage& image, const std::string& source, const std::string& target, std::string& warning);

    /// The answer standing now.
    OverwriteAnswer Answer() const { return answer_; }
    /// True when the target is to be written: no entry exists there, or the user (asked when
    /// the standing answer is None, Yes or Skip) allows it. Skip for All and Stop never ask
    /// again and keep every existing target.
    bool Confirm(const std::string& target);

private:
    /// Whether a target (`key`: its TargetKey) is one of this batch's own outputs (written,
    /// reserved, or planned in a dry run).
    bool TakenByThisBatch(const std::string& target, const std::string& key);
    bool Reserved(const std::string& target);
    /// A name beside `target` that no file has: "name (2).ext", "name (3).ext", ...
    std::string FreeName(const std::string& target);

    const Recipe& recipe_;
    const bool dryRun_;
    OverwriteAnswer answer_;
    Asker ask_;
    /// The files this batch has written (device, inode): a later file of the batch never
    /// replaces one of them.
    std::set<std::pair<uint64_t, uint64_t>> written_;
    /// Targets given to files of this batch (as TargetKey), written or about to be.
    std::set<std::string> reserved_;
    std::mutex namesLock_; ///< guards written_ and reserved_ while files are written at once
    /// A dry run's targets, which it does not write.
    std::set<std::string> planned_;
};

/// The target as a key that other spellings of it share (its folder resolved).
std::string TargetKey(const std::string& target);
