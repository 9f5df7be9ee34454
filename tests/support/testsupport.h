// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the tests: temporary folders, running other tools, and comparing our
// pixels with an independent decoder's.
#pragma once

#include "imaging/image.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;
    std::string output; ///< standard output
};

/// Runs a shell command line and captures its standard output.
CommandResult Run(const std::string& commandLine);

/// Runs lumenstack-batch with `args` (already quoted for the shell), its settings read from a
/// folder that does not exist (never the user's), standard error merged into the output.
CommandResult Batch(const std::string& args);

/// Quotes a string for the shell.
std::string ShellQuote(const std::string& s);

/// The bytes of a picture as a test reads them. A byte asked for past the end (a decoder that
/// gave no picture, or a smaller one than the test expects) fails the running test with the
/// reason instead of reading outside the buffer: an empty answer must never crash a test.
class PixelBytes : public std::vector<uint8_t> {
public:
    PixelBytes() = default;
    PixelBytes(std::vector<uint8_t> bytes) : std::vector<uint8_t>(std::move(bytes)) {}
    // A copy tells its own reader again.
    PixelBytes(const PixelBytes& other) : std::vector<uint8_t>(other), why(other.why) {}
    PixelBytes& operator=(const PixelBytes& other) {
        std::vector<uint8_t>::operator=(other);
        why = other.why;
        told_ = false;
        return *this;
    }
    uint8_t& operator[](size_t i);
    const uint8_t& operator[](size_t i) const;
    std::string why; ///< why the decoder gave no picture, for that failure's message

private:
    mutable bool told_ = false; ///< one failure a picture, not one a byte of a loop
};

/// Pixels as RGBA bytes, top row first.
struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::string mode; ///< the decoder's own mode name (Pillow's for DecodeWithPillow)
    int frames = 1;
    PixelBytes data;
    bool Valid() const { return width > 0 && height > 0; }
    /// Why the decoder gave no picture (empty when it gave one).
    const std::string& Why() const { return data.why; }
};

/// Decodes a file with Pillow (the system's /usr/bin/python3). Invalid result on failure.
RgbaPixels DecodeWithPillow(const std::string& path, int frame = 0);

/// Decodes a file with Pillow allowing a file cut short (ImageFile.LOAD_TRUNCATED_IMAGES): what
/// Pillow shows of a damaged file. Invalid result when Pillow refuses it even so.
RgbaPixels DecodeTruncatedWithPillow(const std::string& path);

/// Decodes a frame of a file with ImageMagick into 8-bit RGBA (-1: the file as ImageMagick
/// reads it whole, e.g. a PhotoCD's base image, where frame 0 is its smallest size); `options`
/// go between the input and the output (e.g. "-colorspace sRGB"), `readOptions` before the
/// input (e.g. "-density 96" for a metafile). Invalid result when ImageMagick gives no whole
/// picture (it may report damaged data and still give one).
RgbaPixels DecodeWithImageMagick(const std::string& path, const std::string& options = "",
                                 const std::string& readOptions = "", int frame = 0);

/// Our image as RGBA, top row first (alpha 255 where the image has none).
RgbaPixels ToRgba(const imaging::Image& image);

// The comparisons fail the running test when either side is no picture (Valid() false), and
// give their worst value.

/// Peak signal-to-noise ratio over R, G and B (alpha ignored); infinity when equal.
double Psnr(const RgbaPixels& a, const RgbaPixels& b);

/// Number of pixels whose R, G, B or A differ.
size_t CountDifferentPixels(const RgbaPixels& a, const RgbaPixels& b);

/// Largest difference of one channel (alpha included when `withAlpha`); 256 when the sizes
/// differ.
int MaxDifference(const RgbaPixels& a, const RgbaPixels& b, bool withAlpha = true);

/// A smooth, photo-like 24-bit test picture with edges, gradients and colour.
void MakePhoto(imaging::Image& image, int width, int height);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

/// The inputs kept for one fuzz target (its folder name: a format row's lower-case name,
/// "handoff", "exif", "lang", "detect"): the seeds under fuzz/corpus/<target> and the inputs
/// that once broke something under fuzz/crashes/<target>, sorted; notes (.md) left out.
std::vector<std::filesystem::path> KeptFuzzInputs(const std::string& target);

/// A copy of some bytes that ends exactly at an unreadable page, so a reader that goes one
/// byte past the end faults at once in any build (a read past a heap buffer usually goes
/// unnoticed without a sanitizer).
class FencedBytes {
public:
    explicit FencedBytes(const std::vector<uint8_t>& bytes);
    ~FencedBytes();
    FencedBytes(const FencedBytes&) = delete;
    FencedBytes& operator=(const FencedBytes&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* map_ = nullptr;
    size_t mapSize_ = 0;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

/// What AsUser returns when its child could not take the user's ids (the test runs without
/// the superuser's rights).
constexpr int kCannotBecomeUser = 99;

/// User ids that no account of a test machine has: other users, as a test run by root makes
/// them (the kernel needs no account to run a process or own a file under an id).
constexpr uid_t kOtherUserA = 61001;
constexpr uid_t kOtherUserB = 61002;

/// Runs `f` in a child process as user `uid` of group `gid` (and no other group; a process
/// without the superuser's rights runs it as itself when those are its own ids); returns the
/// child's exit code, kCannotBecomeUser when it could not take the ids, -1 when it died.
int AsUser(uid_t uid, gid_t gid, const std::function<int()>& f);

/// The repository's source folder and the folder of the built programs.
std::string SourceDir();
std::string BinDir();

} // namespace testsupport
