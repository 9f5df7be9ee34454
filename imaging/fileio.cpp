#include "fileio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

MappedFile::~MappedFile() {
    if (mapped_) munmap(const_cast<uint8_t*>(data_), size_);
    delete[] owned_;
}

bool MappedFile::Open(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open file: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    size_ = size_t(st.st_size);
    if (size_ == 0) {
        ::close(fd);
        data_ = nullptr;
        return true;
    }
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
        mapped_ = true;
        data_ = static_cast<const uint8_t*>(p);
        ::close(fd);
        return true;
    }
    // Some file systems refuse mappings; fall back to reading.
    owned_ = new (std::nothrow) uint8_t[size_];
    if (!owned_) {
        ::close(fd);
        error = "out of memory reading file";
        return false;
    }
    size_t done = 0;
    while (done < size_) {
        ssize_t n = ::read(fd, owned_ + done, size_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    size_ = done;
    data_ = owned_;
    return true;
}

static std::string DirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string SafeWriteFile(const std::string& path, std::span<const uint8_t> bytes) {
    if (path.empty()) return "empty file name";
    std::string tmpl = DirOf(path) + "/.lumenstack-XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return "cannot create file in folder: " + std::string(std::strerror(errno));
    auto failWith = [&](const std::string& why) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return why;
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failWith("write failed: " + std::string(std::strerror(n < 0 ? errno : ENOSPC)));
        done += size_t(n);
    }
    // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return failWith("target exists and is not a regular file");
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) return failWith("cannot set permissions: " + std::string(std::strerror(errno)));
    if (fsync(fd) != 0) return failWith("cannot flush file: " + std::string(std::strerror(errno)));
    if (::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return "cannot close file: " + std::string(std::strerror(errno));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        std::string why = "cannot rename into place: " + std::string(std::strerror(errno));
        ::unlink(tmpl.c_str());
        return why;
    }
    return {};
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace imaging
