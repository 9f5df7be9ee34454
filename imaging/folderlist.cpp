#include "folderlist.h"

#include "formattable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace imaging {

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
        if (::stat((prefix + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) files.push_back(prefix + name);
    return true;
}

} // namespace imaging
