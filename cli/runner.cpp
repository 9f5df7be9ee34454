// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/runner.h"

#include "cli/console.h"
#include "cli/optionvalues.h"
#include "cli/report.h"
#include "cli/stdstreams.h"

#include "engine/commit.h"
#include "engine/imagejob.h"
#include "engine/naming.h"
#include "imaging/formattable.h"
#include "imaging/folderlist.h"
#include "imaging/fileio.h"

#include <algorithm>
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

/// The signal that asked the batch to stop (SIGINT, SIGTERM), 0 while none came.
std::atomic<int> gSignal{0};

void OnStopSignal(int signal) { gSignal = signal; }

/// SIGINT and SIGTERM caught while the batch runs, for a stop after the file at hand and a
/// report that says so; SIGPIPE ignored, so that a reader of standard output that goes away
/// is an error the batch reports rather than its end. Restored at the end of the scope.
class StopSignals {
public:
    StopSignals() {
        gSignal = 0;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        // The workers' reads and writes go on where a signal came in between.
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &oldPipe_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
    }

private:
    struct sigaction oldInt_ {}, oldTerm_ {}, oldPipe_ {};
};

/// Targets skipped because no terminal could be asked, to tell the user which option decides.
struct Unasked {
    std::mutex mutex;
    std::set<std::string> targets;
    std::set<std::string> writeProtected; ///< asked whether a write-protected file may go
};

