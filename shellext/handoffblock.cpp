// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the path block of a hand-off and releasing the file-manager library, both through
// the descriptors the program inherited from it.
#include "shellext/handoffblock.h"

#include "imaging/folderlist.h"
#include "imaging/formattable.h"
#include "imaging/limits.h"
#include "shellext/handoffnames.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>


namespace handoff {

std::vector<std::string> ParseHandoffBlock(std::span<const uint8_t> block) {
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t i = 0; i < block.size() && block[i] != 0; ++i) {
        if (block[i] != '\r') continue;
        size_t length = i - start;
        // A record this long is no path the system could open; the rest of the block is
        // still good, so only this record goes.
        if (length > 0 && length <= PATH_MAX - 1)
            records.emplace_back(reinterpret_cast<const char*>(block.data() + start), length);
        start = i + 1;
    }
    return records;
}

std::vector<std::string> ExpandHandoffPaths(const std::vector<std::string>& records) {
    std::vector<std::string> files;
    for (const std::string& record : records) {
        struct stat st {};
        if (::stat(record.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> listed;
            std::string error;
            if (imaging::ListImageFiles(record, listed, error)) files.insert(files.end(), listed.begin(), listed.end());
        } else if (S_ISREG(st.st_mode) && imaging::FormatFromPath(record) != imaging::kFormatUnknown) {
            files.push_back(record);
        }
    }
    return files;
}

namespace {

/// The descriptors this process inherited for a hand-off, taken from kChannelVariable.
struct Inherited {
    int block = -1;
    int event = -1;
};

std::mutex g_lock;
Inherited g_channel;

bool IsOurBlock(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return false;
    // Only the library's sealed memory file qualifies: a descriptor number that came with a
    // stale or stray variable and now names some other file is not read as a block.
    const int seals = fcntl(fd, F_GET_SEALS);
    const int needed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    if (seals < 0 || (seals & needed) != needed) return false;
    char target[128] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    const std::string expected = std::string("/memfd:") + kBlockFileName;
    return n < 0 || std::string(target, size_t(n)).rfind(expected, 0) == 0; // no /proc: seals do
}

bool IsEventSocket(int fd) {
    // One end of an unnamed local socket pair, nothing that leads anywhere else.
    struct stat info {};
    int type = 0, domain = 0;
    socklen_t length = sizeof type, domainLength = sizeof domain;
    sockaddr_storage address{};
    socklen_t addressLength = sizeof address;
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) &&
           getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM &&
           getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainLength) == 0 &&
           domain == AF_UNIX &&
           getpeername(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
           addressLength == sizeof(sa_family_t);
}

/// Reads "BLOCK,EVENT": two descriptor numbers in decimal, nothing else.
bool ParseChannel(const char* value, int& block, int& event) {
    auto number = [&value](int& out) {
        out = 0;
        int digits = 0;
        for (; *value >= '0' && *value <= '9' && digits < 9; ++value, ++digits)
            out = out * 10 + (*value - '0');
        return digits > 0 && !(*value >= '0' && *value <= '9');
    };
    return number(block) && *value++ == ',' && number(event) && *value == '\0' && block != event;
}

/// Takes the descriptors named by kChannelVariable, when it is set, and removes the variable
/// so that the programs this one starts neither see it nor inherit the descriptors.
/// Call with g_lock held.
void TakeChannel() {
    const char* value = std::getenv(kChannelVariable);
    if (!value) return;
    int block = -1, event = -1;
    const bool parsed = ParseChannel(value, block, event);
    unsetenv(kChannelVariable);
    for (int* fd : {&g_channel.block, &g_channel.event})
        if (*fd >= 0) close(std::exchange(*fd, -1));
    // Both or neither: descriptors that are not exactly what the library hands over belong to
    // something else in this process and are left alone.
    if (!parsed || !IsOurBlock(block) || !IsEventSocket(event)) return;
    fcntl(block, F_SETFD, FD_CLOEXEC);
    fcntl(event, F_SETFD, FD_CLOEXEC);
    g_channel.block = block;
    g_channel.event = event;
}

} // namespace

bool OpenHandoffBlock(std::vector<std::string>& paths) {
    paths.clear();
    std::lock_guard<std::mutex> hold(g_lock);
    TakeChannel();
    const int fd = std::exchange(g_channel.block, -1);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0 ||
        uint64_t(info.st_size) > imaging::CurrentLimits().maxAllocation) {
        close(fd);
        return false;
    }
    std::vector<uint8_t> block(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < block.size()) {
        ssize_t n = pread(fd, block.data() + done, block.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    block.resize(done);
    paths = ParseHandoffBlock(block);
    return true;
}

bool SignalHandoff() {
    std::lock_guard<std::mutex> hold(g_lock);
    TakeChannel();
    const int fd = std::exchange(g_channel.event, -1);
    if (fd < 0) return false;
    // No SIGPIPE when the library is gone (killed while it waited): the send just fails.
    const char byte = 1;
    ssize_t sent;
    do {
        sent = send(fd, &byte, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    close(fd);
    return sent == 1;
}

} // namespace handoff
