// A stand-in for the program in hand-off tests. Started with "/c" by the library, it does what
// the program does with the block (through the program's own reader) and records what it saw
// in the folder $LUMEN_FAKE_OUT: "args", "block" (raw bytes), "paths" (one per line); then it
// signals and waits for the file "release" there, so a test can tell that the library returned
// on the signal rather than on the program's exit.
#include "shellext/handoffblock.h"
#include "shellext/handoffnames.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const char* outEnv = std::getenv("LUMEN_FAKE_OUT");
    if (!outEnv) return 3;
    fs::path out(outEnv);
    // Like the program, this outlives the library's caller; it must not hold the caller's
    // output open (a test reading the launcher's output would wait for it).
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) return 5;
    std::ofstream(out / "pid") << getpid();

    std::ofstream args(out / "args", std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
    args.close();

    int fd = shm_open(handoff::BlockName().c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        struct stat info {};
        fstat(fd, &info);
        std::string bytes(static_cast<size_t>(info.st_size), '\0');
        if (info.st_size > 0) {
            void* view = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) {
                bytes.assign(static_cast<const char*>(view), bytes.size());
                munmap(view, bytes.size());
            }
        }
        close(fd);
        std::ofstream(out / "block", std::ios::binary) << bytes;
    }

    std::vector<std::string> paths;
    bool opened = handoff::OpenHandoffBlock(paths);
    std::ofstream list(out / "paths", std::ios::binary);
    for (const std::string& p : paths) list << p << '\n';
    list.close();
    if (!opened) return 4;

    bool signalled = handoff::SignalHandoff();
    std::ofstream(out / "signalled") << (signalled ? "yes" : "no");

    // A cap, so that a broken test never leaves this process behind for long.
    for (int i = 0; i < 1200 && !fs::exists(out / "release"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}