/// Reads one answer line from the terminal, giving up (false) at its end or when Ctrl-C was
/// pressed: the signal goes to another thread, so the read must not block on its own.
bool ReadAnswer(int tty, std::string& line) {
    line.clear();
    for (;;) {
        if (gSignal) return false;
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

/// Asks the terminal about an existing target, or (`writeProtected`) about one the user may not
/// write; without a terminal the file is skipped. The progress line and the lines about other
/// files wait while it asks.
OverwriteAnswer AskOnTerminal(const std::string& target, Console& console, Unasked& unasked,
                              bool writeProtected = false) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        std::lock_guard<std::mutex> lock(unasked.mutex);
        (writeProtected ? unasked.writeProtected : unasked.targets).insert(target);
        return OverwriteAnswer::Skip;
    }
    console.Pause();
    OverwriteAnswer answer = OverwriteAnswer::Skip;
    for (;;) {
        const std::string question =
            (writeProtected ? "The file " + Printable(target) + " is write-protected.\nReplace it anyway?"
                            : "The file " + Printable(target) + " already exists.\nOverwrite it?") +
            " [y]es, yes for [a]ll, [s]kip, skip for all [n]: ";
        if (::write(tty, question.data(), question.size()) < 0) break;
        std::string line;
        if (!ReadAnswer(tty, line)) {
            // The end of input or Ctrl-C: nothing is overwritten, and an interrupt stops the
            // batch at once (the main loop cancels it).
            if (gSignal) {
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
    console.Resume();
    return answer;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Why the report may not be written at `report` by this batch, "" when it may: it is one of
/// the listed paths (`listed`, a whole list and its missing paths), or a name the batch gives
/// an output. Where the names are made from each picture, a report whose name ends in an
/// output's extension inside the output folder could be one and is refused too.
std::string ReportClash(const std::string& report, const std::vector<std::string>& listed,
                        const std::vector<std::string>& missing, const Recipe& recipe) {
    const std::string name = FileNameOf(report);
    const std::string key = TargetKey(report);
    struct stat rs {};
    const bool exists = ::stat(report.c_str(), &rs) == 0;
    auto same = [&](const std::string& path) {
        if (FileNameOf(path) == name && TargetKey(path) == key) return true;
        struct stat st {};
        return exists && ::stat(path.c_str(), &st) == 0 && st.st_dev == rs.st_dev && st.st_ino == rs.st_ino;
    };
    for (const auto* paths : {&listed, &missing})
        for (const std::string& path : *paths)
            if (same(path)) return "it is one of the files to process (" + path + ")";
    if (recipe.output.overSources) return {};
    if (NamesFollowFromPaths(recipe)) {
        const OrderedCommit names(recipe, true, OverwriteAnswer::YesForAll, nullptr);
        for (const std::string& target : names.TargetsByPlace())
            if (!target.empty() && same(target)) return "it would be an output of this batch (" + target + ")";
        return {};
    }
    // Each output's name comes from its picture (its date, its size, its running number): the
    // report could be one if it has an output's extension in the output folder.
    bool outputExtension = false;
    for (const OutputVariant& v : recipe.output.Variants()) {
        const std::string ext = imaging::OutputFormatAt(v.formatRow).extension;
        outputExtension |= name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
    }
    const std::string folder = TargetKey(recipe.output.outputDir + "/x");
    const std::string inside = folder.substr(0, folder.size() - 1);
    if (outputExtension && key.compare(0, inside.size(), inside) == 0)
        return "it could be an output of this batch, whose names come from each picture; give it another name or "
               "folder";
    return {};
}

} // namespace

std::vector<std::string> TakeEachFileOnce(const std::vector<std::string>& files, std::vector<Duplicate>& dropped) {
    std::vector<std::string> once;
    once.reserve(files.size());
    std::map<std::pair<uint64_t, uint64_t>, size_t> seen; // a file's place in `once`
    for (const std::string& path : files) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            const auto [first, isNew] = seen.try_emplace({uint64_t(st.st_dev), uint64_t(st.st_ino)}, once.size());
            if (!isNew) {
                dropped.push_back({path, once[first->second]});
                continue;
            }
        }
        once.push_back(path);
    }
    return once;
}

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

constexpr const char* kProgram = "lumenstack-batch: ";

/// A message of the batch on standard error, after the program's name.
void Tell(Console& console, const std::string& text) { console.Say(kProgram + text); }

/// What is said of a path that was dropped for naming a file listed before it (after the path).
std::string DuplicateNote(const Duplicate& d) {
    return (d.dropped == d.kept ? std::string("listed twice") : "the same file as " + d.kept) + ", taken once";
}

/// A dry run's account, one line a file on standard output in list order: "SOURCE -> TARGET:
/// write|overwrite|ask|skip|stop", "SOURCE: cannot read: why", "SOURCE: not reached" after a
/// stop; before them the paths that do not exist and those of a file listed before. Always 0:
/// nothing went wrong, nothing was done.
int PrintPlan(const std::vector<std::string>& files, const std::vector<FileReport>& reports,
              const std::vector<std::string>& missing, const std::vector<Duplicate>& duplicates, bool cancelled) {
    for (const std::string& m : missing) std::printf("%s: no such file or folder\n", Printable(m).c_str());
    for (const Duplicate& d : duplicates)
        std::printf("%s: %s\n", Printable(d.dropped).c_str(), Printable(DuplicateNote(d)).c_str());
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

/// The word of an outcome in the lines of -v.
const char* OutcomeWord(FileReport::Outcome outcome) {
    switch (outcome) {
    case FileReport::Outcome::Written: return "written";
    case FileReport::Outcome::NotLoaded: return "not read";
    case FileReport::Outcome::Skipped: return "skipped";
    case FileReport::Outcome::StepFailed: return "not processed";
    case FileReport::Outcome::SaveFailed: return "not written";
    case FileReport::Outcome::Cancelled: return "cancelled";
    }
    return "?";
}

/// The line -v says about one record: "SOURCE -> TARGET: written; read streamed; steps orient,
/// resize; 41 ms".
std::string VerboseLine(const FileReport& r) {
    std::string line = Printable(r.source);
    if (!r.target.empty()) line += " -> " + Printable(r.target);
    line += std::string(": ") + OutcomeWord(r.outcome);
    if (!r.load.empty()) line += "; read " + r.load;
    if (!r.load.empty()) line += "; steps " + (r.chain.empty() ? std::string("none") : r.chain);
    line += "; " + std::to_string(r.milliseconds < 0 ? 0 : r.milliseconds) + " ms";
    return line;
}

/// Where "-" stands for a file of the batch's own: standard input kept in a file, and the
/// folder of the result that goes to standard output.
struct StandardStreams {
    std::string input;        ///< the file that holds standard input; empty when "-" is not read
    std::string outputFolder; ///< the folder of the result for standard output; empty for none

    /// A path as the user knows it: "-" for the files above.
    std::string Shown(const std::string& path) const {
        if (!input.empty() && path == input) return "-";
        if (!outputFolder.empty() && path.rfind(outputFolder + "/", 0) == 0) return "-";
        return path;
    }
    void Show(FileReport& r) const {
        r.source = Shown(r.source);
        if (!r.target.empty()) r.target = Shown(r.target);
    }
};

} // namespace

int RunBatch(const BatchRequest& request) {
    StopSignals signals;
    const TerminalLook look = LookOfStandardError();
    Console console(request.quiet, look);
    StandardStreams streams;
    StandardInput input;
    StandardOutputFolder outputFolder;

    std::vector<std::string> paths = request.paths;
    if (std::find(paths.begin(), paths.end(), "-") != paths.end()) {
        if (std::string why = input.Read([] { return gSignal != 0; }); !why.empty() && !gSignal) {
            std::fprintf(stderr, "%s%s\n", kProgram, why.c_str());
            return 2;
        }
        streams.input = input.Path();
        for (std::string& p : paths)
            if (p == "-") p = input.Path();
    }
    if (request.toStdout) {
        // A picture on a terminal is only noise; written through a pipe or into a file, it is
        // the picture.
        if (::isatty(STDOUT_FILENO) == 1 && !request.dryRun) {
            std::fprintf(stderr, "%sthe picture would go to standard output, which is a terminal: redirect it to a "
                                 "file or a pipe, or give -o DIR\n", kProgram);
            return 2;
        }
        if (!request.reportPath.empty() && NamesStandardOutput(request.reportPath)) {
            std::fprintf(stderr, "%sthe picture and the report would both go to standard output\n", kProgram);
            return 2;
        }
        struct stat st {};
        if (paths.size() == 1 && ::stat(paths[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "%s-o - writes one picture to standard output, and %s is a folder\n", kProgram,
                         Printable(paths[0]).c_str());
            return 2;
        }
        if (std::string why = outputFolder.Make(); !why.empty()) {
            std::fprintf(stderr, "%s%s\n", kProgram, why.c_str());
            return 2;
        }
        streams.outputFolder = outputFolder.Path();
    }

    std::vector<std::string> missing;
    std::map<std::string, std::string> subfolders;
    std::vector<std::string> files = ExpandPaths(paths, missing, request.recursive ? &subfolders : nullptr);
    // Before the shares are taken, so that every share drops the same paths.
    std::vector<Duplicate> duplicates;
    files = TakeEachFileOnce(files, duplicates);
    std::vector<std::string> whole;
    if (request.shardCount > 1) {
        whole = files;
        files = TakeShard(whole, request.shardIndex, request.shardCount);
        // A path that is not there belongs to no position of the list: the first share tells.
        if (request.shardIndex != 1) missing.clear();
        // A file listed twice is told of by the share that takes it.
        const std::set<std::string> share(files.begin(), files.end());
        std::erase_if(duplicates, [&share](const Duplicate& d) { return !share.count(d.kept); });
    }
    if (!request.reportPath.empty()) {
        if (std::string problem = ReportPlaceProblem(request.reportPath); !problem.empty()) {
            std::fprintf(stderr, "%scannot write the report: %s\n", kProgram, Printable(problem).c_str());
            return 2;
        }
    }

    auto job = std::make_unique<CImageJob>(request.recipe);
    job->recipe.files = files;
    if (request.shardCount > 1) {
        job->recipe.shareIndex = request.shardIndex;
        job->recipe.shareCount = request.shardCount;
        job->recipe.wholeList = std::move(whole);
    }
    job->recipe.subfolders = std::move(subfolders);
    job->m_dryRun = request.dryRun;
    if (request.toStdout) {
        job->recipe.output.outputDir = outputFolder.Path();
    } else if (!request.recipe.output.overSources) {
        // A folder given relative to the current one is meant from here.
        std::error_code ec;
        auto absolute = std::filesystem::absolute(job->recipe.output.outputDir, ec);
        if (!ec) job->recipe.output.outputDir = absolute.string();
        const std::string& dir = job->recipe.output.outputDir;
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "%sthe output path %s is a file, not a folder\n", kProgram, Printable(dir).c_str());
            return 2;
        }
    }
    // Before anything is made: a report must replace neither a picture of the batch nor a file
    // that is no report.
    if (!request.reportPath.empty() && !ReportGoesThroughStream(request.reportPath)) {
        const std::vector<std::string>& listed = job->recipe.wholeList.empty() ? files : job->recipe.wholeList;
        if (std::string clash = ReportClash(request.reportPath, listed, missing, job->recipe); !clash.empty()) {
            std::fprintf(stderr, "%s--report %s: %s\n", kProgram, Printable(request.reportPath).c_str(),
                         Printable(clash).c_str());
            return 2;
        }
        if (std::string problem = ReportReplaceProblem(request.reportPath); !problem.empty()) {
            std::fprintf(stderr, "%scannot write the report: %s\n", kProgram, Printable(problem).c_str());
            return 2;
        }
    }
    if (!request.recipe.output.overSources) {
        const std::string& dir = job->recipe.output.outputDir;
        if (!request.dryRun && !DirectoryExists(dir) && (!CreateDirectoryChain(dir) || !DirectoryExists(dir))) {
            std::fprintf(stderr, "%scannot create the output folder %s\n", kProgram, Printable(dir).c_str());
            return 2;
        }
    }

    Unasked unasked;
    // The target --if-exists stop stopped at; set by the commit, read after the run.
    std::mutex stopLock;
    std::string stoppedAt;
    switch (request.ifExists) {
    case IfExists::Overwrite:
        job->m_overwriteAnswer = OverwriteAnswer::YesForAll;
        break;
    case IfExists::Stop:
        job->m_pfnAskOverwrite = [&stopLock, &stoppedAt](const std::string& target) {
            std::lock_guard<std::mutex> lock(stopLock);
            if (stoppedAt.empty()) stoppedAt = target;
            return OverwriteAnswer::Stop;
        };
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
    // A write-protected target is asked about whatever --if-exists says, as rm asks; with no
    // terminal it is skipped, and named as such.
    job->m_pfnAskWriteProtected = [&console, &unasked](const std::string& t) {
        return AskOnTerminal(t, console, unasked, true);
    };
    job->m_pfnOnFile = [&console, &streams](int n, int count, const std::string& path) {
        console.File(n, count, streams.Shown(path));
    };
    if (request.verbose)
        job->m_pfnOnReport = [&console, &streams](const FileReport& report) {
            FileReport shown = report;
            streams.Show(shown);
            Tell(console, VerboseLine(shown));
        };

    // Ctrl-C while standard input was read: nothing was started, and the report says so.
    bool cancelled = gSignal != 0;
    if (!cancelled) {
        job->Start();
        // Checked once more after the end: Ctrl-C at the overwrite question ends the batch
        // before this loop looks again, and the batch still counts as interrupted.
        for (bool last = false; !last;) {
            last = job->m_bFinished;
            if (gSignal && !cancelled) {
                cancelled = true;
                job->RequestCancel();
                // Said at once, so whoever pressed Ctrl-C knows it was heard while a long file
                // ends.
                if (!request.quiet) Tell(console, "interrupted; stopping");
            }
            if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    console.EndLine();

    std::vector<FileReport> reports = cancelled && !job->m_bFinished ? std::vector<FileReport>{} : job->Reports();
    // The result for standard output goes there before anything is said of it.
    if (request.toStdout && !request.dryRun)
        for (FileReport& r : reports) {
            if (r.outcome != FileReport::Outcome::Written) continue;
            if (std::string why = CopyToStandardOutput(r.target); !why.empty()) {
                r.outcome = FileReport::Outcome::SaveFailed;
                r.reason = "cannot write to standard output: " + why;
                r.outputBytes = r.outputWidth = r.outputHeight = -1;
            }
        }
    for (FileReport& r : reports) streams.Show(r);
    for (std::string& f : files) f = streams.Shown(f);
    for (Duplicate& d : duplicates) {
        d.dropped = streams.Shown(d.dropped);
        d.kept = streams.Shown(d.kept);
    }

    if (request.dryRun) return PrintPlan(files, reports, missing, duplicates, cancelled);

    int written = 0, failed = int(missing.size()), skipped = 0;
    const auto say = [](const std::string& path, const std::string& what) {
        std::fprintf(stderr, "%s%s: %s\n", kProgram, Printable(path).c_str(), what.c_str());
    };
    for (const std::string& m : missing) say(m, "error: no such file or folder");
    for (const Duplicate& d : duplicates) say(d.dropped, "note: " + Printable(DuplicateNote(d)));
    std::string stoppedSource;
    for (const FileReport& r : reports) {
        switch (r.outcome) {
        case FileReport::Outcome::Written:
            ++written;
            if (!r.warning.empty()) say(r.source, "warning: " + Printable(r.warning));
            break;
        case FileReport::Outcome::Skipped:
            ++skipped;
            if (unasked.targets.count(r.target))
                say(r.source, "skipped: " + Printable(r.target) +
                                  " exists and there is no terminal to ask; choose with --if-exists overwrite, skip "
                                  "or stop");
            else if (unasked.writeProtected.count(r.target))
                say(r.source, "skipped: " + Printable(r.target) +
                                  " is write-protected and there is no terminal to ask whether to replace it");
            if (!stoppedAt.empty() && r.target == streams.Shown(stoppedAt)) stoppedSource = r.source;
            break;
        case FileReport::Outcome::NotLoaded:
            ++failed;
            say(r.source, "error: cannot read: " + Printable(r.reason));
            break;
        case FileReport::Outcome::StepFailed:
            ++failed;
            say(r.source, "error: cannot process: " + Printable(r.reason));
            break;
        case FileReport::Outcome::SaveFailed:
            ++failed;
            say(r.source, "error: cannot write " + Printable(r.target) + ": " + Printable(r.reason));
            break;
        case FileReport::Outcome::Cancelled:
            ++failed;
            say(r.source, "cancelled");
            break;
        }
    }
    // The engine records each file it reached, once. The rest were never started: after a stop
    // at an existing target they were skipped on purpose (the report says so too), so the
    // count still covers every file given.
    const size_t unreached = reports.size() < files.size() ? files.size() - reports.size() : 0;
    if (!cancelled) skipped += int(unreached);
    const bool stopped = !stoppedAt.empty() && !cancelled;
    if (stopped) {
        // Where it stopped, and what is left, so that the same command with another
        // --if-exists can finish it.
        std::fprintf(stderr, "%sstopped at %s: %s exists (--if-exists stop); %zu more not processed\n", kProgram,
                     Printable(stoppedSource.empty() ? streams.Shown(stoppedAt) : stoppedSource).c_str(),
                     Printable(streams.Shown(stoppedAt)).c_str(), unreached);
    }
    if (!request.quiet)
        std::fprintf(stderr, "%d written, %d skipped, %d failed%s\n", written, skipped, failed,
                     cancelled ? " (cancelled)" : "");
    int status = failed > 0 || cancelled || stopped ? 1 : 0;
    if (!request.reportPath.empty()) {
        const RunSummary run{request.command, request.shardIndex, request.shardCount, cancelled};
        std::fflush(stdout);
        std::vector<FileReport> records = OneRecordPerSource(files, reports, missing, cancelled);
        // A file listed twice: the records of the one taken say so.
        std::map<std::string, std::string> notes; // by the path taken
        for (const Duplicate& d : duplicates) {
            std::string& note = notes[d.kept];
            note += (note.empty() ? "" : "; ") + d.dropped + ": " + DuplicateNote(d);
        }
        for (FileReport& r : records)
            if (auto note = notes.find(r.source); note != notes.end())
                r.warning += (r.warning.empty() ? "" : "; ") + note->second;
        if (const std::string why = WriteReport(request.reportPath, ReportJson(run, records)); !why.empty()) {
            std::fprintf(stderr, "%scannot write the report %s: %s\n", kProgram, Printable(request.reportPath).c_str(),
                         Printable(why).c_str());
            status = 1;
        }
    }
    // Stopped by a signal: the shell's own status for it (128 + its number), once the report
    // holds what was done.
    if (cancelled && gSignal) status = 128 + gSignal;
    return status;
}
