// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/trash.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

/// A descriptor closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

/// A Trash folder opened for use, with its files/ and info/.
struct OpenTrash {
    std::string path;
    Fd files, info;
};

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

/// Opens the folder `name` in `parent` (shown to the user as `shown`), made (0700) when
/// missing. A link is never followed. With `own`, the folder must be the user's and writable
/// by nobody else, as a Trash on a shared volume must be: another user's folder there would let
/// that user read and remove what is trashed. The descriptor, or -1 with the reason in `why`.
int OpenFolder(int parent, const std::string& name, const std::string& shown, bool own, std::string& why) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Errno("cannot make " + shown);
        return -1;
    }
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() < 0) {
        why = errno == ELOOP || errno == ENOTDIR ? shown + " is not a folder" : Errno("cannot open " + shown);
        return -1;
    }
    if (fstat(fd.Get(), &st) != 0) {
        why = Errno("cannot open " + shown);
        return -1;
    }
    if (own && st.st_uid != ::getuid()) {
        why = shown + " belongs to another user";
        return -1;
    }
    if (own && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        why = shown + " may be written by other users";
        return -1;
    }
    return fd.Release();
}

/// The Trash `name` in `parent` with its files/ and info/, all checked as OpenFolder does.
bool OpenTrashIn(int parent, const std::string& name, const std::string& shown, bool own, OpenTrash& trash,
                 std::string& why) {
    Fd top(OpenFolder(parent, name, shown, own, why));
    if (top.Get() < 0) return false;
    Fd files(OpenFolder(top.Get(), "files", shown + "/files", own, why));
    if (files.Get() < 0) return false;
    Fd info(OpenFolder(top.Get(), "info", shown + "/info", own, why));
    if (info.Get() < 0) return false;
    trash.path = shown;
    trash.files = std::move(files);
    trash.info = std::move(info);
    return true;
}

/// The volume's Trash for this user, made if need be: the administrator's $topdir/.Trash/$uid
/// when .Trash is a sticky folder and not a link, else $topdir/.Trash-$uid. False with the
/// reason when neither may be used.
bool VolumeTrash(const std::string& topDir, OpenTrash& trash, std::string& why) {
    const std::string uid = std::to_string(::getuid());
    Fd top(::open(topDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.Get() < 0) {
        why = Errno("cannot open " + topDir);
        return false;
    }
    std::string reasons;
    auto note = [&reasons](const std::string& text) { reasons += (reasons.empty() ? "" : "; ") + text; };
    const std::string shared = topDir + "/.Trash";
    Fd sharedFd(::openat(top.Get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (sharedFd.Get() >= 0 && fstat(sharedFd.Get(), &st) == 0) {
        // Only a folder that the administrator made shared counts: sticky, so that nobody
        // else may remove or rename this user's folder in it.
        std::string sharedWhy;
        if (!(st.st_mode & S_ISVTX))
            note(shared + " is not sticky");
        else if (OpenTrashIn(sharedFd.Get(), uid, shared + "/" + uid, true, trash, sharedWhy))
            return true;
        else
            note(sharedWhy);
    } else if (errno != ENOENT) {
        note(errno == ELOOP || errno == ENOTDIR ? shared + " is not a folder" : Errno("cannot open " + shared));
    }
    std::string ownWhy;
    if (OpenTrashIn(top.Get(), ".Trash-" + uid, topDir + "/.Trash-" + uid, true, trash, ownWhy)) return true;
    note(ownWhy);
    why = reasons;
    return false;
}

std::string Now() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

/// Moves `path` into files/ without replacing anything there: false with errno EEXIST when
/// the name was taken meanwhile.
bool MoveInto(const std::string& path, int files, const std::string& name) {
    if (::renameat2(AT_FDCWD, path.c_str(), files, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A file system without that rename: the name was found free just before.
    return ::renameat(AT_FDCWD, path.c_str(), files, name.c_str()) == 0;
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

    OpenTrash trash;
    std::string recorded = path; // the home Trash records absolute paths
    const std::string home = HomeTrash();
    std::string why;
    const bool atHome = !home.empty() && EnsureFolders(home) && DeviceOf(home) == st.st_dev;
    if (atHome) {
        // The user's own folder: as it is, beyond being a real folder.
        const std::string parent = fs::path(home).parent_path().string();
        Fd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parentFd.Get() < 0 ||
            !OpenTrashIn(parentFd.Get(), fs::path(home).filename().string(), home, false, trash, why))
            return why.empty() ? Errno("cannot open " + home) : why;
    } else {
        const std::string topDir = TopDirOf(folder.string(), st.st_dev);
        if (!VolumeTrash(topDir, trash, why))
            return "no Trash on the file system of " + path + (why.empty() ? "" : ": " + why);
        // A volume's Trash records paths from the top of the volume, which stay right
        // wherever the volume is mounted next time.
        recorded = fs::relative(path, topDir, ec).string();
        if (ec || recorded.empty()) recorded = path;
    }

    const std::string name = given.filename().string();
    const fs::path stemPath(name);
    const std::string stem = stemPath.stem().string(), ext = stemPath.extension().string();
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = n == 1 ? name : stem + "." + std::to_string(n) + ext;
        const std::string info = candidate + ".trashinfo";
        // The info file is made first and exclusively: it reserves the name against another
        // program trashing a file of the same name at the same moment.
        const int fd = ::openat(trash.info.Get(), info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Errno("cannot write " + trash.path + "/info/" + info);
        }
        struct stat taken {};
        if (::fstatat(trash.files.Get(), candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            ::close(fd);
            ::unlinkat(trash.info.Get(), info.c_str(), 0);
            continue;
        }
        const std::string text = "[Trash Info]\nPath=" + TrashInfoPath(recorded) + "\nDeletionDate=" + Now() + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        const bool closed = ::close(fd) == 0;
        const bool moved = written && closed && MoveInto(path, trash.files.Get(), candidate);
        if (!moved && written && closed && errno == EEXIST) {
            ::unlinkat(trash.info.Get(), info.c_str(), 0);
            continue;
        }
        if (!moved) {
            const std::string failed = Errno("cannot move " + path + " to the Trash");
            ::unlinkat(trash.info.Get(), info.c_str(), 0);
            return failed;
        }
        if (trashedAs) *trashedAs = trash.path + "/files/" + candidate;
        return {};
    }
    return "the Trash holds too many files named " + name;
}
