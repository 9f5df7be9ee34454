// SPDX-License-Identifier: GPL-3.0-or-later
// The names a batch gives its outputs, in list order: an output whose own name an earlier one
// was given, or which may not have it (another source of the batch stands there), takes the
// first free "name (n).ext" beside it. What it was given is remembered, and so is the next
// number to try for each name, so that each name costs about the same however many outputs
// share it.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

class NameBook {
public:
    /// Whether a name that no output was given yet may not be given either (`target` as
    /// written, `key` its spelling that other spellings share): a source of the batch stands
    /// there, say. What it bars must stay barred for the whole batch.
    using Barred = std::function<bool(const std::string& target, const std::string& key)>;
    /// `key` turns a target into its shared spelling (TargetKey, with its folder resolved).
    NameBook(std::function<std::string(const std::string&)> key, Barred barred);

    /// The name for an output whose own name is `wanted`: that name when no earlier output was
    /// given it and it is not barred, else the first "stem (n).ext" (n from 2) that is neither.
    /// The numbers tried for `wanted` before are not tried again: a name once given stays
    /// given, and a barred one stays barred.
    std::string Take(const std::string& wanted);
    /// The next free name beside `wanted`, never `wanted` itself: for a name that Take gave
    /// but that turned out to be taken after all (another spelling of an output the batch
    /// wrote).
    std::string TakeBeside(const std::string& wanted);
    /// Whether an output was given `target` (by its key).
    bool Given(const std::string& target) const;

private:
    std::string Beside(const std::string& wanted, const std::string& wantedKey);

    std::function<std::string(const std::string&)> key_;
    Barred barred_;
    std::unordered_set<std::string> given_;         ///< keys of the names given
    std::unordered_map<std::string, int> nextFree_; ///< by a wanted name's key: the next n to try
};

/// "stem (n).ext" for `target` "stem.ext": the number goes before the extension, and a name
/// without one (or a dot file) takes it at its end.
std::string NumberedBeside(const std::string& target, int n);
