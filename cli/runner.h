// Running a batch request from the terminal: expanding folders, driving the job on its
// worker thread, showing progress, and telling which files did not come out.
#pragma once

#include "cli/options.h"

#include <string>
#include <vector>

/// Files of the given paths: files as they are, folders expanded one level by the folder
/// listing rule (ListImageFiles). Paths that do not exist go to `missing`.
std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths, std::vector<std::string>& missing);

/// Runs the batch; returns the exit status (0 all written or skipped, 1 any failure,
/// 2 when the output folder cannot be made).
int RunBatch(const BatchRequest& request);
