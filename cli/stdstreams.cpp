// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/stdstreams.h"

#include "cli/report.h"
#include "imaging/fileio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Errno() { return std::strerror(errno); }

/// A fresh private folder in the temporary folder; empty with `error` set on failure.
std::string MakePrivateFolder(std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumenstack-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error = "cannot make a temporary folder in " + pattern.substr(0, pattern.rfind('/')) + ": " + Errno();
        return {};
    }
    return pattern;
}

void RemoveFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

/// Writes every byte to `fd`; "" or why not.
std::string WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? Errno() : "nothing could be written";
        data += n;
        size -= size_t(n);
    }
    return {};
}

/// The same file (device and inode) as standard output.
bool IsStandardOutput(const struct stat& st) {
    struct stat out {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

/// The descriptor of this process that `path` names: /dev/stdout, /dev/stderr, /dev/fd/N,
/// /proc/self/fd/N or /proc/PID/fd/N of this process, followed through links; -1 for a path
/// that names no descriptor. A write through such a name must go to the descriptor itself:
/// opened again by name it would start at the file's beginning, and replaced whole it would
/// replace the name (as the superuser, /dev/stdout itself).
int DescriptorNamed(std::string path) {
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (int hops = 0; hops < 8; ++hops) {
        if (path == "/dev/stdin") return STDIN_FILENO;
        if (path == "/dev/stdout") return STDOUT_FILENO;
        if (path == "/dev/stderr") return STDERR_FILENO;
        for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), self})
            if (path.rfind(folder, 0) == 0 && path.size() > folder.size() &&
                path.find_first_not_of("0123456789", folder.size()) == std::string::npos)
                return std::atoi(path.c_str() + folder.size());
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return -1;
        target[n] = '\0';
        const std::string next = target;
        path = next[0] == '/' ? next : std::filesystem::path(path).parent_path().string() + "/" + next;
    }
    return -1;
}

} // namespace

StandardInput::~StandardInput() { RemoveFolder(folder_); }

std::string StandardInput::Read(const std::function<bool()>& stopped) {
    if (::isatty(STDIN_FILENO) == 1)
        return "standard input is a terminal: give a picture through a pipe or with < FILE";
    std::string error;
    folder_ = MakePrivateFolder(error);
    if (folder_.empty()) return error;
    path_ = folder_ + "/stdin";
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot keep standard input in " + path_ + ": " + Errno();
    // No picture the limits allow is larger: beyond it, reading on would only fill the disk.
    const uint64_t most = imaging::MaxInputFileBytes();
    uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    std::string why;
    for (;;) {
        // Waited for in short steps, so that Ctrl-C is heard while a pipe is slow to come.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (stopped()) {
            why = "interrupted";
            break;
        }
        if (ready < 0 && errno != EINTR) {
            why = "cannot read standard input: " + Errno();
            break;
        }
        if (ready <= 0) continue;
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            why = "cannot read standard input: " + Errno();
            break;
        }
        if (n == 0) break;
        total += uint64_t(n);
        if (total > most) {
            why = "standard input holds more than the largest picture the limits allow (" + std::to_string(most) +
                  " bytes)";
            break;
        }
        if (std::string failed = WriteAll(fd, buffer.data(), size_t(n)); !failed.empty()) {
            why = "cannot keep standard input in " + path_ + ": " + failed;
            break;
        }
    }
    if (::close(fd) != 0 && why.empty()) why = "cannot keep standard input in " + path_ + ": " + Errno();
    return why;
}

StandardOutputFolder::~StandardOutputFolder() { RemoveFolder(folder_); }

std::string StandardOutputFolder::Make() {
    std::string error;
    folder_ = MakePrivateFolder(error);
    return error;
}

std::string CopyToStandardOutput(const std::string& path) {
    std::string error;
    const int fd = imaging::OpenRegularFile(path, error);
    if (fd < 0) return error;
    std::vector<char> buffer(1 << 16);
    std::string why;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = Errno();
            break;
        }
        if (n == 0) break;
        if (why = WriteAll(STDOUT_FILENO, buffer.data(), size_t(n)); !why.empty()) break;
    }
    ::close(fd);
    return why;
}

bool NamesStandardOutput(const std::string& path) {
    if (path == "-" || DescriptorNamed(path) == STDOUT_FILENO) return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && IsStandardOutput(st);
}

std::string ReportPlaceProblem(const std::string& path) {
    if (path == "-") return {};
    if (const int fd = DescriptorNamed(path); fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) return path + " names descriptor " + std::to_string(fd) + ", which is not open";
        if ((flags & O_ACCMODE) == O_RDONLY) return path + " names descriptor " + std::to_string(fd) + ", open for reading only";
        return {};
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return path + " is a folder";
        if (!S_ISREG(st.st_mode) || IsStandardOutput(st))
            return ::access(path.c_str(), W_OK) == 0 ? std::string() : "cannot write to " + path + ": " + Errno();
    }
    const auto folder = std::filesystem::path(path).parent_path();
    const std::string dir = folder.empty() ? "." : folder.string();
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no folder " + dir;
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return "cannot write in " + dir;
    return {};
}

bool ReportGoesThroughStream(const std::string& path) {
    if (path == "-" || DescriptorNamed(path) >= 0) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // A pipe or a character device (a terminal, /dev/null) takes the text as it comes and loses
    // nothing; a block device is never written, not even by the superuser.
    return IsStandardOutput(st) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
}

std::string WriteReport(const std::string& path, const std::string& text) {
    if (!ReportGoesThroughStream(path)) return WriteReportFile(path, text);
    struct stat st {};
    const bool exists = path != "-" && ::stat(path.c_str(), &st) == 0;
    const int named = path == "-" ? STDOUT_FILENO : DescriptorNamed(path);
    if (named >= 0 || (exists && IsStandardOutput(st))) {
        // What the caller redirected standard output (or another descriptor) to gets the report
        // through it, after whatever came before.
        return WriteAll(named >= 0 ? named : STDOUT_FILENO, text.data(), text.size());
    }
    // A pipe or a terminal: there is no file to replace whole, and a temporary beside it would
    // be made in /dev.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Errno();
    std::string why = WriteAll(fd, text.data(), text.size());
    if (::close(fd) != 0 && why.empty()) why = Errno();
    return why;
}
