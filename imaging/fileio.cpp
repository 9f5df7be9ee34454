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
#include <mutex>
#include <set>
#include <signal.h>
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
constexpr int kSuffixLength = 6;
constexpr time_t kOldTemporaryAge = 3600;

std::atomic<bool> g_unnamed{true};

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

std::string TempName(const std::string& folder) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[kSuffixLength] = {};
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        // Uniqueness is still checked by the link; this only has to differ between tries.
        static std::atomic<unsigned> counter{0};
        unsigned seed = unsigned(clock()) ^ (counter++ * 2654435761u) ^ unsigned(getpid());
        for (unsigned char& c : random)
            c = uint8_t(seed >>= 3);
    }
    std::string name = folder + "/" + kTempPrefix + std::to_string(getpid()) + "-";
    for (unsigned char c : random)
        name += kChars[c % (sizeof kChars - 1)];
    return name;
}

/// The file being written: unnamed, or named and removed again unless it was renamed into
/// place. Either way locked, so that the sweep of another process can tell it is in use.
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
    /// A named ".lumenstack-PID-XXXXXX" in `folder`.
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

/// For a name of ours, whether its writer is gone: true for "PID-XXXXXX" whose process no
/// longer runs, and for an earlier version's "XXXXXX" untouched for an hour.
bool WriterGone(const char* rest, const struct stat& st) {
    const size_t length = std::strlen(rest);
    if (length == size_t(kSuffixLength)) return time(nullptr) - st.st_mtime > kOldTemporaryAge;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(rest, &end, 10);
    if (errno != 0 || end == rest || *end != '-' || std::strlen(end + 1) != size_t(kSuffixLength) ||
        pid <= 0 || pid > 0x3FFFFFFF)
        return false;
    // EPERM: the process runs under another user.
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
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
        Fd file(
            ::openat(dir.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (file.Get() < 0 || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!WriterGone(name + kTempPrefixLength, st)) continue;
        // A writer holds its file locked until it ends (on another machine too, over NFS):
        // a pid that is gone here may belong to a process elsewhere.
        if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        if (::unlinkat(dir.Get(), name, 0) == 0) ++removed;
    }
    closedir(listing);
    return removed;
}

void UseUnnamedTemporaries(bool use) {
    g_unnamed = use;
}

namespace {

/// Flushes a complete temporary, gives it the mode, and puts it in place as `path`. Sets
/// `retryNamed` when an unnamed file cannot be given a name here (no /proc), so the caller
/// writes again through a named one.
std::string Publish(TempFile& temp, const std::string& path, const std::string& folder, bool replacing, mode_t mode,
                    bool& retryNamed) {
    if (fchmod(temp.Fd(), mode) != 0) return Reason("cannot set permissions", errno);
    if (fsync(temp.Fd()) != 0) return Reason("cannot flush file", errno);

    if (temp.Unnamed()) {
        // Complete and on disk: a new target gets its name in one step.
        if (!replacing) {
            if (temp.LinkAs(path)) return {}; // flushed: closing cannot lose data any more
            if (errno != EEXIST) {
                retryNamed = true;
                return Reason("cannot name the file", errno);
            }
            // A link never replaces anything: a target that appeared meanwhile is replaced
            // by the rename below.
        }
        if (!temp.LinkAsTemporary(folder)) {
            retryNamed = errno != EEXIST;
            return Reason("cannot create file in folder", errno);
        }
    }
    if (!temp.Close()) return Reason("cannot close file", errno);
    if (!temp.RenameOver(path)) return Reason("cannot rename into place", errno);
    return {};
}

/// One attempt of SafeWriteFile through `temp`.
std::string WriteThrough(TempFile& temp, const std::string& path, const std::string& folder,
                         std::span<const uint8_t> bytes, bool replacing, mode_t mode,
                         bool& retryNamed) {
    if (std::string why = WriteAll(temp.Fd(), bytes); !why.empty()) return why;
    return Publish(temp, path, folder, replacing, mode, retryNamed);
}

/// The mode a file written at `path` gets: the one it replaces keeps its permissions, a new
/// one the usual 0666 & ~umask. Empty when the target can be written, else why not.
std::string TargetMode(const std::string& path, bool& replacing, mode_t& mode) {
    struct stat st {};
    replacing = ::stat(path.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) return "target exists and is not a regular file";
    mode = replacing ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    return {};
}

} // namespace

std::string SafeWriteFile(const std::string& path, std::span<const uint8_t> bytes) {
    if (path.empty()) return "empty file name";
    const std::string folder = DirOf(path);
    SweepOnce(folder);

    bool replacing = false;
    mode_t mode = 0;
    if (std::string why = TargetMode(path, replacing, mode); !why.empty()) return why;

    bool retryNamed = false;
    if (g_unnamed) {
        TempFile temp;
        if (temp.OpenUnnamed(folder)) {
            std::string why = WriteThrough(temp, path, folder, bytes, replacing, mode, retryNamed);
            if (!retryNamed) return why;
        }
    }
    TempFile temp;
    if (!temp.OpenNamed(folder)) return Reason("cannot create file in folder", errno);
    return WriteThrough(temp, path, folder, bytes, replacing, mode, retryNamed);
}

struct SafeFileWriter::Temp {
    TempFile file;
    std::string path, folder;
    bool replacing = false;
    mode_t mode = 0;
};

SafeFileWriter::SafeFileWriter() = default;
SafeFileWriter::~SafeFileWriter() = default;

std::string SafeFileWriter::Open(const std::string& path) {
    if (path.empty()) return "empty file name";
    auto temp = std::make_unique<Temp>();
    temp->path = path;
    temp->folder = DirOf(path);
    SweepOnce(temp->folder);
    if (std::string why = TargetMode(path, temp->replacing, temp->mode); !why.empty()) return why;
    if (!(g_unnamed && temp->file.OpenUnnamed(temp->folder)) && !temp->file.OpenNamed(temp->folder))
        return Reason("cannot create file in folder", errno);
    temp_ = std::move(temp);
    error_.clear();
    return {};
}

bool SafeFileWriter::Write(const uint8_t* data, size_t size) {
    if (!temp_ || !error_.empty()) return false;
    error_ = WriteAll(temp_->file.Fd(), {data, size});
    return error_.empty();
}

std::string SafeFileWriter::Commit() {
    if (!temp_) return "no file open";
    if (!error_.empty()) return error_;
    bool retryNamed = false;
    std::string why = Publish(temp_->file, temp_->path, temp_->folder, temp_->replacing, temp_->mode, retryNamed);
    temp_.reset();
    return why;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace imaging
