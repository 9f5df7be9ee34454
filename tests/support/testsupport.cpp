// SPDX-License-Identifier: GPL-3.0-or-later
#include "testsupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace testsupport {

// Gives tests their temporary folders, command runs, reference decodes, pixel comparisons and
// guarded memory. Reference pictures come from Pillow, through one long-lived Python process, or
// from ImageMagick, through shell commands; both hand over raw RGBA bytes in a file beside the
// source, which is checked against the reported size. ToRgba brings our own images into the same
// layout, so the comparisons can walk two byte arrays in step. A failed decode travels as an
// invalid picture with its reason, which the comparisons and the byte access report as a test
// failure.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumentest-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer.
    char* p = mkdtemp(tmpl.data());
    path_ = p ? std::filesystem::path(p) : std::filesystem::temp_directory_path();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a file that cannot be deleted from throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

// The exit code stays -1 when the command could not be started or did not exit normally.
CommandResult Run(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    // Reading to the end before pclose lets the command finish its output instead of failing on a
    // closed pipe.
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes stop the shell from interpreting anything but the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'. An empty string becomes '', still one argument.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

CommandResult Batch(const std::string& args) {
    return Run("env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent " + ShellQuote(BinDir() + "/lumenstack-batch") + " " +
               args + " 2>&1");
}

namespace {

/// One Pillow process serves every decode of a test: starting Python and importing Pillow
/// takes longer than most decodes. Requests and answers are lines over a socket pair; the
/// server ends when the test process closes its end.
class PillowServer {
public:
    ~PillowServer() {
        if (reply_) std::fclose(reply_);
    }

    /// Sends one request line and returns the answer line (empty when the server is gone).
    std::string Ask(const std::string& request) {
        // The lock spans both the request and its answer, so two threads cannot receive each
        // other's lines.
        std::lock_guard<std::mutex> lock(mutex_);
        // The server starts on the first request, and again on the next one after Stop has cleared
        // a broken connection.
        if (!reply_ && !Start()) return {};
        const std::string line = request + "\n";
        for (size_t sent = 0; sent < line.size();) {
            // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a dead
            // server into an error return; without it SIGPIPE would end the test process.
            const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return Stop();
            sent += size_t(n);
        }
        char answer[1024];
        if (!std::fgets(answer, sizeof answer, reply_)) return Stop();
        return answer;
    }

private:
    bool Start() {
        int ends[2];
        // Close-on-exec keeps both original ends out of the child, which gets only the copies made
        // below. Together with closing ends[1] in the parent after the spawn, this lets each side
        // see end of file when the other goes away.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates on descriptors 0 and 1 lose the close-on-exec flag, so the server reads
        // requests and writes answers over the same socket.
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string script = SourceDir() + "/tests/tools/decode.py";
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>("--serve"), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, "/usr/bin/python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        // posix_spawn returns an error number directly, so anything but zero is a failure.
        if (spawned != 0) {
            ::close(ends[0]);
            return false;
        }
        fd_ = ends[0];
        // The stream gets its own descriptor, so fclose on it and close on fd_ never close the
        // same one twice.
        reply_ = ::fdopen(::dup(fd_), "r");
        // dup does not copy the close-on-exec flag. Without it, commands started later would
        // inherit the socket and could keep it open.
        if (reply_) ::fcntl(::fileno(reply_), F_SETFD, FD_CLOEXEC);
        return reply_ != nullptr;
    }

    // Drops the connection and returns the empty answer, so that Ask can report the failure and
    // reset in one statement.
    std::string Stop() {
        if (reply_) std::fclose(reply_);
        if (fd_ >= 0) ::close(fd_);
        reply_ = nullptr;
        fd_ = -1;
        return {};
    }

    std::mutex mutex_;
    int fd_ = -1;
    FILE* reply_ = nullptr;
};

/// A failed decode of `path`, saying why.
RgbaPixels NoPicture(const std::string& decoder, const std::string& path, const std::string& why) {
    // Width and height stay 0, which is what makes Valid() false.
    RgbaPixels px;
    px.data.why = decoder + " gave no picture of " + path + ": " + why;
    return px;
}

RgbaPixels DecodeThroughPillow(const std::string& path, int frame, bool truncated) {
    static PillowServer server;
    RgbaPixels px;
    // The server keeps the working folder it was started in, so a relative path could mean another
    // file to it.
    const std::string source = std::filesystem::absolute(path).string();
    const std::string raw = source + ".pillow.raw";
    std::string answer =
        server.Ask(std::to_string(frame) + "\t" + (truncated ? "1" : "0") + "\t" + source + "\t" + raw);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    if (answer.empty())
        return NoPicture("Pillow", path, "no answer from /usr/bin/python3 tests/tools/decode.py (is python3-pil installed?)");
    if (answer.rfind("ERROR", 0) == 0) return NoPicture("Pillow", path, answer);
    std::istringstream line(answer);
    // An answer such as "64 48 RGB 1" gives width, height, mode and frame count; the raw file must
    // then hold 64 * 48 * 4 = 12288 bytes.
    line >> px.width >> px.height >> px.mode >> px.frames;
    px.data = ReadBytes(raw);
    std::remove(raw.c_str());
    if (px.data.size() != size_t(px.width) * size_t(px.height) * 4)
        return NoPicture("Pillow", path, "\"" + answer + "\" and " + std::to_string(px.data.size()) + " bytes");
    return px;
}

} // namespace

RgbaPixels DecodeWithPillow(const std::string& path, int frame) { return DecodeThroughPillow(path, frame, false); }

RgbaPixels DecodeTruncatedWithPillow(const std::string& path) { return DecodeThroughPillow(path, 0, true); }

RgbaPixels DecodeWithImageMagick(const std::string& path, const std::string& options,
                                 const std::string& readOptions, int frame) {
    RgbaPixels px;
    // Frame 2 of a.gif is asked for as a.gif[2]; a negative frame leaves the path bare.
    const std::string first = frame >= 0 ? path + "[" + std::to_string(frame) + "]" : path;
    // By their full paths: a "convert" earlier on PATH would be no independent judge.
    CommandResult size = Run("/usr/bin/identify " + readOptions + " -format '%w %h' " + ShellQuote(first) + " 2>/dev/null");
    std::istringstream in(size.output);
    in >> px.width >> px.height;
    std::string raw = path + ".magick.rgba";
    // ImageMagick exits with an error for some damaged files it still decodes (a short icon
    // mask, say): what it wrote, if it is whole, is its reading.
    Run("/usr/bin/convert " + readOptions + " " + ShellQuote(first) + " " + options + " -depth 8 rgba:" + ShellQuote(raw) +
        " 2>/dev/null");
    px.mode = "magick";
    px.data = ReadBytes(raw);
    std::remove(raw.c_str());
    // The width is tested first because a failed identify leaves 0 x 0, which would match the 0
    // bytes of an absent output file.
    if (px.width <= 0 || px.data.size() != size_t(px.width) * size_t(px.height) * 4)
        return NoPicture("ImageMagick", path,
                         "a size of " + std::to_string(px.width) + " x " + std::to_string(px.height) + " and " +
                             std::to_string(px.data.size()) + " bytes");
    return px;
}

namespace {

/// Stands in for a byte past the end of a picture.
uint8_t g_noByte = 0;

} // namespace

uint8_t& PixelBytes::operator[](size_t i) {
    if (i < size()) return std::vector<uint8_t>::operator[](i);
    // The const overload does the reporting; the caller then gets a writable dummy, reset to zero,
    // so a stray write lands outside the picture.
    std::as_const(*this)[i];
    return g_noByte = 0;
}

const uint8_t& PixelBytes::operator[](size_t i) const {
    if (i < size()) return std::vector<uint8_t>::operator[](i);
    if (!told_)
        ADD_FAILURE() << "byte " << i << " of a picture of " << size() << " bytes"
                      << (why.empty() ? std::string() : ": " + why);
    told_ = true;
    g_noByte = 0;
    return g_noByte;
}

RgbaPixels ToRgba(const imaging::Image& image) {
    RgbaPixels px;
    px.width = image.Width();
    px.height = image.Height();
    px.mode = "ours";
    px.data.reserve(size_t(px.width) * px.height * 4);
    for (int row = 0; row < px.height; ++row) {
        for (int x = 0; x < px.width; ++x) {
            // Image rows are addressed from the bottom here: in a picture 48 high, output row 0
            // reads y = 47.
            imaging::Rgba c = image.GetPixelColor(x, px.height - 1 - row);
            if (!image.HasAlpha() && image.Bpp() == 24) c.a = 255;
            px.data.insert(px.data.end(), {c.r, c.g, c.b, c.a});
        }
    }
    return px;
}

namespace {

/// False, failing the running test with the decoder's reason, when either picture is missing:
/// two empty answers must not compare as equal.
bool BothPictures(const RgbaPixels& a, const RgbaPixels& b) {
    for (const RgbaPixels* p : {&a, &b})
        if (!p->Valid()) {
            ADD_FAILURE() << "comparing with no picture" << (p->Why().empty() ? std::string() : ": " + p->Why());
            return false;
        }
    return true;
}

} // namespace

double Psnr(const RgbaPixels& a, const RgbaPixels& b) {
    // Zero is the worst ratio, so a test asking for a minimum also fails here.
    if (!BothPictures(a, b)) return 0;
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size()) return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.data.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            double d = double(a.data[i + c]) - double(b.data[i + c]);
            sum += d * d;
            ++count;
        }
    }
    // Equal pictures have no error to divide by. For comparison, a difference of 1 in every colour
    // channel gives a mean square of 1, about 48.1 dB.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    double mse = sum / double(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

