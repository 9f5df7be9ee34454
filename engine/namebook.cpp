// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/namebook.h"

NameBook::NameBook(std::function<std::string(const std::string&)> key, Barred barred)
    : key_(std::move(key)), barred_(std::move(barred)) {}

std::string NumberedBeside(const std::string& target, int n) {
    const size_t slash = target.rfind('/');
    const size_t dot = target.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExt ? target.substr(0, dot) : target;
    const std::string ext = hasExt ? target.substr(dot) : std::string();
    return stem + " (" + std::to_string(n) + ")" + ext;
}

bool NameBook::Given(const std::string& target) const { return given_.count(key_(target)) > 0; }

std::string NameBook::Take(const std::string& wanted) {
    const std::string key = key_(wanted);
    if (!given_.count(key) && !barred_(wanted, key)) {
        given_.insert(key);
        return wanted;
    }
    return Beside(wanted, key);
}

std::string NameBook::TakeBeside(const std::string& wanted) { return Beside(wanted, key_(wanted)); }

std::string NameBook::Beside(const std::string& wanted, const std::string& wantedKey) {
    // Where the last search for this name stopped: every number below was given or barred,
    // and stays so, so that the thousandth output of one name does not try 999 names first.
    int& n = nextFree_.try_emplace(wantedKey, 2).first->second;
    for (;; ++n) {
        const std::string candidate = NumberedBeside(wanted, n);
        const std::string key = key_(candidate);
        if (given_.count(key) || barred_(candidate, key)) continue;
        given_.insert(key);
        ++n;
        return candidate;
    }
}
