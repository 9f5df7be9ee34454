// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the program in hand-off tests. Started with "/c" by the library, it does what
// the program does with the block (through the program's own reader) and records what it saw
// in the folder $LUMEN_FAKE_OUT: "args", "block" (raw bytes), "paths" (one per line); then it
// signals and waits for the file "release" there, so a test can tell that the library returned
// on the signal rather than on the program's exit. With a file "hold" there, it waits for the
// file "go" before it signals, and notes in "signalled" whether the signal got through.
#include "shellext/handoffblock.h"
#include "shellext/handoffnames.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// Waits (at most a minute, so that a broken test never leaves this process behind for long)
/// until `file` exists.
void WaitFor(const fs::path& file) {
    for (int i = 0; i < 1200 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

/// The raw block, read without taking it from the program's reader.
std::string RawBlock() {
    const char* value = std::getenv(handoff::kChannelVariable);
    int block = -1, event = -1;
    if (!value || std::sscanf(value, "%d,%d", &block, &event) != 2) return {};
    struct stat info {};
    if (fstat(block, &info) != 0 || info.st_size <= 0) return {};
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    ssize_t n = pread(block, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const char* outEnv = std::getenv("LUMEN_FAKE_OUT");
    if (!outEnv) return 3;
    fs::path out(outEnv);
    // Like the program, this outlives the library's caller; it must not hold the caller's
    // output open (a test reading the launcher's output would wait for it).
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
        return 5;
    std::ofstream(out / "pid") << getpid();

    std::ofstream args(out / "args", std::ios::binary);
    for (int i = 1; i < argc; ++i)
        args << argv[i] << '\n';
    args.close();

    const std::string raw = RawBlock();
    if (!raw.empty()) std::ofstream(out / "block", std::ios::binary) << raw;

    std::vector<std::string> paths;
    bool opened = handoff::OpenHandoffBlock(paths);
    // Written whole under another name first: a test waits for "paths" to appear.
    {
        std::ofstream list(out / "paths.part", std::ios::binary);
        for (const std::string& p : paths)
            list << p << '\n';
    }
    fs::rename(out / "paths.part", out / "paths");
    if (!opened) return 4;

    if (fs::exists(out / "hold")) WaitFor(out / "go");
    bool signalled = handoff::SignalHandoff();
    std::ofstream(out / "signalled") << (signalled ? "yes" : "no");

    WaitFor(out / "release");
    return 0;
}