size_t CountDifferentPixels(const RgbaPixels& a, const RgbaPixels& b) {
    // At least 1 is returned, so two empty pictures cannot pass for identical.
    if (!BothPictures(a, b)) return std::max<size_t>(std::max(a.data.size(), b.data.size()) / 4, 1);
    if (a.data.size() != b.data.size()) return std::max(a.data.size(), b.data.size()) / 4;
    size_t n = 0;
    for (size_t i = 0; i < a.data.size(); i += 4)
        if (a.data[i] != b.data[i] || a.data[i + 1] != b.data[i + 1] || a.data[i + 2] != b.data[i + 2] ||
            a.data[i + 3] != b.data[i + 3])
            ++n;
    return n;
}

int MaxDifference(const RgbaPixels& a, const RgbaPixels& b, bool withAlpha) {
    // Real differences end at 255, so 256 exceeds any tolerance a test can sensibly set.
    if (!BothPictures(a, b)) return 256;
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.data.size(); ++i)
        if (withAlpha || i % 4 != 3)
            worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
    return worst;
}

// The picture depends only on its size, so repeated calls give the same content to compare
// against.
void MakePhoto(imaging::Image& image, int width, int height) {
    image.Create(width, height, 24);
    for (int row = 0; row < height; ++row) {
        uint8_t* p = image.Row(row);
        for (int x = 0; x < width; ++x) {
            double fx = double(x) / width, fy = double(row) / height;
            double r = 128 + 100 * std::sin(fx * 6.3 + fy * 2.0);
            double g = 128 + 90 * std::cos(fy * 5.1 - fx * 1.3);
            double b = 255 * fx * (1 - fy);
            // a hard-edged disc gives the picture sharp edges as photos have
            double dx = fx - 0.6, dy = fy - 0.4;
            // The disc has a radius of about 0.17 in fractions of the width and height, so it
            // becomes an ellipse when the picture is not square.
            if (dx * dx + dy * dy < 0.03) r = 240, g = 220, b = 40;
            p[x * 3 + 0] = uint8_t(std::lround(std::fmin(255, std::fmax(0, r))));
            p[x * 3 + 1] = uint8_t(std::lround(std::fmin(255, std::fmax(0, g))));
            p[x * 3 + 2] = uint8_t(std::lround(std::fmin(255, std::fmax(0, b))));
        }
    }
}

