// Output names, and the folder helpers of the output page.
#pragma once

#include <string>

class Recipe;
struct OutputVariant;

/// The output path of a source file by the recipe's output settings: its folder (with the
/// source's place in a folder tree below it), and the name its naming option makes with the
/// output's extension. The folder is used exactly as given, a "/" added.
/// With a `variant`, the name takes its format's extension, and its long edge after the title
/// ("photo-1200.jpg"), then the page it holds alone ("scan-p2.tif").
std::string MakeOutputName(const Recipe& recipe, const std::string& source, int number,
                           const OutputVariant* variant = nullptr);
/// True when the path names an existing folder ("/" included).
bool DirectoryExists(const std::string& path);
/// Creates the folder with every missing parent. False only for a path that contains no
/// existing folder and does not reach the root (a relative name without any "/"); creation
/// failures themselves are left for the saves to meet.
bool CreateDirectoryChain(const std::string& path);
