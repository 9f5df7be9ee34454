// File access for the kit: reading a whole input file into memory without ever blocking on
// something that is not a file, and the safe write that every save goes through.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace imaging {

/// Opens `path` read-only when it is a regular file (after following links), and never waits
/// while doing so: a FIFO, a device, a socket or a folder is refused with "not a regular file"
/// before anything could block on it. Returns the descriptor (close-on-exec, ordinary blocking
/// reads) that the caller closes, or -1 with the reason in `error`.
/// Settings, language and picture readers outside the kit should open their files through it.
int OpenRegularFile(const std::string& path, std::string& error);

/// The largest input file read into memory: room for the largest image the limits allow at
/// 8 bytes a pixel (16-bit RGBA stored raw) plus one auxiliary allocation for headers and
/// tables. Follows CurrentLimits().
uint64_t MaxInputFileBytes();

/// How much of a file is read first where only its header is wanted (a header read, a JPEG's
/// camera data): a header that does not end within it has the whole file read.
constexpr size_t kHeaderStartBytes = 256u << 10;

/// A file's bytes, read into memory once.
///
/// Read, not mapped: a mapped file that shrinks while it is decoded (a copy over a file being
/// converted does exactly that) raises SIGBUS and takes the whole process down. A read copy
/// cannot change; a file cut short while it is read simply comes out shorter, and its decoder
/// reports it truncated.
class FileBytes {
  public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    /// Reads a regular file (see OpenRegularFile) of at most MaxInputFileBytes(). False with a
    /// message on failure.
    bool Open(const std::string& path, std::string& error);
    /// Open, reading no more than the first `limit` bytes; Whole() says whether that was all.
    bool OpenStart(const std::string& path, size_t limit, std::string& error);
    std::span<const uint8_t> Bytes() const { return {data_.get(), size_}; }
    /// Whether Bytes() holds the file to its end.
    bool Whole() const { return whole_; }
    /// Frees the bytes (a reader that has taken what it needs); Bytes() is empty after it.
    void Release() {
        data_.reset();
        size_ = 0;
    }

  private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    bool whole_ = true;
};

/// Writes `bytes` to `path` so that no reader ever sees a partial file there: an unnamed file
/// in the target's folder (O_TMPFILE) gets every byte, is flushed to disk and takes the
/// permissions of the file it replaces, then is linked in under the target's name, or under a
/// temporary name that is renamed over the target when one exists. On any failure whatever
/// stood at the target stays as it was, and the reason is returned (empty string on success).
///
/// A writer killed at any moment leaves nothing behind where the file system has unnamed files
/// (ext4, XFS, Btrfs, tmpfs); elsewhere it writes through a named temporary
/// ".lumenstack-PID-XXXXXX" that it holds locked, and the first write of a process into a
/// folder removes such temporaries there whose writer is gone (SweepStaleTemporaries).
std::string SafeWriteFile(const std::string& path, std::span<const uint8_t> bytes);

/// SafeWriteFile for a file that is written as it is made, in pieces: Open, Write as often as
/// needed, Commit. Until Commit has succeeded nothing stands at the target but what stood
/// there before; a writer dropped without Commit removes its temporary.
class SafeFileWriter {
public:
    SafeFileWriter();
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;
    /// Empty on success, else why no file can be written there.
    std::string Open(const std::string& path);
    /// False once a write has failed (Error() says why); later writes are ignored.
    bool Write(const uint8_t* data, size_t size);
    const std::string& Error() const { return error_; }
    /// Flushes the file and puts it in place; empty on success, else why not.
    std::string Commit();

private:
    struct Temp;
    std::unique_ptr<Temp> temp_;
    std::string error_;
};

/// Removes the temporaries of SafeWriteFile left in `folder` by writers that were killed: a
/// ".lumenstack-PID-XXXXXX" whose process no longer runs and that nobody holds locked, and a
/// ".lumenstack-XXXXXX" of earlier versions (which named no writer) untouched for an hour.
/// Returns how many were removed. Cheap enough for the start of a batch.
int SweepStaleTemporaries(const std::string& folder);

/// For tests: false makes SafeWriteFile write through a named temporary even where the file
/// system offers unnamed files, so that the recovery of named ones can be checked.
void UseUnnamedTemporaries(bool use);

/// True when both paths exist and name the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);

} // namespace imaging
