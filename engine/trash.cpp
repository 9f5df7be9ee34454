#include "engine/trash.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

/// A folder of ours: made (0700) when missing; an existing one must be a real folder.
bool EnsureFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// mkdir -p for the home Trash's parents.
bool EnsureFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
}

/// The highest folder above `folder` on the same file system: where a volume's Trash lives.
std::string TopDirOf(const std::string& folder, dev_t device) {
    fs::path top = folder;
    while (top.has_parent_path() && top.parent_path() != top && DeviceOf(top.parent_path().string()) == device)
        top = top.parent_path();
    return top.string();
}

std::string HomeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return {};
    return std::string(home) + "/.local/share/Trash";
}

/// The volume's Trash for this user, made if need be; empty when there can be none.
std::string VolumeTrash(const std::string& topDir) {
    const std::string uid = std::to_string(::getuid());
    const std::string shared = topDir + "/.Trash";
    struct stat st {};
    // A shared .Trash counts only when the administrator made it so: a sticky folder, not a
    // link that could send the files elsewhere.
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        EnsureFolder(shared + "/" + uid))
        return shared + "/" + uid;
    const std::string own = topDir + "/.Trash-" + uid;
    if (EnsureFolder(own) && ::lstat(own.c_str(), &st) == 0 && st.st_uid == ::getuid()) return own;
    return {};
}

std::string Now() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

std::string TrashInfoPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-_.!~*'()/", c)) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string MoveToTrash(const std::string& pathIn, std::string* trashedAs) {
    std::error_code ec;
    const fs::path given = fs::absolute(pathIn, ec);
    if (ec) return "cannot tell where " + pathIn + " is";
    // The folder is resolved, the file itself not: a link goes to the Trash as the link.
    const fs::path folder = fs::canonical(given.parent_path(), ec);
    if (ec) return "cannot tell where " + pathIn + " is";
    const std::string path = (folder / given.filename()).string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Errno(path);
    if (S_ISDIR(st.st_mode)) return path + " is a folder";

    std::string trash = HomeTrash();
    std::string recorded = path; // the home Trash records absolute paths
    if (trash.empty() || !EnsureFolders(trash) || DeviceOf(trash) != st.st_dev) {
        const std::string topDir = TopDirOf(folder.string(), st.st_dev);
        trash = VolumeTrash(topDir);
        if (trash.empty()) return "no Trash on the file system of " + path;
        // A volume's Trash records paths from the top of the volume, which stay right
        // wherever the volume is mounted next time.
        recorded = fs::relative(path, topDir, ec).string();
        if (ec || recorded.empty()) recorded = path;
    }
    if (!EnsureFolder(trash + "/files") || !EnsureFolder(trash + "/info")) return Errno("cannot make " + trash);

    const std::string name = given.filename().string();
    const fs::path stemPath(name);
    const std::string stem = stemPath.stem().string(), ext = stemPath.extension().string();
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = n == 1 ? name : stem + "." + std::to_string(n) + ext;
        const std::string info = trash + "/info/" + candidate + ".trashinfo";
        const std::string target = trash + "/files/" + candidate;
        // The info file is made first and exclusively: it reserves the name against another
        // program trashing a file of the same name at the same moment.
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Errno("cannot write " + info);
        }
        struct stat taken {};
        if (::lstat(target.c_str(), &taken) == 0) {
            ::close(fd);
            ::unlink(info.c_str());
            continue;
        }
        const std::string text = "[Trash Info]\nPath=" + TrashInfoPath(recorded) + "\nDeletionDate=" + Now() + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || ::rename(path.c_str(), target.c_str()) != 0) {
            const std::string why = Errno("cannot move " + path + " to the Trash");
            ::unlink(info.c_str());
            return why;
        }
        if (trashedAs) *trashedAs = target;
        return {};
    }
    return "the Trash holds too many files named " + name;
}
