#include "cli/runner.h"


#include "cli/optionvalues.h"
#include "cli/report.h"

#include "engine/imagejob.h"
#include "engine/naming.h"
#include "imaging/folderlist.h"
#include "imaging/fileio.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) { gInterrupted = true; }

/// Terminal output shared by the worker's callbacks.
class Console {
public:
    explicit Console(bool quiet) : show_(!quiet && isatty(STDERR_FILENO)) {}

    void File(int number, int count, const std::string& path) {
        if (!show_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const int width = 30;
        int filled = count > 0 ? number * width / count : width;
        std::string bar(size_t(filled), '#');
        bar.resize(width, '-');
        std::string name = Printable(path);
        if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
        std::fprintf(stderr, "\r\033[K[%s] %d / %d  %s", bar.c_str(), number, count, name.c_str());
        std::fflush(stderr);
        dirty_ = true;
    }
    void EndLine() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dirty_) std::fputc('\n', stderr);
        dirty_ = false;
    }

private:
    bool show_;
    bool dirty_ = false;
    std::mutex mutex_;
};

/// Targets skipped because no terminal could be asked, to tell the user which option decides.
struct Unasked {
    std::mutex mutex;
    std::set<std::string> targets;
};

/// Reads one answer line from the terminal, giving up (false) at its end or when Ctrl-C was
/// pressed: the signal goes to another thread, so the read must not block on its own.
bool ReadAnswer(int tty, std::string& line) {
    line.clear();
    for (;;) {
        if (gInterrupted) return false;
        pollfd p{tty, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char c;
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (line.size() < 64) line += c;
    }
}

/// Asks the terminal about an existing target; without a terminal the file is skipped.
OverwriteAnswer AskOnTerminal(const std::string& target, Console& console, Unasked& unasked) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        std::lock_guard<std::mutex> lock(unasked.mutex);
        unasked.targets.insert(target);
        return OverwriteAnswer::Skip;
    }
    console.EndLine();
    OverwriteAnswer answer = OverwriteAnswer::Skip;
    for (;;) {
        const std::string question = "The file " + Printable(target) +
                                     " already exists.\nOverwrite it? [y]es, yes for [a]ll, [s]kip, skip for all [n]: ";
        if (::write(tty, question.data(), question.size()) < 0) break;
        std::string line;
        if (!ReadAnswer(tty, line)) {
            // The end of input or Ctrl-C: nothing is overwritten, and an interrupt stops the
            // batch at once (the main loop cancels it).
            if (gInterrupted) {
                answer = OverwriteAnswer::Stop;
                const ssize_t ended = ::write(tty, "\n", 1); // the prompt's line ends here
                (void)ended;
            }
            break;
        }
        const char c = line.empty() ? 0 : line[0];
        if (c == 'y' || c == 'Y') answer = OverwriteAnswer::Yes;
        else if (c == 'a' || c == 'A') answer = OverwriteAnswer::YesForAll;
        else if (c == 's' || c == 'S') answer = OverwriteAnswer::Skip;
        else if (c == 'n' || c == 'N') answer = OverwriteAnswer::SkipForAll;
        else continue;
        break;
    }
    ::close(tty);
    return answer;
}

/// Whether a report can be made at `path`: its folder exists and may be written, and the path
/// is no folder. The reason when not, "" when it can.
std::string ReportPlaceProblem(const std::string& path) {
    const auto folder = std::filesystem::path(path).parent_path();
    const std::string dir = folder.empty() ? "." : folder.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path + " is a folder";
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no folder " + dir;
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return "cannot write in " + dir;
    return {};
}

} // namespace

std::vector<std::string> TakeShard(const std::vector<std::string>& files, int index, int count) {
    std::vector<std::string> share;
    if (index < 1 || count < 1 || index > count) return share;
    for (size_t i = size_t(index - 1); i < files.size(); i += size_t(count)) share.push_back(files[i]);
    return share;
}

