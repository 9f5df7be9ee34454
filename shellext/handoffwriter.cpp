// Creating the path block, starting the program and waiting for its signal.
#include "shellext/handoffwriter.h"

#include "shellext/handoffnames.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/mman.h>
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

namespace {

// The shared block, mapped for writing, removed by name when this object goes.
class SharedBlock {
public:
    ~SharedBlock() {
        if (view_ != MAP_FAILED) munmap(view_, size_);
        if (fd_ >= 0) {
            close(fd_);
            shm_unlink(name_.c_str());
        }
    }

    bool Create(const std::string& name, const std::vector<uint8_t>& bytes) {
        name_ = name;
        // O_EXCL: an existing block belongs to a hand-off still in flight (or to someone
        // else); writing over it would hand the wrong files to that program.
        fd_ = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kObjectMode);
        if (fd_ < 0) return false;
        size_ = bytes.size();
        if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) return false;
        view_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (view_ == MAP_FAILED) return false;
        std::memcpy(view_, bytes.data(), size_);
        return true;
    }

private:
    std::string name_;
    int fd_ = -1;
    size_t size_ = 0;
    void* view_ = MAP_FAILED;
};

class Event {
public:
    ~Event() {
        if (event_ != SEM_FAILED) {
            sem_close(event_);
            sem_unlink(name_.c_str());
        }
    }

    bool Create(const std::string& name) {
        name_ = name;
        // A leftover from a crashed hand-off could still hold a signal and would release
        // the wait at once. The block's O_EXCL already proved that no hand-off runs now.
        sem_unlink(name.c_str());
        event_ = sem_open(name.c_str(), O_CREAT | O_EXCL, kObjectMode, 0);
        return event_ != SEM_FAILED;
    }

    /// True when the event was set within `slice`.
    bool Wait(std::chrono::milliseconds slice) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        long long ns = deadline.tv_nsec + static_cast<long long>(slice.count()) * 1000000LL;
        deadline.tv_sec += static_cast<time_t>(ns / 1000000000LL);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
        while (sem_clockwait(event_, CLOCK_MONOTONIC, &deadline) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }

    bool TryWait() { return sem_trywait(event_) == 0; }

private:
    std::string name_;
    sem_t* event_ = SEM_FAILED;
};

// True once the child has ended (and is reaped), or cannot be waited for at all.
bool ProgramEnded(pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno != EINTR);
}

} // namespace

HandoffOutcome RunHandoff(const std::vector<uint8_t>& block, const std::string& program,
                          std::chrono::milliseconds limit) {
    SharedBlock shared;
    if (!shared.Create(BlockName(), block)) return HandoffOutcome::BlockFailed;
    // The event exists before the program starts, so a fast program's signal is never lost.
    Event event;
    if (!event.Create(EventName())) return HandoffOutcome::BlockFailed;

    std::string arg0 = program;
    std::string arg1 = kHandoffSwitch;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return HandoffOutcome::NotStarted;

    const auto slice = std::chrono::milliseconds(100);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (event.Wait(slice)) return HandoffOutcome::Signalled;
        if (ProgramEnded(pid))
            // It may have signalled just before it ended.
            return event.TryWait() ? HandoffOutcome::Signalled : HandoffOutcome::ProgramExited;
        if (std::chrono::steady_clock::now() >= end) return HandoffOutcome::TimedOut;
    }
}

} // namespace handoff
