// SPDX-License-Identifier: GPL-3.0-or-later
// File access for the kit: reading a whole input file into memory without ever blocking on
// something that is not a file, and the safe write that every save goes through.
#pragma once

#include <cstdint>
#include <functional>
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

/// What a safe write may do to a file that already stands at its target.
struct WriteRules {
    /// False: nothing at the target's name is ever replaced. A name that exists when the write
    /// starts, or that appears while the file is written (another program, another shard
    /// writing the same folder), ends the write with WriteResult::TargetExists: the new bytes
    /// are discarded and whatever stands there stays as it is.
    bool replaceExisting = true;
    /// True: a file the running user may not write (its owner made it read-only, 0444) is not
    /// replaced; the write ends with WriteResult::ReadOnlyTarget for the caller to ask about,
    /// as rm and editors ask. The superuser may write every file, as for rm.
    bool keepReadOnly = false;
};

/// How a safe write ended.
enum class WriteResult {
    Written,        ///< the new file stands at the target
    Failed,         ///< it could not be written; the outcome's error says why
    TargetExists,   ///< refused by WriteRules::replaceExisting: a file stands at the target
    ReadOnlyTarget, ///< refused by WriteRules::keepReadOnly: the target is write-protected
};

struct WriteOutcome {
    WriteResult result = WriteResult::Failed;
    std::string error;  ///< empty exactly when Written
    std::string notice; ///< for a file written, what the user should be told about it (it was
                        ///< written through a link, set-user-ID bits were dropped); else empty
};

/// Writes `bytes` to `path` so that no reader ever sees a partial file there: an unnamed file
/// in the target's folder (O_TMPFILE) gets every byte, is flushed to disk and takes the
/// permissions, owner and group of the file it replaces (never its set-user-ID or set-group-ID
/// bits), then is linked in under the target's name, or under a temporary name that is renamed
/// over the target when one exists. On any failure whatever stood at the target stays as it
/// was.
///
/// A link at `path` is written through: the file it leads to gets the new bytes and the link
/// stays, which the notice says. Only links that the running user or the owner of their folder
/// made are followed (another user's link could send the bytes anywhere), and never a link to
/// nothing; such a write fails.
///
/// A writer killed at any moment leaves nothing behind where the file system has unnamed files
/// (ext4, XFS, Btrfs, tmpfs); elsewhere it writes through a named temporary
/// ".lumenstack-PID-TAG" (a random tag with a check of its own) that it holds locked, and the
/// first write of a process into a folder removes such temporaries there whose writer is gone
/// (SweepStaleTemporaries).
WriteOutcome SafeWrite(const std::string& path, std::span<const uint8_t> bytes,
                       const WriteRules& rules);

/// SafeWrite with the default rules (an existing file is replaced). Empty on success, else why
/// not.
std::string SafeWriteFile(const std::string& path, std::span<const uint8_t> bytes);

/// SafeWrite for a file that is written as it is made, in pieces: Open, Write as often as
/// needed, Commit. Until Commit has succeeded nothing stands at the target but what stood
/// there before; a writer dropped without Commit removes its temporary.
class SafeFileWriter {
public:
    SafeFileWriter();
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;
    /// Empty on success, else why no file can be written there (Outcome() tells a refusal by
    /// the rules from a failure).
    std::string Open(const std::string& path, const WriteRules& rules = {});
    /// False once a write has failed (Error() says why); later writes are ignored. Pieces are
    /// held and written in blocks, so a failure may show only at a later Write or at Commit.
    bool Write(const uint8_t* data, size_t size);
    const std::string& Error() const { return error_; }
    /// Flushes the file and puts it in place; empty on success, else why not.
    std::string Commit();
    /// How the last Open or Commit ended, with the notice of a committed file.
    const WriteOutcome& Outcome() const { return outcome_; }

private:
    struct Temp;
    /// Writes what is held; false with error_ set when it cannot.
    bool Drain();
    std::unique_ptr<Temp> temp_;
    std::string error_;
    WriteOutcome outcome_;
    /// Pieces held until they fill a block: libpng hands its eXIf chunk over a byte at a time,
    /// and a call to the kernel a byte made such a file cost thousands of them.
    std::vector<uint8_t> held_;
};

/// Removes the temporaries of SafeWrite left in `folder` by writers that were killed: only
/// what this program can tell is its own, a ".lumenstack-PID-TAG" whose tag passes its check,
/// owned by the running user, with no other name, whose process no longer runs and that nobody
/// holds locked. A file that merely looks alike, another user's, and the temporaries of
/// earlier versions (whose names carried no check) are left alone.
/// Returns how many were removed. Cheap enough for the start of a batch.
int SweepStaleTemporaries(const std::string& folder);

/// For tests: false makes SafeWrite write through a named temporary even where the file
/// system offers unnamed files, so that the recovery of named ones can be checked.
void UseUnnamedTemporaries(bool use);

/// For tests: `hook` runs with the target's path once a file is complete and flushed, just
/// before it is put in place, so that a test can make a target appear at the worst moment.
/// An empty function removes it. Not to be changed while writes run on other threads.
void SetBeforePublishHook(std::function<void(const std::string& target)> hook);

/// True when both paths exist and name the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);

} // namespace imaging
