// File access for the kit: reading a whole file through a read-only mapping, and the safe
// write that every save goes through.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace imaging {

/// A file's bytes, mapped read-only (or read into memory where mapping is not possible).
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// Opens and maps a regular file. False with a message on failure.
    bool Open(const std::string& path, std::string& error);
    std::span<const uint8_t> Bytes() const { return {data_, size_}; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    uint8_t* owned_ = nullptr;
};

/// Writes `bytes` to `path` so that no reader ever sees a partial file there: a unique
/// temporary file in the target's folder gets every byte, is flushed to disk and takes the
/// permissions of the file it replaces, then is renamed over the target. On any failure the
/// temporary file is removed, whatever stood at the target stays as it was, and the reason is
/// returned (empty string on success).
std::string SafeWriteFile(const std::string& path, std::span<const uint8_t> bytes);

/// True when both paths exist and name the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);

} // namespace imaging
