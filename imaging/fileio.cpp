// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio.h"

#include "hugepages.h"
#include "limits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace imaging {

namespace {

std::string Reason(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

/// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

} // namespace

// ---- reading ----

int OpenRegularFile(const std::string& path, std::string& error) {
    // Refuse by type before opening: opening a device can have effects of its own, and a FIFO
    // without a writer would block the open itself.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = Reason("cannot open file", errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return -1;
    }
    // The name may have been swapped for a FIFO since; O_NONBLOCK keeps the open from waiting
    // and the type is checked again on what was actually opened.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        error = Reason("cannot open file", errno);
        return -1;
    }
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return -1;
    }
    const int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = Reason("cannot open file", errno);
        return -1;
    }
    return fd.Release();
}

uint64_t MaxInputFileBytes() {
    const Limits& l = CurrentLimits();
    return uint64_t(std::max<int64_t>(l.maxPixels, 0)) * 8 + l.maxAllocation;
}

bool FileBytes::Open(const std::string& path, std::string& error) { return OpenStart(path, SIZE_MAX, error); }

bool FileBytes::OpenStart(const std::string& path, size_t limit, std::string& error) {
    data_.reset();
    size_ = 0;
    whole_ = true;
    Fd fd(OpenRegularFile(path, error));
    if (fd.Get() < 0) return false;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        error = Reason("cannot read file", errno);
        return false;
    }
    const uint64_t size = uint64_t(std::max<off_t>(st.st_size, 0));
    if (size > MaxInputFileBytes()) {
        error = "file too large to read: " + std::to_string(size >> 20) + " MB (at most " +
                std::to_string(MaxInputFileBytes() >> 20) + " MB)";
        return false;
    }
    if (size == 0) return true;
    whole_ = size <= limit;
    const size_t wanted = size_t(std::min<uint64_t>(size, limit));
    // Left uninitialised: every byte kept is read from the file.
    data_.reset(new (std::nothrow) uint8_t[wanted]);
    if (!data_) {
        error = "out of memory reading file";
        return false;
    }
    AdviseHugePages(data_.get(), wanted);
    posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    size_t done = 0;
    while (done < wanted) {
        ssize_t n = ::read(fd.Get(), data_.get() + done, wanted - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Reason("cannot read file", errno);
            data_.reset();
            return false;
        }
        if (n == 0) { // cut short while being read: the decoder reports it truncated
            whole_ = true;
            break;
        }
        done += size_t(n);
    }
    size_ = done;
    return true;
}

// ---- writing ----

namespace {

constexpr char kTempPrefix[] = ".lumenstack-";
constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
constexpr char kTagChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kTagCharCount = sizeof kTagChars - 1;
constexpr size_t kRandomLength = 10;
constexpr size_t kCheckLength = 6;
constexpr int kMaxLinks = 40; // as the kernel follows at most

std::atomic<bool> g_unnamed{true};
std::atomic<bool> g_hooked{false};
std::mutex g_hookLock;
std::function<void(const std::string&)> g_hook;

std::string DirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

/// The process's file-creation mask. umask() can only be read by setting it, which would hand
/// files created meanwhile by other threads (a batch writes from several) a wrong mode, so the
/// value is read from /proc where it is shown.
mode_t CurrentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                std::fclose(f);
                return mode_t(value & 0777);
            }
        }
        std::fclose(f);
    }
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

/// The check a temporary's name carries after its random part: a name this program did not
/// make (a user's file that merely looks like ours) fails it, so the sweep never takes one.
std::string CheckOf(std::string_view pid, std::string_view random) {
    auto mix = [](uint64_t h) { // splitmix64's finaliser: every input bit moves every output bit
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9u;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBu;
        return h ^ (h >> 31);
    };
    uint64_t h = 0x6C756D656E737461u;
    for (char c : pid) h = mix(h ^ uint8_t(c));
    h = mix(h ^ '-');
    for (char c : random) h = mix(h ^ uint8_t(c));
    std::string check;
    for (size_t i = 0; i < kCheckLength; ++i, h /= kTagCharCount) check += kTagChars[h % kTagCharCount];
    return check;
}

