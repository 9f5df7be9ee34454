// SPDX-License-Identifier: GPL-3.0-or-later
// Creating the path block, starting the program with it and waiting for its signal.
#include "shellext/handoffwriter.h"

#include "shellext/handoffnames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace handoff {

bool IsHandoffPath(std::string_view path) {
    return !path.empty() && path.size() <= PATH_MAX - 1 &&
           path.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos;
}

std::vector<uint8_t> BuildHandoffBlock(const std::vector<std::string>& paths) {
    std::vector<uint8_t> block;
    for (const std::string& path : paths) {
        block.insert(block.end(), path.begin(), path.end());
        block.push_back('\r');
    }
    block.push_back(0);
    return block;
}

HandoffChannel::~HandoffChannel() {
    CloseProgramEnds();
    if (ours_ >= 0) close(ours_);
}

bool HandoffChannel::Create(const std::vector<uint8_t>& block) {
    // A memory file has no name anyone else can open, and the seals make what the program
    // reads exactly what was written: it can neither change nor shrink under the reader.
    block_ = memfd_create(kBlockFileName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (block_ < 0) return false;
    for (size_t done = 0; done < block.size();) {
        ssize_t n = write(block_, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    if (fcntl(block_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return false;
    // Close-on-exec on both ends: only the program started for this hand-off gets its end, by
    // an explicit duplication in the spawn.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    ours_ = pair[0];
    theirs_ = pair[1];
    return true;
}

std::string HandoffChannel::VariableValue() const {
    return std::to_string(block_) + "," + std::to_string(theirs_);
}

void HandoffChannel::CloseProgramEnds() {
    if (block_ >= 0) close(block_);
    if (theirs_ >= 0) close(theirs_);
    block_ = theirs_ = -1;
}

std::string HandoffChannel::HandOverProgramEnds() {
    std::string value = VariableValue();
    block_ = theirs_ = -1;
    return value;
}

HandoffChannel::State HandoffChannel::Wait(std::chrono::milliseconds limit) {
    if (ours_ < 0) return State::Closed;
    pollfd event{ours_, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        int ready = poll(&event, 1, int(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return State::Pending;
        char byte = 0;
        ssize_t n = recv(ours_, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? State::Signalled : State::Closed;
    }
}

namespace {

// True once the child has ended (and is reaped), or cannot be waited for at all.
bool ProgramEnded(pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno != EINTR);
}

/// This process's environment for the program, with the channel's variable set to `value`
/// (and no other copy of it).
std::vector<std::string> ProgramEnvironment(const std::string& value) {
    const std::string prefix = std::string(kChannelVariable) + "=";
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) entries.emplace_back(*e);
    entries.push_back(prefix + value);
    return entries;
}

} // namespace

HandoffOutcome RunHandoff(const std::vector<uint8_t>& block, const std::string& program,
                          std::chrono::milliseconds limit) {
    HandoffChannel channel;
    if (!channel.Create(block)) return HandoffOutcome::BlockFailed;

    std::vector<std::string> environment = ProgramEnvironment(channel.VariableValue());
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    std::string arg1 = kHandoffSwitch;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    // Duplicating a descriptor onto itself clears its close-on-exec flag in the child only.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return HandoffOutcome::BlockFailed;
    bool ready = posix_spawn_file_actions_adddup2(&actions, channel.BlockDescriptor(),
                                                  channel.BlockDescriptor()) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions, channel.EventDescriptor(),
                                                  channel.EventDescriptor()) == 0;
    pid_t pid = 0;
    const bool started =
        ready && posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ready) return HandoffOutcome::BlockFailed;
    if (!started) return HandoffOutcome::NotStarted;
    channel.CloseProgramEnds();

    const auto slice = std::chrono::milliseconds(100);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        switch (channel.Wait(slice)) {
        case HandoffChannel::State::Signalled:
            return HandoffOutcome::Signalled;
        case HandoffChannel::State::Closed:
            return HandoffOutcome::ProgramExited;
        case HandoffChannel::State::Pending:
            break;
        }
        // A program that passed its end on to a child of its own and ended is over too.
        if (ProgramEnded(pid))
            // It may have signalled just before it ended.
            return channel.Wait(std::chrono::milliseconds(0)) == HandoffChannel::State::Signalled
                       ? HandoffOutcome::Signalled
                       : HandoffOutcome::ProgramExited;
        if (std::chrono::steady_clock::now() >= end) return HandoffOutcome::TimedOut;
    }
}

} // namespace handoff
