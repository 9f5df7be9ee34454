// SPDX-License-Identifier: GPL-3.0-or-later
// The ordered part of a batch: in list order each file gets its name, a name another file of
// the batch has (or another source of the batch stands at) is made free, an existing target is
// asked about; once written, the output is published (its dates, the source to the Trash).
#pragma once

#include "engine/filereport.h"
#include "engine/namebook.h"
#include "engine/recipe.h"
#include "imaging/fileio.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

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
    /// What the write may do to a file at the target: replace one where the user allowed it
    /// (one that stood there when asked, or any under Yes for All), a write-protected one only
    /// where the user was asked about it.
    imaging::WriteRules rules;
};

class OrderedCommit {
public:
    /// The overwrite question: asked of whoever runs the batch, it returns the answer.
    using Asker = std::function<OverwriteAnswer(const std::string& target)>;
    /// `answer` is the answer standing at the start (Yes for All: overwrite without asking).
    /// `askProtected` asks whether a write-protected target may be replaced all the same;
    /// without it such a target is skipped.
    OrderedCommit(const Recipe& recipe, bool dryRun, OverwriteAnswer answer, Asker ask, Asker askProtected = {});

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
    /// After a write that the decision's rules refused (`refused`: TargetExists, or
    /// ReadOnlyTarget), the question it calls for, under the answers standing. True with
    /// `rules` widened when the file is to be written again; false with `why` when it is
    /// skipped, and after an answer that ends the batch no later file is decided.
    bool Reconsider(const std::string& target, imaging::WriteResult refused, imaging::WriteRules& rules,
                    std::string& why);

    /// The targets of the whole list, each source's outputs in turn, when they follow from the
    /// sources' paths (NamesFollowFromPaths): what the batch will name its outputs, before it
    /// starts. None for a file whose output would be its source itself, or that is listed
    /// before; none at all when the names need the pictures.
    std::vector<std::string> TargetsByPlace() const;

private:
    using FileId = std::pair<uint64_t, uint64_t>; ///< device and inode
    /// True when a write-protected target may be replaced: the answer standing for such targets
    /// allows it, or the user, asked when it is None, Yes or Skip, does.
    bool ConfirmProtected(const std::string& target);
    /// Whether a target (`key`: its TargetKey) is one of this batch's own outputs (written,
    /// reserved, or planned in a dry run).
    bool TakenByThisBatch(const std::string& target, const std::string& key);
    /// Whether a source of the batch stands at `target` (the same device and inode).
    bool IsSource(const std::string& target) const;
    /// The book's spelling of a target: TargetKey, each folder resolved once for the batch.
    std::string BookKey(const std::string& target);
    /// Names every output of the whole list by its place (byPlace_, renamed_).
    void NameByPlace();
    /// The name of output `v` (a place in variants_) of the file at `place` of the whole list
    /// whose own name is `wanted`, as NameByPlace gave it.
    std::string NamedByPlace(size_t place, size_t v, const std::string& wanted) const;
    /// The place in variants_ of a decision's output.
    size_t VariantPlace(const OutputVariant* variant) const;

    const Recipe& recipe_;
    const bool dryRun_;
    std::atomic<OverwriteAnswer> answer_;
    Asker ask_;
    Asker askProtected_;
    std::atomic<OverwriteAnswer> protectedAnswer_{OverwriteAnswer::None};
    /// One question at a time: a write that meets a refusal asks while later files are decided.
    std::mutex askLock_;
    /// An answer given at a write ended the batch: no later file is decided.
    std::atomic<bool> stopped_{false};
    const std::vector<OutputVariant> variants_;
    /// Each output of a source has a name of its own (its size, its format) in the book.
    const bool several_;
    /// The whole list (`files` when it is no share of one), and the place in it of the file at
    /// a place of `files`.
    const std::vector<std::string>& whole_;
    size_t WholePlace(int index) const;
    /// The sources of the whole list, and for each of its places the place of the first file
    /// that is the same file (its own place, unless it is listed twice).
    std::set<FileId> sources_;
    std::vector<size_t> firstOfSame_;
    /// The names given so far, from the whole list's places or in list order.
    NameBook book_;
    std::map<std::string, std::string> folderKeys_;
    /// Whether NameByPlace named the outputs; those that did not keep their own names, by
    /// place * variants + variant (most keep theirs: only the others are held).
    bool byPlace_ = false;
    std::unordered_map<size_t, std::string> renamed_;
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

/// Whether every output's name follows from its source's path alone (its title or full name,
/// a pattern that reads neither the photo's tags nor its size), so that the batch can name
/// each output by its place in the list before it starts.
bool NamesFollowFromPaths(const Recipe& recipe);
