// SPDX-License-Identifier: GPL-3.0-or-later
#include "folderlist.h"

#include "formattable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace imaging {

// Lists the image files of one folder, or of a folder and everything below it. The single-folder
// pass opens the directory, keeps regular files with a known extension and sorts them. The tree
// pass calls it for each folder it enters, then scans that folder again for sub-folders and
// recurses into them. Both result vectors of the tree pass grow together, so an index means the
// same file in each.
bool ListImageFiles(const std::string& folder, std::vector<std::string>& files, std::string& error) {
    files.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = std::strerror(errno);
        return false;
    }
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || FormatFromPath(name) == kFormatUnknown) continue;
        // A pipe or device named like an image would block or mislead the batch.
        struct stat st {};
        // Follows links, so a link to a regular file is taken, while a dangling one fails here and
        // is skipped.
        if (::stat((prefix + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) files.push_back(prefix + name);
    return true;
}

namespace {

void WalkTree(const std::string& folder, const std::string& relative, int depth, std::vector<std::string>& files,
              std::vector<std::string>& subfolders) {
    std::vector<std::string> here;
    std::string ignored;
    if (!ListImageFiles(folder, here, ignored)) return;
    for (std::string& file : here) {
        files.push_back(std::move(file));
        // One entry per file, even when repeated: files[i] lies in subfolders[i].
        subfolders.push_back(relative);
    }
    // Deep enough for any real photo library, and an end to pathological nesting.
    if (depth >= 64) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        struct stat st {};
        // lstat: a link to a folder could lead back up the tree.
        if (::lstat((folder + '/' + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    // With relative "a", sub-folder "b" is passed on as "a/b"; at the root it is just "b".
    for (const std::string& name : names)
        WalkTree(folder + '/' + name, relative.empty() ? name : relative + '/' + name, depth + 1, files, subfolders);
}

} // namespace

bool ListImageFilesInTree(const std::string& folder, std::vector<std::string>& files,
                          std::vector<std::string>& subfolders, std::string& error) {
    files.clear();
    subfolders.clear();
    std::vector<std::string> top;
    // Only tells whether the root can be read and why not; WalkTree lists it again and discards
    // its own errors.
    if (!ListImageFiles(folder, top, error)) return false;
    const std::string root = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    WalkTree(root, "", 0, files, subfolders);
    return true;
}

} // namespace imaging
