// SPDX-License-Identifier: GPL-3.0-or-later
// Reading inputs: anything that is not a regular file is refused without blocking, and a file
// that changes while it is read fails alone instead of taking the process down.
#include "imaging/fileio.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kHung = 100;

/// Runs `f` in a child process that is killed when it takes longer than 20 seconds, so that a
/// read that blocks fails the test instead of hanging it. Returns the child's exit code, kHung
/// when it had to be killed, or 128 + the signal that ended it.
int InChild(const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? kHung : 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

TEST(FileRead, AnythingButARegularFileIsRefusedWithoutBlocking) {
    testsupport::TempDir dir;
    const std::string fifo = dir.File("pipe.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(dir.File("folder.png"));
    const std::string socketPath = dir.File("socket.bmp");
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(fifo, dir.File("link-to-pipe.jpg"));
    imaging::Image good;
    testsupport::MakePhoto(good, 8, 6);
    ASSERT_TRUE(good.Save(dir.File("real.bmp"), imaging::kFormatBmp));
    fs::create_symlink(dir.File("real.bmp"), dir.File("link-to-real.bmp"));

    const struct {
        std::string path;
        const char* reason; ///< empty: the file reads
    } cases[] = {
        {fifo, "not a regular file"},
        {dir.File("link-to-pipe.jpg"), "not a regular file"},
        {"/dev/null", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.File("folder.png"), "not a regular file"},
        {socketPath, "not a regular file"},
        {dir.File("missing.png"), "cannot open file"},
        {dir.File("link-to-real.bmp"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The image reader, as every input goes through it, and the open for other readers.
        const int code = InChild([&] {
            imaging::Image image;
            const bool loaded = image.Load(c.path, imaging::kFormatJpeg);
            if (loaded != (*c.reason == 0)) return 1;
            if (!loaded && image.LastError().find(c.reason) == std::string::npos) return 2;
            std::string error;
            const int fd = imaging::OpenRegularFile(c.path, error);
            if ((fd >= 0) != (*c.reason == 0)) return 3;
            if (fd < 0 && error.find(c.reason) == std::string::npos) return 4;
            // The descriptor handed out blocks normally again and is not inherited.
            if (fd >= 0 &&
                ((fcntl(fd, F_GETFL) & O_NONBLOCK) || !(fcntl(fd, F_GETFD) & FD_CLOEXEC)))
                return 5;
            return 0;
        });
        EXPECT_EQ(code, 0) << "1: wrong outcome, 2/4: wrong reason, 3: wrong open, 5: wrong "
                              "descriptor flags, "
                           << kHung << ": blocked";
    }
    close(sock);
}

TEST(FileRead, AFileCutWhileItIsDecodedFailsAloneWithAReason) {
    // A copy over a file being converted truncates it and writes it again, over and over here,
    // while the file is read and decoded. Only that read may fail; the process lives on.
    testsupport::TempDir dir;
    const std::string path = dir.File("big.bmp");
    imaging::Image source;
    testsupport::MakePhoto(source, 1600, 1200);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(source.Encode(bytes, imaging::kFormatBmp));
    testsupport::WriteBytes(path, bytes);

    const int code = InChild([&] {
        // Each read starts on the whole file, and the copy begins a moment later.
        std::atomic<bool> stop{false}, whole{true}, reading{false};
        std::thread copier([&] {
            while (!stop) {
                if (!reading.exchange(false)) {
                    std::this_thread::yield();
                    continue;
                }
                whole = false;
                usleep(1000);
                int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
                if (fd < 0) return;
                usleep(3000); // a copy from a slower disk leaves the file short a while
                for (size_t done = 0; done < bytes.size();) {
                    const ssize_t n = write(fd, bytes.data() + done,
                                            std::min<size_t>(bytes.size() - done, 1 << 20));
                    if (n <= 0) break;
                    done += size_t(n);
                }
                close(fd);
                whole = true;
            }
        });
        int result = 0;
        for (int i = 0; i < 20 && result == 0; ++i) {
            while (!whole)
                std::this_thread::yield();
            reading = true;
            imaging::Image image;
            if (image.Load(path, imaging::kFormatBmp)) {
                if (image.Width() != 1600 || image.Height() != 1200) result = 2;
            } else if (image.LastError().empty()) {
                result = 3;
            }
            while (reading)
                std::this_thread::yield(); // the copier has taken this round
        }
        stop = true;
        copier.join();
        return result;
    });
    EXPECT_EQ(code, 0) << "2: wrong size, 3: a failure without a reason, " << 128 + SIGBUS
                       << ": killed by SIGBUS";
}

TEST(FileRead, AFileAboveTheInputLimitIsRefusedBeforeReading) {
    // Sparse: the size is there, the disk blocks are not.
    testsupport::TempDir dir;
    const std::string path = dir.File("huge.tif");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(imaging::MaxInputFileBytes() + 1)), 0);
    close(fd);
    imaging::Image image;
    EXPECT_FALSE(image.Load(path));
    EXPECT_NE(image.LastError().find("too large"), std::string::npos) << image.LastError();

    // An ordinary file comes back byte for byte.
    std::vector<uint8_t> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + (i >> 9));
    testsupport::WriteBytes(dir.File("plain.bin"), bytes);
    imaging::FileBytes file;
    std::string error;
    ASSERT_TRUE(file.Open(dir.File("plain.bin"), error)) << error;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.Bytes().begin(), file.Bytes().end()));
}