// A file that cannot be opened reads as an empty vector, which the decoders' size checks then
// reject.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::filesystem::path> KeptFuzzInputs(const std::string& target) {
    std::vector<std::filesystem::path> files;
    for (const char* kind : {"corpus", "crashes"}) {
        const std::filesystem::path folder = std::filesystem::path(SourceDir()) / "fuzz" / kind / target;
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

FencedBytes::FencedBytes(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages, 5000 bytes take two data pages plus the
    // fence, and the copy starts at offset 8192 - 5000 = 3192. Empty input takes no data page, so
    // data() points at the fence itself.
    const size_t dataPages = (bytes.size() + page - 1) / page;
    mapSize_ = (dataPages + 1) * page;
    map_ = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    uint8_t* fence = static_cast<uint8_t*>(map_) + dataPages * page;
    if (mprotect(fence, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    // Aligning the end to the fence leaves the start at an arbitrary alignment, and a read before
    // the start may go unnoticed.
    uint8_t* start = fence - bytes.size();
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    data_ = start;
}

FencedBytes::~FencedBytes() { munmap(map_, mapSize_); }

int AsUser(uid_t uid, gid_t gid, const std::function<int()>& f) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Without the superuser's rights a process can only stay who it is.
        const bool already = uid == geteuid() && gid == getegid() && geteuid() != 0;
        // Groups go first and the user id last: once the superuser's id is given up, the process
        // may no longer change its groups.
        if (!already &&
            (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(kCannotBecomeUser);
        // _exit skips the exit handlers and stream flushing that belong to the parent. Only the
        // low 8 bits of the result survive, and 99 is taken by kCannotBecomeUser.
        _exit(f());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folders are fixed when the tests are compiled, so they do not depend on where a test is
// started.
std::string SourceDir() { return LUMEN_SOURCE_DIR; }
std::string BinDir() { return LUMEN_BIN_DIR; }

} // namespace testsupport
