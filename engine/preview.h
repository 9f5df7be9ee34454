// SPDX-License-Identifier: GPL-3.0-or-later
// A recipe's result on one listed file, for a page that shows it before the batch runs: the
// picture as read, the chain's result, and the size of the file it would make.
#pragma once

#include "engine/recipe.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CPathImage;

/// Reads the file at `index` of the recipe's list as its batch reads it (whole), copies it
/// into `before`, runs the chain into `after`, and with `bytes` encodes `after` as the output
/// would be in memory to tell the file's size. `before` and `after` may be stopped from another
/// thread (SetAbort). False with the reason in `problem` when the file cannot be read or a step
/// cannot be done.
/// `sizes`, when given, gets the size of the picture each step of the chain is given (0 x 0 for a
/// step switched off), in the chain's order.
bool PreviewRecipe(const Recipe& recipe, int index, CPathImage& before, CPathImage& after, int64_t* bytes,
                   std::string& problem, std::vector<std::pair<int, int>>* sizes = nullptr);