std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths, std::vector<std::string>& missing,
                                     std::map<std::string, std::string>* subfolders) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            missing.push_back(path);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            files.push_back(path);
            continue;
        }
        std::vector<std::string> listed, places;
        std::string error;
        if (!(subfolders ? imaging::ListImageFilesInTree(path, listed, places, error)
                         : imaging::ListImageFiles(path, listed, error))) {
            missing.push_back(path);
            continue;
        }
        for (size_t i = 0; i < places.size(); ++i)
            if (!places[i].empty()) (*subfolders)[listed[i]] = places[i];
        files.insert(files.end(), listed.begin(), listed.end());
    }
    return files;
}

namespace {

/// A dry run's account, one line a file on standard output in list order: "SOURCE -> TARGET:
/// write|overwrite|ask|skip|stop", "SOURCE: cannot read: why", "SOURCE: not reached" after a
/// stop. Always 0: nothing went wrong, nothing was done.
int PrintPlan(const std::vector<std::string>& files, const std::vector<FileReport>& reports,
              const std::vector<std::string>& missing, bool cancelled) {
    for (const std::string& m : missing) std::printf("%s: no such file or folder\n", Printable(m).c_str());
    for (const FileReport& r : reports) {
        if (!r.plan.empty())
            std::printf("%s -> %s: %s%s\n", Printable(r.source).c_str(), Printable(r.target).c_str(), r.plan.c_str(),
                        r.chain.empty() ? "" : (" (" + r.chain + ")").c_str());
        else
            std::printf("%s: cannot %s: %s\n", Printable(r.source).c_str(),
                        r.outcome == FileReport::Outcome::NotLoaded ? "read" : "process", Printable(r.reason).c_str());
    }
    for (size_t i = reports.size(); i < files.size() && !cancelled; ++i)
        std::printf("%s: not reached\n", Printable(files[i]).c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace

int RunBatch(const BatchRequest& request) {
    std::vector<std::string> missing;
    std::map<std::string, std::string> subfolders;
    std::vector<std::string> files = ExpandPaths(request.paths, missing, request.recursive ? &subfolders : nullptr);
    if (request.shardCount > 1) {
        files = TakeShard(files, request.shardIndex, request.shardCount);
        // A path that is not there belongs to no position of the list: the first share tells.
        if (request.shardIndex != 1) missing.clear();
    }
    if (!request.reportPath.empty()) {
        if (std::string problem = ReportPlaceProblem(request.reportPath); !problem.empty()) {
            std::fprintf(stderr, "lumenstack-batch: cannot write the report: %s\n", Printable(problem).c_str());
            return 2;
        }
    }

    auto job = std::make_unique<CImageJob>(request.recipe);
    job->recipe.files = files;
    job->recipe.subfolders = std::move(subfolders);
    job->m_dryRun = request.dryRun;
    if (!request.recipe.output.overSources) {
        // A folder given relative to the current one is meant from here.
        std::error_code ec;
        auto absolute = std::filesystem::absolute(job->recipe.output.outputDir, ec);
        if (!ec) job->recipe.output.outputDir = absolute.string();
        const std::string& dir = job->recipe.output.outputDir;
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "lumenstack-batch: the output path %s is a file, not a folder\n", Printable(dir).c_str());
            return 2;
        }
        if (!request.dryRun && !DirectoryExists(dir) && (!CreateDirectoryChain(dir) || !DirectoryExists(dir))) {
            std::fprintf(stderr, "lumenstack-batch: cannot create the output folder %s\n", Printable(dir).c_str());
            return 2;
        }
    }

    Console console(request.quiet);
    Unasked unasked;
    switch (request.ifExists) {
    case IfExists::Overwrite:
        job->m_overwriteAnswer = OverwriteAnswer::YesForAll;
        break;
    case IfExists::Stop:
        job->m_pfnAskOverwrite = [](const std::string&) { return OverwriteAnswer::Stop; };
        break;
    case IfExists::Skip:
        job->m_pfnAskOverwrite = [](const std::string&) { return OverwriteAnswer::Skip; };
        break;
    case IfExists::Ask:
        job->m_pfnAskOverwrite = [&console, &unasked](const std::string& t) {
            return AskOnTerminal(t, console, unasked);
        };
        // A plan says the question would come, and goes on as if this one were answered yes.
        if (request.dryRun) job->m_pfnAskOverwrite = [](const std::string&) { return OverwriteAnswer::Yes; };
        break;
    }
    job->m_pfnOnFile = [&console](int n, int count, const std::string& path) { console.File(n, count, path); };

    gInterrupted = false;
    struct sigaction sa {}, oldInt {}, oldTerm {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);

    job->Start();
    bool cancelled = false;
    // Checked once more after the end: Ctrl-C at the overwrite question ends the batch before
    // this loop looks again, and the batch still counts as interrupted.
    for (bool last = false; !last;) {
        last = job->m_bFinished;
        if (gInterrupted && !cancelled) {
            cancelled = true;
            job->RequestCancel();
            // Said at once, so whoever pressed Ctrl-C knows it was heard while a long file ends.
            if (!request.quiet) {
                console.EndLine();
                std::fputs("lumenstack-batch: interrupted; stopping\n", stderr);
            }
        }
        if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    console.EndLine();

    if (request.dryRun) return PrintPlan(files, job->Reports(), missing, cancelled);

    int written = 0, failed = int(missing.size()), skipped = 0;
    for (const std::string& m : missing) std::fprintf(stderr, "%s: error: no such file or folder\n", Printable(m).c_str());
    for (const FileReport& r : job->Reports()) {
        switch (r.outcome) {
        case FileReport::Outcome::Written:
            ++written;
            if (!r.warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", Printable(r.source).c_str(), Printable(r.warning).c_str());
            break;
        case FileReport::Outcome::Skipped:
            ++skipped;
            if (unasked.targets.count(r.target))
                std::fprintf(stderr,
                             "%s: skipped: %s exists and there is no terminal to ask; choose with --if-exists "
                             "overwrite, skip or stop\n",
                             Printable(r.source).c_str(), Printable(r.target).c_str());
            break;
        case FileReport::Outcome::NotLoaded:
            ++failed;
            std::fprintf(stderr, "%s: error: cannot read: %s\n", Printable(r.source).c_str(), Printable(r.reason).c_str());
            break;
        case FileReport::Outcome::StepFailed:
            ++failed;
            std::fprintf(stderr, "%s: error: cannot process: %s\n", Printable(r.source).c_str(), Printable(r.reason).c_str());
            break;
        case FileReport::Outcome::SaveFailed:
            ++failed;
            std::fprintf(stderr, "%s: error: cannot write %s: %s\n", Printable(r.source).c_str(), Printable(r.target).c_str(),
                         Printable(r.reason).c_str());
            break;
        case FileReport::Outcome::Cancelled:
            ++failed;
            std::fprintf(stderr, "%s: cancelled\n", Printable(r.source).c_str());
            break;
        }
    }
    // The engine records each file it reached, once. The rest were never started: after a stop
    // at an existing target they were skipped on purpose (the report says so too), so the
    // count still covers every file given.
    if (!cancelled && job->Reports().size() < files.size()) skipped += int(files.size() - job->Reports().size());
    if (!request.quiet)
        std::fprintf(stderr, "%d written, %d skipped, %d failed%s\n", written, skipped, failed,
                     cancelled ? " (cancelled)" : "");
    int status = failed > 0 || cancelled ? 1 : 0;
    if (!request.reportPath.empty()) {
        const RunSummary run{request.command, request.shardIndex, request.shardCount, cancelled};
        const std::string text = ReportJson(run, OneRecordPerSource(files, job->Reports(), missing, cancelled));
        const std::string why = imaging::SafeWriteFile(
            request.reportPath, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (!why.empty()) {
            std::fprintf(stderr, "lumenstack-batch: cannot write the report %s: %s\n",
                         Printable(request.reportPath).c_str(), Printable(why).c_str());
            status = 1;
        }
    }
    return status;
}
