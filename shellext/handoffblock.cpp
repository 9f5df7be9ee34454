// Reading the path block of a hand-off and releasing the file-manager library.
#include "shellext/handoffblock.h"

#include "imaging/folderlist.h"
#include "imaging/formattable.h"
#include "shellext/handoffnames.h"

#include <climits>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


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

bool OpenHandoffBlock(std::vector<std::string>& paths) {
    paths.clear();
    int fd = shm_open(BlockName().c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat info {};
    // The name is predictable; a block another user put there first is not ours to read.
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || info.st_size <= 0) {
        close(fd);
        return false;
    }
    size_t size = static_cast<size_t>(info.st_size);
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        close(fd);
        return false;
    }
    paths = ParseHandoffBlock({static_cast<const uint8_t*>(view), size});
    munmap(view, size);
    close(fd);
    return true;
}

bool SignalHandoff() {
    // Open only: the library creates the event before it starts the program. Creating it
    // here would leave a set event behind that nobody removes.
    sem_t* event = sem_open(EventName().c_str(), 0);
    if (event == SEM_FAILED) return false;
    bool posted = sem_post(event) == 0;
    sem_close(event);
    return posted;
}

} // namespace handoff