/// ".lumenstack-PID-" and a random part followed by its check.
std::string TempName(const std::string& folder) {
    unsigned char random[kRandomLength] = {};
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        // Uniqueness is still checked by the link; this only has to differ between tries.
        static std::atomic<unsigned> counter{0};
        unsigned seed = unsigned(clock()) ^ (counter++ * 2654435761u) ^ unsigned(getpid());
        for (unsigned char& c : random) {
            seed = seed * 1103515245u + 12345u;
            c = uint8_t(seed >> 16);
        }
    }
    const std::string pid = std::to_string(getpid());
    std::string tag;
    for (unsigned char c : random) tag += kTagChars[c % kTagCharCount];
    return folder + "/" + kTempPrefix + pid + "-" + tag + CheckOf(pid, tag);
}

/// For a name after ".lumenstack-", the process id of the writer that made it; 0 when it is
/// not a name this program makes (no "PID-", or a tag whose check fails).
long WriterOf(std::string_view rest) {
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10) return 0;
    const std::string_view pid = rest.substr(0, dash), tag = rest.substr(dash + 1);
    if (pid.find_first_not_of("0123456789") != std::string_view::npos || pid[0] == '0') return 0;
    if (tag.size() != kRandomLength + kCheckLength ||
        tag.find_first_not_of(kTagChars) != std::string_view::npos)
        return 0;
    if (CheckOf(pid, tag.substr(0, kRandomLength)) != tag.substr(kRandomLength)) return 0;
    const long value = std::strtol(std::string(pid).c_str(), nullptr, 10);
    return value > 0 && value <= 0x3FFFFFFF ? value : 0;
}

/// The file being written: unnamed, or named and removed again unless it was put in place.
/// Either way locked, so that the sweep of another process can tell it is in use.
class TempFile {
  public:
    ~TempFile() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    /// An unnamed file in `folder`; false (errno set) where the file system has none.
    bool OpenUnnamed(const std::string& folder) {
        fd_.Reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd_.Get() < 0) return false;
        unnamed_ = true;
        Lock();
        return true;
    }
    /// A named temporary in `folder` (see TempName).
    bool OpenNamed(const std::string& folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TempName(folder);
            int fd =
                ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return false;
            fd_.Reset(fd);
            name_ = std::move(name);
            Lock();
            return true;
        }
        errno = EEXIST;
        return false;
    }
    int Fd() const { return fd_.Get(); }
    bool Unnamed() const { return unnamed_; }

    /// Gives the unnamed file the name `target`; false with errno EEXIST when it exists.
    bool LinkAs(const std::string& target) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != ENOENT) return false;
        // No /proc: linking the descriptor itself needs a capability the process may have.
        return ::linkat(fd_.Get(), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0;
    }
    /// Gives the unnamed file a temporary name in `folder` (removed again unless renamed).
    bool LinkAsTemporary(const std::string& folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TempName(folder);
            if (LinkAs(name)) {
                name_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        errno = EEXIST;
        return false;
    }
    /// Renames the named file over `target`.
    bool RenameOver(const std::string& target) {
        if (::rename(name_.c_str(), target.c_str()) != 0) return false;
        name_.clear();
        return true;
    }
    /// Gives the named file the name `target` only while nothing stands there: false with
    /// errno EEXIST when something does.
    bool RenameToNew(const std::string& target) {
        if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            name_.clear();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        // A file system without that rename (NFS, some FUSE ones): a hard link never replaces
        // anything either; the temporary name goes when this object does.
        if (::link(name_.c_str(), target.c_str()) == 0) return true;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
        // Nor links (FAT): the narrowest gap left is a look just before the rename.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) {
            errno = EEXIST;
            return false;
        }
        return RenameOver(target);
    }
    /// Closes the file, reporting a failed close (a delayed write error on some file systems).
    bool Close() {
        int fd = fd_.Release();
        return ::close(fd) == 0;
    }

  private:
    // Best effort: a file system without locks still gets the file written, and the sweep
    // then goes by the writer's pid alone.
    void Lock() { flock(fd_.Get(), LOCK_EX | LOCK_NB); }

    ::imaging::Fd fd_;
    std::string name_;
    bool unnamed_ = false;
};

std::string WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Reason("write failed", n < 0 ? errno : ENOSPC);
        done += size_t(n);
    }
    return {};
}

