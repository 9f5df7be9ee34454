// Output names, the overwrite decision, and the folder helpers of the output page.
#pragma once

#include <string>

class CImageJob;

/// The output path of a source file by the job's naming settings. Normalises the job's
/// output folder in place (one "/" appended; the name is otherwise kept exactly).
std::string MakeOutputName(CImageJob& job, const std::string& source, int number);
/// True when the target is to be written: no entry exists there, or the user (asked through
/// the job's question when the stored answer is None, Yes or Skip) allows it.
bool ConfirmOverwrite(CImageJob& job, const std::string& target);
/// True when the path names an existing folder ("/" included).
bool DirectoryExists(const std::string& path);
/// Creates the folder with every missing parent. False only for a path that contains no
/// existing folder and does not reach the root (a relative name without any "/"); creation
/// failures themselves are left for the saves to meet.
bool CreateDirectoryChain(const std::string& path);