/// Sweeps each folder once a process: the first write there removes what killed writers left.
/// A folder is known by device, inode and birth time, as inode numbers of removed folders
/// come back.
void SweepOnce(const std::string& folder) {
    struct statx sx {};
    if (statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return;
    const auto key = std::make_tuple(sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino,
                                     (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : 0,
                                     (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_nsec : 0u);
    static std::mutex lock;
    static std::set<std::remove_const_t<decltype(key)>> swept;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!swept.insert(key).second) return;
    }
    SweepStaleTemporaries(folder);
}

} // namespace

int SweepStaleTemporaries(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return 0;
    DIR* listing = fdopendir(::dup(dir.Get()));
    if (!listing) return 0;
    int removed = 0;
    while (dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0) continue;
        const long pid = WriterOf(name + kTempPrefixLength);
        // EPERM: the process runs under another user.
        if (pid == 0 || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        Fd file(
            ::openat(dir.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (file.Get() < 0 || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Ours alone: another user's file is theirs to remove, and a file with a second name
        // is not a temporary that was never put in place.
        if (st.st_uid != geteuid() || st.st_nlink != 1) continue;
        // A writer holds its file locked until it ends (on another machine too, over NFS):
        // a pid that is gone here may belong to a process elsewhere.
        if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        // The name must still be the file looked at.
        struct stat now {};
        if (fstatat(dir.Get(), name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
            now.st_ino != st.st_ino)
            continue;
        if (::unlinkat(dir.Get(), name, 0) == 0) ++removed;
    }
    closedir(listing);
    return removed;
}

void UseUnnamedTemporaries(bool use) {
    g_unnamed = use;
}

void SetBeforePublishHook(std::function<void(const std::string& target)> hook) {
    std::lock_guard<std::mutex> hold(g_hookLock);
    g_hooked = bool(hook);
    g_hook = std::move(hook);
}

namespace {

/// Where a write goes and what it replaces, as found before writing.
struct Target {
    std::string path;   ///< the file written: the given path, or the file its link leads to
    std::string folder; ///< the folder of `path`, where the temporary is made
    bool replacing = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string notice;
};

WriteOutcome Refusal(WriteResult result, std::string why) {
    return {result, std::move(why), {}};
}

void AddNotice(std::string& notice, const std::string& text) {
    notice += (notice.empty() ? "" : "; ") + text;
}

/// The file that the link `link` leads to, through further links. A link is followed only when
/// the running user or the owner of its folder made it, as the kernel does in shared sticky
/// folders: another user's link would send the bytes wherever that user chose. A link to
/// nothing is not followed either (cp does not create a file through one). Empty on success,
/// else why not.
std::string FollowLinks(const std::string& link, std::string& real) {
    std::string at = link;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return errno == ENOENT ? link + " is a link to " + at + ", which does not exist"
                                   : Reason(("cannot follow the link " + link).c_str(), errno);
        if (!S_ISLNK(st.st_mode)) {
            real = at;
            return {};
        }
        const std::string folder = DirOf(at);
        struct stat dir {};
        if (::stat(folder.c_str(), &dir) != 0)
            return Reason(("cannot follow the link " + at).c_str(), errno);
        if (st.st_uid != geteuid() && st.st_uid != dir.st_uid)
            return at + " is a link made by another user; it is not written through";
        std::string text(size_t(std::max<off_t>(st.st_size, 0)) + 256, '\0');
        const ssize_t length = ::readlink(at.c_str(), text.data(), text.size());
        if (length < 0) return Reason(("cannot follow the link " + at).c_str(), errno);
        if (size_t(length) >= text.size()) return "the link " + at + " changed while it was read";
        text.resize(size_t(length));
        if (text.empty()) return "the link " + at + " is empty";
        at = text[0] == '/' ? text : folder + "/" + text;
    }
    return "too many links from " + link;
}

/// Looks at what stands at `given` and decides where the write goes. Written means "go on";
/// any other result is the write's end.
WriteOutcome Examine(const std::string& given, const WriteRules& rules, Target& target) {
    if (given.empty()) return Refusal(WriteResult::Failed, "empty file name");
    target = Target{};
    target.path = given;
    struct stat st {};
    if (::lstat(given.c_str(), &st) == 0) {
        if (!rules.replaceExisting) return Refusal(WriteResult::TargetExists, "the target exists");
        if (S_ISLNK(st.st_mode)) {
            if (std::string why = FollowLinks(given, target.path); !why.empty())
                return Refusal(WriteResult::Failed, why);
            AddNotice(target.notice, "written through the link " + given + " to " + target.path);
            if (::lstat(target.path.c_str(), &st) != 0)
                return Refusal(WriteResult::Failed, Reason("cannot write the file", errno));
        }
        if (!S_ISREG(st.st_mode))
            return Refusal(WriteResult::Failed, "target exists and is not a regular file");
        target.replacing = true;
    } else if (errno != ENOENT) {
        return Refusal(WriteResult::Failed, Reason("cannot write the file", errno));
    }
    target.folder = DirOf(target.path);
    if (!target.replacing) {
        target.mode = 0666 & ~CurrentUmask();
        return {WriteResult::Written, {}, {}};
    }
    if (rules.keepReadOnly && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES)
        return Refusal(WriteResult::ReadOnlyTarget, target.path + " is write-protected");
    // New content under the old bits would be a set-user-ID program its owner never made.
    target.mode = st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    if (st.st_mode & (S_ISUID | S_ISGID))
        AddNotice(target.notice, std::string("its ") +
                                     ((st.st_mode & S_ISUID) ? "set-user-ID" : "set-group-ID") +
                                     " bit was not kept on the new content");
    target.uid = st.st_uid;
    target.gid = st.st_gid;
    return {WriteResult::Written, {}, {}};
}

/// Gives the file that replaces another that file's owner and group. The superuser always can,
/// and must: a file given to root would be lost to its owner. Another user keeps what the
/// system lets it keep (a group it belongs to). Empty on success, else why not.
std::string KeepOwner(int fd, Target& target) {
    struct stat own {};
    if (fstat(fd, &own) != 0) return Reason("cannot read the new file's owner", errno);
    if (own.st_uid == target.uid && own.st_gid == target.gid) return {};
    if (fchown(fd, target.uid, target.gid) == 0) return {};
    if (geteuid() == 0) return Reason("cannot give the file back to its owner", errno);
    if (own.st_gid != target.gid && fchown(fd, uid_t(-1), target.gid) != 0)
        AddNotice(target.notice, "its group could not be kept");
    if (own.st_uid != target.uid)
        AddNotice(target.notice, "it belonged to user " + std::to_string(target.uid) +
                                     " and now belongs to the user who wrote it");
    return {};
}

void RunHook(const std::string& path) {
    if (!g_hooked) return;
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookLock);
        hook = g_hook;
    }
    if (hook) hook(path);
}

/// Flushes a complete temporary, gives it the mode and owner, and puts it in place as the
/// target. Sets `retryNamed` when an unnamed file cannot be given a name here (no /proc), so
/// the caller writes again through a named one.
WriteOutcome Publish(TempFile& temp, Target& target, const WriteRules& rules, bool& retryNamed) {
    // The owner first: a change of owner may clear mode bits.
    if (target.replacing)
        if (std::string why = KeepOwner(temp.Fd(), target); !why.empty())
            return Refusal(WriteResult::Failed, why);
    if (fchmod(temp.Fd(), target.mode) != 0)
        return Refusal(WriteResult::Failed, Reason("cannot set permissions", errno));
    if (fsync(temp.Fd()) != 0)
        return Refusal(WriteResult::Failed, Reason("cannot flush file", errno));
    RunHook(target.path);
    const WriteOutcome written{WriteResult::Written, {}, target.notice};
    const WriteOutcome appeared =
        Refusal(WriteResult::TargetExists, "the target appeared while the file was written");

    if (temp.Unnamed()) {
        // Complete and on disk: a new target gets its name in one step.
        if (!target.replacing || !rules.replaceExisting) {
            if (temp.LinkAs(target.path)) return written; // flushed: closing cannot lose data
            if (errno != EEXIST) {
                retryNamed = true;
                return Refusal(WriteResult::Failed, Reason("cannot name the file", errno));
            }
            // A link never replaces anything. A target that appeared meanwhile is replaced by
            // the rename below only where replacing was asked for.
            if (!rules.replaceExisting) return appeared;
        }
        if (!temp.LinkAsTemporary(target.folder)) {
            retryNamed = errno != EEXIST;
            return Refusal(WriteResult::Failed, Reason("cannot create file in folder", errno));
        }
    }
    if (!temp.Close()) return Refusal(WriteResult::Failed, Reason("cannot close file", errno));
    if (!rules.replaceExisting) {
        if (temp.RenameToNew(target.path)) return written;
        if (errno == EEXIST) return appeared;
        return Refusal(WriteResult::Failed, Reason("cannot rename into place", errno));
    }
    if (!temp.RenameOver(target.path))
        return Refusal(WriteResult::Failed, Reason("cannot rename into place", errno));
    return written;
}

/// One attempt of SafeWrite through `temp`.
WriteOutcome WriteThrough(TempFile& temp, Target& target, const WriteRules& rules,
                          std::span<const uint8_t> bytes, bool& retryNamed) {
    if (std::string why = WriteAll(temp.Fd(), bytes); !why.empty())
        return Refusal(WriteResult::Failed, why);
    return Publish(temp, target, rules, retryNamed);
}

} // namespace

WriteOutcome SafeWrite(const std::string& path, std::span<const uint8_t> bytes,
                       const WriteRules& rules) {
    Target target;
    if (WriteOutcome examined = Examine(path, rules, target);
        examined.result != WriteResult::Written)
        return examined;
    SweepOnce(target.folder);

    bool retryNamed = false;
    if (g_unnamed) {
        TempFile temp;
        if (temp.OpenUnnamed(target.folder)) {
            Target first = target; // a second attempt starts from what was found
            WriteOutcome outcome = WriteThrough(temp, first, rules, bytes, retryNamed);
            if (!retryNamed) return outcome;
        }
    }
    TempFile temp;
    if (!temp.OpenNamed(target.folder))
        return Refusal(WriteResult::Failed, Reason("cannot create file in folder", errno));
    return WriteThrough(temp, target, rules, bytes, retryNamed);
}

std::string SafeWriteFile(const std::string& path, std::span<const uint8_t> bytes) {
    return SafeWrite(path, bytes, {}).error;
}

struct SafeFileWriter::Temp {
    TempFile file;
    Target target;
    WriteRules rules;
};

SafeFileWriter::SafeFileWriter() = default;
SafeFileWriter::~SafeFileWriter() = default;

std::string SafeFileWriter::Open(const std::string& path, const WriteRules& rules) {
    temp_.reset();
    held_.clear();
    auto temp = std::make_unique<Temp>();
    temp->rules = rules;
    outcome_ = Examine(path, rules, temp->target);
    if (outcome_.result != WriteResult::Written) return outcome_.error;
    SweepOnce(temp->target.folder);
    if (!(g_unnamed && temp->file.OpenUnnamed(temp->target.folder)) &&
        !temp->file.OpenNamed(temp->target.folder)) {
        outcome_ = Refusal(WriteResult::Failed, Reason("cannot create file in folder", errno));
        return outcome_.error;
    }
    temp_ = std::move(temp);
    error_.clear();
    return {};
}

namespace {
constexpr size_t kHeldBlock = 256u << 10;
}

bool SafeFileWriter::Drain() {
    if (held_.empty()) return error_.empty();
    error_ = WriteAll(temp_->file.Fd(), {held_.data(), held_.size()});
    held_.clear();
    return error_.empty();
}

bool SafeFileWriter::Write(const uint8_t* data, size_t size) {
    if (!temp_ || !error_.empty()) return false;
    if (held_.size() + size > kHeldBlock && !Drain()) return false;
    if (size >= kHeldBlock) {
        error_ = WriteAll(temp_->file.Fd(), {data, size});
        return error_.empty();
    }
    try {
        if (held_.capacity() < kHeldBlock) held_.reserve(kHeldBlock);
        held_.insert(held_.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        error_ = "out of memory";
        return false;
    }
    return true;
}

std::string SafeFileWriter::Commit() {
    if (!temp_) {
        if (outcome_.error.empty()) outcome_ = Refusal(WriteResult::Failed, "no file open");
        return outcome_.error;
    }
    if (!Drain() || !error_.empty()) {
        outcome_ = Refusal(WriteResult::Failed, error_);
        temp_.reset();
        return error_;
    }
    bool retryNamed = false;
    outcome_ = Publish(temp_->file, temp_->target, temp_->rules, retryNamed);
    temp_.reset();
    return outcome_.error;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace imaging
