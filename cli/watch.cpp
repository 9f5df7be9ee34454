// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/watch.h"

#include "cli/optionvalues.h"
#include "cli/report.h"
#include "cli/savedsettings.h"

#include "engine/imagejob.h"
#include "engine/naming.h"
#include "engine/trash.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"
#include "imaging/limits.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------
// The options file

/// Blanks around a line: spaces, tabs and the carriage return of a file written on Windows.
std::string Trimmed(const std::string& line) {
    const char* blanks = " \t\r";
    const size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

std::string WithHome(const std::string& word) {
    if (word.rfind("~/", 0) != 0) return word;
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return word;
    return std::string(home) + word.substr(1);
}

bool IsConfOption(const std::string& word) { return word == "--conf" || word.rfind("--conf=", 0) == 0; }

// ---------------------------------------------------------------------------------------
// Parsing

/// The batch command whose steps are exactly the preset's chain, so that the line's options
/// change the preset's settings as they do after "resize --preset NAME"; "process" for a chain
/// of other steps. Empty with the reason in `error` when the preset cannot be read.
std::string CommandOfPreset(const std::string& name, std::string& error) {
    BatchRequest chain = DefaultRequest("process");
    std::string warning;
    if (error = LoadPresetDefaults(name, chain, warning); !error.empty()) return {};
    if (!warning.empty()) {
        // Unattended, a damaged preset must not quietly become the built-in settings.
        error = warning.substr(0, warning.find(';')) + "; the watch does not start on other settings";
        return {};
    }
    const auto typesOf = [](const Recipe& r) {
        std::vector<const StepType*> types;
        for (const RecipeStep& s : r.steps) types.push_back(&s.step->Type());
        return types;
    };
    const std::vector<const StepType*> wanted = typesOf(chain.recipe);
    for (const char* command : {"convert", "watermark", "rotate"})
        if (typesOf(RecipeOfKind(BatchCommands().at(command))) == wanted) return command;
    return "process";
}

/// The watch command's own options, which the batch parser looks up before its own.
std::vector<CliOption> WatchOptions(WatchSettings& w, std::string& conflict) {
    auto choose = [&w, &conflict](WatchDisposition d, const char* name) {
        if (w.dispositionGiven && w.disposition != d)
            conflict = std::string("--keep, --done and --trash-originals exclude each other (") + name + ")";
        w.disposition = d;
        w.dispositionGiven = true;
    };
    std::vector<CliOption> t;
    t.push_back({"--done", true, [&w, choose](BatchRequest&, const std::string& v) -> std::string {
                     if (v.empty()) return "--done needs a folder";
                     w.doneDir = v;
                     choose(WatchDisposition::Done, "--done");
                     return {};
                 }});
    t.push_back({"--keep", false, [choose](BatchRequest&, const std::string&) -> std::string {
                     choose(WatchDisposition::Keep, "--keep");
                     return {};
                 }});
    t.push_back({"--trash-originals", false, [choose](BatchRequest&, const std::string&) -> std::string {
                     choose(WatchDisposition::Trash, "--trash-originals");
                     return {};
                 }});
    t.push_back({"--settle", true, [&w](BatchRequest&, const std::string& v) -> std::string {
                     char* end = nullptr;
                     errno = 0;
                     const double seconds = std::strtod(v.c_str(), &end);
                     if (v.empty() || errno != 0 || *end != '\0' || !(seconds >= 0 && seconds <= 3600))
                         return BadValue("--settle", v, "a number of seconds between 0 and 3600, such as 2 or 0.5");
                     w.settleSeconds = seconds;
                     return {};
                 }});
    t.push_back({"--conf", true, [](BatchRequest&, const std::string&) -> std::string {
                     return "--conf is read where it stands, before the other options; an options file cannot name "
                            "another";
                 }});
    return t;
}

} // namespace

std::optional<std::vector<std::string>> ReadWatchOptionsFile(const std::string& path, std::string& error) {
    std::string why;
    const int fd = imaging::OpenRegularFile(path, why);
    if (fd < 0) {
        error = "cannot read the options file " + path + ": " + why;
        return std::nullopt;
    }
    // An options file is a few lines; anything much larger is not one.
    constexpr size_t kLimit = 64 * 1024;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read the options file " + path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, size_t(n));
        if (text.size() > kLimit) {
            error = "the options file " + path + " is larger than 64 KB";
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    if (text.find('\0') != std::string::npos) {
        error = "the options file " + path + " holds a NUL byte: it is no text file";
        return std::nullopt;
    }
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const size_t blank = line.find_first_of(" \t");
        if (line[0] == '-' && blank != std::string::npos) {
            words.push_back(line.substr(0, blank));
            words.push_back(WithHome(Trimmed(line.substr(blank))));
        } else {
            words.push_back(WithHome(line));
        }
    }
    return words;
}

std::optional<std::vector<std::string>> ExpandWatchOptionsFiles(const std::vector<std::string>& args, std::string& error) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            out.insert(out.end(), args.begin() + long(i), args.end());
            break;
        }
        if (!IsConfOption(args[i])) {
            out.push_back(args[i]);
            continue;
        }
        std::string path;
        if (args[i] == "--conf") {
            if (i + 1 >= args.size()) {
                error = "--conf needs a file name";
                return std::nullopt;
            }
            path = args[++i];
        } else {
            path = args[i].substr(7);
        }
        auto words = ReadWatchOptionsFile(path, error);
        if (!words) return std::nullopt;
        for (const std::string& w : *words)
            if (IsConfOption(w)) {
                error = "the options file " + path + " names --conf: an options file cannot name another";
                return std::nullopt;
            }
        out.insert(out.end(), words->begin(), words->end());
    }
    return out;
}

WatchParse ParseWatchArguments(const std::vector<std::string>& argsIn) {
    WatchParse out;
    std::vector<std::string> args = argsIn;
    std::string command;
    if (!args.empty() && BatchCommands().count(args[0])) {
        command = args[0];
        args.erase(args.begin());
    }
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "-h" || a == "--help") {
            out.showHelp = true;
            return out;
        }
    }
    const std::optional<std::string> preset = WantedPreset(args);
    if (command.empty()) {
        if (!preset) {
            out.error = "watch needs a command (convert, resize, watermark, rotate or process) or --preset NAME "
                        "right after it";
            return out;
        }
        command = CommandOfPreset(*preset, out.error);
        if (command.empty()) return out;
    }
    BatchRequest defaults = DefaultRequest(command);
    if (WantsSaved(args)) LoadSavedDefaults(defaults);
    if (preset) {
        if (out.error = LoadPresetDefaults(*preset, defaults, out.warning); !out.error.empty()) return out;
        if (!out.warning.empty()) {
            out.error = out.warning.substr(0, out.warning.find(';')) + "; the watch does not start on other settings";
            return out;
        }
    }
    // Unattended, nobody can be asked: an existing output is left alone unless told otherwise.
    defaults.ifExists = IfExists::Skip;
    std::string conflict;
    const std::vector<CliOption> extra = WatchOptions(out.watch, conflict);
    ParseResult parsed = ParseBatchArguments(command, args, defaults, &extra);
    if (parsed.showHelp) {
        out.showHelp = true;
        return out;
    }
    if (!parsed.request) {
        out.error = parsed.error == "no file or folder given" ? "no folder to watch given" : parsed.error;
        return out;
    }
    if (!conflict.empty()) {
        out.error = conflict;
        return out;
    }
    BatchRequest& r = *parsed.request;
    const char* refused = nullptr;
    if (r.dryRun) refused = "--dry-run is no option of watch: it plans nothing, it waits for files";
    else if (r.shardCount > 1) refused = "--shard is no option of watch";
    else if (r.toStdout) refused = "watch cannot write to standard output (-o -): it writes each file as it comes";
    else if (r.reportPath == "-") refused = "watch appends its report to a file, not to standard output (--report -)";
    else if (!r.savePreset.empty()) refused = "--save-preset is no option of watch; save the preset with a batch command";
    else if (r.recipe.output.overSources)
        refused = "watch cannot write over the sources: each result would arrive in the watched folder as a new picture";
    else if (r.recipe.output.nameOption == kNameNumbered)
        refused = "watch cannot --name number: the files are processed as they come, and each would be number 1; "
                  "choose --name title or full";
    else if (r.ifExists == IfExists::Ask || r.ifExists == IfExists::Stop)
        refused = "watch takes --if-exists skip (the default) or overwrite: nobody is there to ask, and there is no "
                  "batch to stop";
    if (refused) {
        out.error = refused;
        return out;
    }
    // A preset or the stored settings may ask for the Trash; an option on the line decides.
    if (!out.watch.dispositionGiven && r.recipe.output.trashOriginals) out.watch.disposition = WatchDisposition::Trash;
    // The watch moves the sources itself, once it has checked that each is the file it read.
    r.recipe.output.trashOriginals = false;
    out.request = std::move(r);
    return out;
}

namespace {

// ---------------------------------------------------------------------------------------
// The watcher

/// What makes a file the same file with the same contents, as far as can be told without
/// reading it: its inode and its size and modification time.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    auto operator<=>(const FileId&) const = default;
};

FileId IdOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

/// The files that failed and were left where they were, so that they are not taken again until
/// they change. Bounded: the oldest are forgotten first, and a forgotten one is taken once more
/// at most when an event or a rescan brings it back.
class FailedFiles {
public:
    static constexpr size_t kCapacity = 4096;
    bool Contains(const FileId& id) const { return set_.count(id) != 0; }
    void Add(const FileId& id) {
        if (!set_.insert(id).second) return;
        order_.push_back(id);
        if (order_.size() > kCapacity) {
            set_.erase(order_.front());
            order_.pop_front();
        }
    }

private:
    std::set<FileId> set_;
    std::deque<FileId> order_;
};

/// Whether anyone has a file open for writing: a read lease is refused while anyone does.
/// Unknown where the file system has no leases or the file is another user's.
enum class Writers { None, Some, Unknown };

Writers WritersOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Writers::Unknown;
    Writers w = Writers::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        w = Writers::None;
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN) {
        w = Writers::Some;
    }
    ::close(fd);
    return w;
}

std::string Errno() { return std::strerror(errno); }

/// The path made absolute against the current folder, its "." and ".." resolved by name.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return path;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

/// The folder with its links resolved; empty when it does not exist.
std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

/// True when `inner` is `outer` or lies below it (both canonical).
bool Within(const std::string& inner, const std::string& outer) {
    if (outer == "/") return true;
    return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                              inner[outer.size()] == '/');
}

std::string Join(const std::string& folder, const std::string& name) {
    if (name.empty()) return folder;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

/// How deep a folder lies below its root: 0 for the root, 1 for "a", 2 for "a/b".
int Depth(const std::string& place) {
    return place.empty() ? 0 : 1 + int(std::count(place.begin(), place.end(), '/'));
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

/// The time now as ISO 8601 with the offset from UTC: "2026-05-04T10:20:30+02:00".
std::string NowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string s = text;
    if (s.size() >= 5) s.insert(s.size() - 2, ":");
    return s;
}

/// Moves `from` into `folder` (made as needed) under its own name or, when that is taken, the
/// first free "title (2).ext", "title (3).ext"...; never over an existing file. With
/// `withNote`, the name's ".txt" must be free too. The new path, or empty with the reason.
std::string MoveToFreeName(const std::string& from, const std::string& folder, bool withNote, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot make the folder " + folder + (ec ? ": " + ec.message() : std::string());
        return {};
    }
    const std::string name = NameOf(from);
    const size_t dot = name.rfind('.');
    const std::string title = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 1; n < 10000; ++n) {
        const std::string target = Join(folder, n == 1 ? name : title + " (" + std::to_string(n) + ")" + ext);
        if (withNote && ::lstat((target + ".txt").c_str(), &st) == 0) continue;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) {
            error = "cannot move it to " + folder + ": " + Errno();
            return {};
        }
        // A file system without the no-replace rename: a new link fails on an existing name
        // just as well, and the old one is removed once the new one stands.
        if (::link(from.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) continue;
            error = "cannot move it to " + folder + ": " + Errno();
            return {};
        }
        if (::unlink(from.c_str()) != 0) {
            error = "it was linked into " + target + " but cannot be removed from its place: " + Errno();
            return target;
        }
        return target;
    }
    error = "the folder " + folder + " holds too many files named " + name;
    return {};
}

/// Writes a new file that must not replace anything; empty on success, else why not.
std::string WriteNewFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Errno();
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const bool closed = ::close(fd) == 0;
    return written && closed ? std::string() : Errno();
}

class Watcher {
public:
    Watcher(BatchRequest request, WatchSettings settings) : request_(std::move(request)), settings_(std::move(settings)) {}
    ~Watcher() {
        for (int fd : {inotify_, signals_, finished_})
            if (fd >= 0) ::close(fd);
    }
    int Run();

private:
    enum class Origin { Closed, Created, Found };
    struct Folder {
        int root = 0;
        std::string path;
        std::string place; ///< below its root: "" for the root, "a/b" further down
    };
    struct Candidate {
        int root = 0;
        std::string place;
        FileId id;
        std::chrono::steady_clock::time_point due;
        Origin origin = Origin::Closed;
    };
    struct Taken {
        std::string path;
        int root = 0;
        std::string place;
        FileId id;
    };

    std::string Prepare();
    void AddFolder(int root, const std::string& path, const std::string& place, int depth);
    void Scan(const Folder& folder, int depth);
    void Consider(const std::string& path, int root, const std::string& place, Origin origin, bool found);
    void RemoveTree(const std::string& path);
    void ReadEvents();
    void ReadSignals();
    std::chrono::steady_clock::time_point Due() const {
        return std::chrono::steady_clock::now() +
               std::chrono::microseconds(int64_t(settings_.settleSeconds * 1e6));
    }
    std::vector<Taken> ReadyFiles(size_t most);
    int Timeout() const;
    void Process(std::vector<Taken> files);
    void Conclude(const Taken& file, const std::vector<const FileReport*>& reports);
    void Say(const std::string& line, bool error);
    void Record(const FileReport& report, const std::string& movedTo);

    BatchRequest request_;
    WatchSettings settings_;
    Recipe recipe_; ///< the request's, with its output folder made absolute
    std::vector<std::string> roots_;          ///< absolute, as named
    std::vector<std::string> canonicalRoots_; ///< links resolved
    std::set<std::string> excluded_;          ///< canonical folders never watched: the watch's own
    int inotify_ = -1, signals_ = -1, finished_ = -1;
    std::map<int, Folder> folders_;
    std::map<std::string, Candidate> candidates_;
    FailedFiles failed_;
    bool stopping_ = false;
    int signalsSeen_ = 0;
    int passedOver_ = 0; ///< files found with their outputs there, while a scan runs
    size_t perJob_ = 1;
};

void Watcher::Say(const std::string& line, bool error) {
    if (request_.quiet && !error) return;
    // An error names the program, as every error of lumenstack-batch does.
    const std::string text = (error && line.rfind("lumenstack-batch", 0) != 0 ? "lumenstack-batch: " : "") + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void Watcher::Record(const FileReport& report, const std::string& movedTo) {
    if (request_.reportPath.empty()) return;
    std::string line = FileRecordJson(report);
    line.pop_back(); // the object's closing brace: the watch's own fields follow
    line += ", \"moved_to\": " + (movedTo.empty() ? std::string("null") : JsonString(movedTo));
    if (!movedTo.empty() && !IsUtf8(movedTo)) line += ", \"moved_to_base64\": \"" + Base64(movedTo) + "\"";
    line += ", \"time\": \"" + NowText() + "\"}\n";
    // Opened for each record: a log rotated away is followed by a new file, and one write of a
    // line in append mode is never interleaved with another writer's.
    const int fd = ::open(request_.reportPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size()))
        Say("lumenstack-batch watch: cannot write to the report " + Printable(request_.reportPath) + ": " + Errno(), true);
    if (fd >= 0) ::close(fd);
}

std::string Watcher::Prepare() {
    recipe_ = request_.recipe;
    OutputSettings& out = recipe_.output;
    out.outputDir = Absolute(out.outputDir);
    struct stat st {};
    if (::stat(out.outputDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return "the output path " + out.outputDir + " is a file, not a folder";
    if (!DirectoryExists(out.outputDir) && (!CreateDirectoryChain(out.outputDir) || !DirectoryExists(out.outputDir)))
        return "cannot create the output folder " + out.outputDir;
    const std::string output = Canonical(out.outputDir);
    excluded_.insert(output);

    std::string done;
    if (settings_.disposition == WatchDisposition::Done) {
        settings_.doneDir = Absolute(settings_.doneDir);
        std::error_code ec;
        fs::create_directories(settings_.doneDir, ec);
        done = Canonical(settings_.doneDir);
        if (done.empty() || ::stat(done.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return "cannot make the folder " + settings_.doneDir + " for --done";
        excluded_.insert(done);
    }

    for (const std::string& given : request_.paths) {
        const std::string path = Absolute(given);
        if (::stat(path.c_str(), &st) != 0) return "no folder " + given;
        if (!S_ISDIR(st.st_mode)) return given + " is no folder: watch takes folders";
        const std::string canonical = Canonical(path);
        for (size_t i = 0; i < canonicalRoots_.size(); ++i) {
            if (canonical == canonicalRoots_[i]) return given + " is named twice";
            if (request_.recursive && (Within(canonical, canonicalRoots_[i]) || Within(canonicalRoots_[i], canonical)))
                return given + " and " + roots_[i] + " lie one inside the other; name the outer one";
        }
        // Results, or sources moved, that landed in a watched folder would arrive as new pictures.
        if (Within(canonical, output))
            return "the output folder " + out.outputDir + " holds the watched folder " + given +
                   ": its results would arrive there as new pictures";
        if (!done.empty() && Within(canonical, done))
            return "the --done folder " + settings_.doneDir + " holds the watched folder " + given;
        // Moved by renaming, never copied: a copy could be cut short.
        if (!done.empty()) {
            struct stat d {};
            if (::stat(done.c_str(), &d) == 0 && d.st_dev != st.st_dev)
                return "the --done folder " + settings_.doneDir + " is on another file system than " + given +
                       "; the watch moves files by renaming them, never by copying";
        }
        roots_.push_back(path);
        canonicalRoots_.push_back(canonical);
        excluded_.insert(Join(canonical, "failed"));
    }

    if (!request_.reportPath.empty()) {
        request_.reportPath = Absolute(request_.reportPath);
        const int fd = ::open(request_.reportPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return "cannot write the report " + request_.reportPath + ": " + Errno();
        ::close(fd);
    }
    const int workers = recipe_.output.workers > 0 ? recipe_.output.workers : int(imaging::UsableCores());
    perJob_ = size_t(std::max(workers, 1));
    return {};
}

void Watcher::AddFolder(int root, const std::string& path, const std::string& place, int depth) {
    const std::string canonical = Canonical(path);
    if (canonical.empty()) return;
    for (const std::string& own : excluded_)
        if (Within(canonical, own)) return;
    // The roots were named by the user and may be links; below them no link is followed.
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                          IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK | (place.empty() ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(inotify_, path.c_str(), mask);
    if (wd < 0) {
        const std::string why = errno == ENOSPC ? std::string("the limit of watched folders is reached "
                                                              "(sysctl fs.inotify.max_user_watches)")
                                                : Errno();
        Say("lumenstack-batch watch: cannot watch " + Printable(path) + ": " + why, true);
        return;
    }
    // The same folder reached twice (a bind mount inside the tree) is watched once.
    if (folders_.count(wd)) return;
    folders_[wd] = Folder{root, path, place};
    Scan(folders_[wd], depth);
}

void Watcher::Scan(const Folder& folder, int depth) {
    DIR* dir = ::opendir(folder.path.c_str());
    if (!dir) {
        Say("lumenstack-batch watch: cannot read " + Printable(folder.path) + ": " + Errno(), true);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    const Folder here = folder; // AddFolder below may move the map's nodes' neighbours, not this copy
    for (const std::string& name : names) {
        const std::string path = Join(here.path, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Deep enough for any photo library, and an end to pathological nesting.
            if (request_.recursive && depth < 64)
                AddFolder(here.root, path, here.place.empty() ? name : here.place + "/" + name, depth + 1);
            continue;
        }
        Consider(path, here.root, here.place, Origin::Found, true);
    }
}

void Watcher::Consider(const std::string& path, int root, const std::string& place, Origin origin, bool found) {
    if (imaging::FormatFromPath(path) == imaging::kFormatUnknown) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        Say(Printable(path) + ": passed over: a symbolic link (the watch takes only files that lie in the watched "
                              "folders)",
            false);
        return;
    }
    if (!S_ISREG(st.st_mode)) return;
    if (found) {
        // Files found by a scan were there before, or came while the watch was down: those
        // whose output exists were processed already (the rule of --if-exists skip).
        Recipe probe;
        probe.output = recipe_.output;
        if (!place.empty()) probe.subfolders[path] = place;
        bool allThere = true;
        for (const OutputVariant& v : probe.output.Variants()) {
            struct stat out {};
            allThere = allThere && ::lstat(MakeOutputName(probe, path, 1, &v).c_str(), &out) == 0;
        }
        if (allThere) {
            ++passedOver_;
            return;
        }
    }
    const FileId id = IdOf(st);
    if (failed_.Contains(id)) return;
    // A file once seen closed stays so; a later event only moves its time on.
    const auto known = candidates_.find(path);
    const bool closed = origin == Origin::Closed || (known != candidates_.end() && known->second.origin == Origin::Closed);
    candidates_[path] = Candidate{root, place, id, Due(), closed ? Origin::Closed : origin};
}

void Watcher::RemoveTree(const std::string& path) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (Within(it->second.path, path)) {
            ::inotify_rm_watch(inotify_, it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = candidates_.begin(); it != candidates_.end();)
        it = Within(it->first, path) ? candidates_.erase(it) : std::next(it);
}

void Watcher::ReadEvents() {
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) return; // EAGAIN: nothing more for now
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder is looked through again.
                Say("lumenstack-batch watch: too many events at once; looking through the folders again", false);
                std::vector<Folder> all;
                for (const auto& [wd, f] : folders_) all.push_back(f);
                // A sub-folder watched already is not scanned twice (AddFolder knows it).
                for (const Folder& f : all) Scan(f, Depth(f.place));
                continue;
            }
            const auto folder = folders_.find(ev->wd);
            if (folder == folders_.end()) continue;
            const Folder f = folder->second;
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (f.place.empty())
                    Say("lumenstack-batch watch: the watched folder " + Printable(f.path) +
                            " was moved or removed; it is no longer watched",
                        true);
                if (!(ev->mask & IN_IGNORED)) ::inotify_rm_watch(inotify_, ev->wd);
                RemoveTree(f.path);
                folders_.erase(ev->wd);
                continue;
            }
            if (ev->len == 0) continue;
            const std::string name = ev->name;
            if (name.empty() || name[0] == '.') continue;
            const std::string path = Join(f.path, name);
            if (ev->mask & IN_ISDIR) {
                if (ev->mask & (IN_MOVED_FROM | IN_DELETE)) RemoveTree(path);
                if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && request_.recursive) {
                    const std::string place = f.place.empty() ? name : f.place + "/" + name;
                    if (Depth(place) <= 64) AddFolder(f.root, path, place, Depth(place));
                }
                continue;
            }
            if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) Consider(path, f.root, f.place, Origin::Closed, false);
            else if (ev->mask & IN_CREATE) Consider(path, f.root, f.place, Origin::Created, false);
            else if (ev->mask & (IN_MOVED_FROM | IN_DELETE)) candidates_.erase(path);
        }
    }
}

void Watcher::ReadSignals() {
    signalfd_siginfo info {};
    while (::read(signals_, &info, sizeof info) == ssize_t(sizeof info)) {
        ++signalsSeen_;
        if (!stopping_) Say("lumenstack-batch watch: stopping once the files at hand are done", false);
        stopping_ = true;
    }
}

int Watcher::Timeout() const {
    if (candidates_.empty()) return -1;
    auto first = std::chrono::steady_clock::time_point::max();
    for (const auto& [path, c] : candidates_) first = std::min(first, c.due);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
    return int(std::clamp<int64_t>(wait.count() + 1, 0, 60'000));
}

std::vector<Watcher::Taken> Watcher::ReadyFiles(size_t most) {
    std::vector<Taken> ready;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = candidates_.begin(); it != candidates_.end() && ready.size() < most;) {
        Candidate& c = it->second;
        if (c.due > now) {
            ++it;
            continue;
        }
        struct stat st {};
        if (::lstat(it->first.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            it = candidates_.erase(it);
            continue;
        }
        const FileId id = IdOf(st);
        if (id != c.id) {
            // Still being written (or written again): it settles from now on.
            c.id = id;
            c.due = Due();
            ++it;
            continue;
        }
        if (failed_.Contains(id)) {
            it = candidates_.erase(it);
            continue;
        }
        const Writers writers = WritersOf(it->first);
        // Someone still has it open for writing; or it was only created (a link made, a copy
        // begun) and nothing can tell whether its writer is done: its close will say.
        if (writers == Writers::Some || (writers == Writers::Unknown && c.origin == Origin::Created)) {
            c.due = Due();
            ++it;
            continue;
        }
        ready.push_back(Taken{it->first, c.root, c.place, id});
        it = candidates_.erase(it);
    }
    return ready;
}

void Watcher::Process(std::vector<Taken> files) {
    // An output folder removed while the watch runs is made again, rather than every picture
    // failing to be written (and going to failed/) until someone notices.
    if (!DirectoryExists(recipe_.output.outputDir)) CreateDirectoryChain(recipe_.output.outputDir);
    Recipe recipe = recipe_;
    for (const Taken& t : files) {
        recipe.files.push_back(t.path);
        if (!t.place.empty()) recipe.subfolders[t.path] = t.place;
    }
    CImageJob job(std::move(recipe));
    if (request_.ifExists == IfExists::Overwrite) job.m_overwriteAnswer = OverwriteAnswer::YesForAll;
    else job.m_pfnAskOverwrite = [](const std::string&) { return OverwriteAnswer::Skip; };
    // The job runs beside this thread, which meanwhile keeps the events read (so that the
    // kernel's queue does not overflow during a long file) and hears the signals.
    std::thread worker([&job, this] {
        job.Run();
        const uint64_t one = 1;
        const ssize_t n = ::write(finished_, &one, sizeof one);
        (void)n;
    });
    bool cancelled = false;
    for (bool done = false; !done;) {
        pollfd p[3] = {{finished_, POLLIN, 0}, {signals_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) continue;
        if (p[0].revents & POLLIN) {
            uint64_t count;
            const ssize_t n = ::read(finished_, &count, sizeof count);
            (void)n;
            done = true;
        }
        if (p[1].revents & POLLIN) {
            ReadSignals();
            // A second signal does not wait for the files at hand: nothing is written half, and
            // their sources stay where they are.
            if (signalsSeen_ >= 2 && !cancelled) {
                cancelled = true;
                Say("lumenstack-batch watch: stopping now; the files at hand are left for the next start", false);
                job.RequestCancel();
            }
        }
        if (p[2].revents & POLLIN) ReadEvents();
    }
    worker.join();
    // A source has a record for each of its outputs (formats, sizes).
    std::map<std::string, std::vector<const FileReport*>> bySource;
    for (const FileReport& r : job.Reports()) bySource[r.source].push_back(&r);
    for (const Taken& t : files) {
        const auto r = bySource.find(t.path);
        const bool cancelled = r == bySource.end() || std::any_of(r->second.begin(), r->second.end(), [](auto* x) {
                                   return x->outcome == FileReport::Outcome::Cancelled;
                               });
        if (cancelled) {
            Say(Printable(t.path) + ": not done (the watch was stopped); it is taken at the next start", false);
            continue;
        }
        Conclude(t, r->second);
    }
}

void Watcher::Conclude(const Taken& file, const std::vector<const FileReport*>& reports) {
    const std::string& path = file.path;
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const FileId now = there ? IdOf(st) : FileId{};
    // The same file: nothing else stands at its name, and it was not written to since it was
    // taken. Only the same inode written to can have been read half old, half new.
    const bool unchanged = there && now == file.id;
    const bool rewritten = there && now.dev == file.id.dev && now.ino == file.id.ino && !unchanged;
    const std::string place = file.place;
    using Outcome = FileReport::Outcome;
    const auto failedOne = std::find_if(reports.begin(), reports.end(), [](const FileReport* r) {
        return r->outcome != Outcome::Written && r->outcome != Outcome::Skipped;
    });
    const bool anyWritten = std::any_of(reports.begin(), reports.end(),
                                        [](const FileReport* r) { return r->outcome == Outcome::Written; });
    const auto recordAll = [&](const std::string& movedTo) {
        for (const FileReport* r : reports) Record(*r, movedTo);
    };
    if (failedOne == reports.end() && !anyWritten) {
        std::string targets;
        for (const FileReport* r : reports) targets += (targets.empty() ? "" : ", ") + Printable(r->target);
        Say(Printable(path) + ": skipped: " + targets + (reports.size() > 1 ? " exist" : " exists") +
                " (--if-exists overwrite replaces it)",
            false);
        recordAll({});
        return;
    }
    if (failedOne == reports.end()) {
        std::string outputs;
        for (const FileReport* r : reports)
            if (r->outcome == Outcome::Written) outputs += (outputs.empty() ? "" : ", ") + Printable(r->target);
        if (rewritten) {
            // Written to while it was read: the outputs may hold a mix of old and new. They go,
            // and the file is taken again once it has settled (its change brought an event).
            for (const FileReport* r : reports) {
                struct stat out {};
                if (r->outcome == Outcome::Written && ::lstat(r->target.c_str(), &out) == 0 && S_ISREG(out.st_mode))
                    ::unlink(r->target.c_str());
            }
            Say(Printable(path) + ": changed while it was read; its output was removed, and the file is taken "
                                  "again once it settles",
                true);
            return;
        }
        if (!unchanged) {
            // Moved away, or another file put in its place: the output is the file that was read,
            // and what stands there now (if anything) is not moved.
            Say(Printable(path) + ": written as " + outputs + "; the file was moved or replaced meanwhile, so "
                                                             "nothing was moved",
                false);
            recordAll({});
            return;
        }
        std::string movedTo, error, line = Printable(path) + ": written as " + outputs;
        for (const FileReport* r : reports)
            if (!r->warning.empty()) line += "; warning: " + Printable(r->warning);
        if (settings_.disposition == WatchDisposition::Done) {
            movedTo = MoveToFreeName(path, Join(settings_.doneDir, place), false, error);
            if (!movedTo.empty()) line += "; moved to " + Printable(movedTo);
        } else if (settings_.disposition == WatchDisposition::Trash) {
            error = MoveToTrash(path, &movedTo);
            if (error.empty()) line += "; moved to the Trash";
            else movedTo.clear();
        }
        if (!error.empty()) line += "; left in place: " + Printable(error);
        Say(line, !error.empty());
        recordAll(movedTo);
        return;
    }
    // It could not be read, processed or written (one of its outputs at least): the source is
    // not done. What was written of it stays.
    const FileReport& report = **failedOne;
    std::string why;
    switch (report.outcome) {
    case Outcome::NotLoaded: why = "cannot read: " + report.reason; break;
    case Outcome::StepFailed: why = "cannot process: " + report.reason; break;
    default: why = "cannot write " + report.target + ": " + report.reason; break;
    }
    std::string line = Printable(path) + ": error: " + Printable(why);
    std::string movedTo;
    if (!unchanged) {
        line += "; it was moved or changed meanwhile, so it was left where it is";
    } else if (settings_.disposition == WatchDisposition::Keep) {
        failed_.Add(file.id);
        line += "; left in place";
    } else {
        std::string error;
        const std::string failedDir = Join(Join(roots_[size_t(file.root)], "failed"), place);
        movedTo = MoveToFreeName(path, failedDir, true, error);
        if (movedTo.empty()) {
            failed_.Add(file.id);
            line += "; left in place: " + Printable(error);
        } else {
            line += "; moved to " + Printable(movedTo);
            const std::string note = "lumenstack-batch watch could not process this file.\n\nFile: " + path +
                                     "\nWhen: " + NowText() + "\nWhy: " + why + "\n";
            if (std::string e = WriteNewFile(movedTo + ".txt", note); !e.empty())
                line += " (cannot write " + Printable(movedTo) + ".txt: " + e + ")";
        }
    }
    Say(line, true);
    recordAll(movedTo);
}

int Watcher::Run() {
    if (std::string problem = Prepare(); !problem.empty()) {
        std::fprintf(stderr, "lumenstack-batch watch: %s\n", Printable(problem).c_str());
        return 2;
    }
    // The signals come through a descriptor, so that the loop waits for them and for events
    // at once. Blocked before any thread starts: the job's threads inherit the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    // A read lease taken to ask whether a file is open for writing is given back at once; the
    // signal that says another wants to write in the meantime must not end the process.
    std::signal(SIGIO, SIG_IGN);
    signals_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    finished_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (signals_ < 0 || inotify_ < 0 || finished_ < 0) {
        std::fprintf(stderr, "lumenstack-batch watch: cannot watch: %s\n", Errno().c_str());
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return 2;
    }
    passedOver_ = 0;
    for (size_t i = 0; i < roots_.size(); ++i) AddFolder(int(i), roots_[i], "", 0);
    if (folders_.empty()) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return 2; // each folder's reason was said
    }
    // Said once the folders are watched: from here on nothing that arrives is missed.
    std::string names;
    for (const std::string& r : roots_) names += (names.empty() ? "" : ", ") + Printable(r);
    Say("lumenstack-batch watch: watching " + names + (request_.recursive ? " with their sub-folders" : "") +
            "; writing to " + Printable(recipe_.output.outputDir),
        false);
    if (passedOver_ > 0)
        Say("lumenstack-batch watch: " + std::to_string(passedOver_) +
                " files already there were passed over: their outputs exist",
            false);

    int status = 0;
    while (!stopping_) {
        if (folders_.empty()) {
            Say("lumenstack-batch watch: no watched folder is left", true);
            status = 1;
            break;
        }
        for (std::vector<Taken> ready = ReadyFiles(perJob_); !ready.empty() && !stopping_; ready = ReadyFiles(perJob_)) {
            Process(std::move(ready));
            // What arrived meanwhile is read between the jobs too.
            ReadEvents();
        }
        if (stopping_) break;
        pollfd p[2] = {{signals_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        const int ready = ::poll(p, 2, Timeout());
        if (ready < 0 && errno != EINTR) break;
        if (p[0].revents & POLLIN) ReadSignals();
        if (p[1].revents & POLLIN) ReadEvents();
    }
    Say("lumenstack-batch watch: stopped", false);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return status;
}

} // namespace

int RunWatch(const std::vector<std::string>& args) {
    std::string error;
    const auto expanded = ExpandWatchOptionsFiles(args, error);
    if (!expanded) {
        std::fprintf(stderr, "lumenstack-batch watch: %s\n", Printable(error).c_str());
        return 2;
    }
    WatchParse parsed = ParseWatchArguments(*expanded);
    if (parsed.showHelp) {
        std::fputs(CommandUsageText("watch").c_str(), stdout);
        return 0;
    }
    if (!parsed.request) {
        std::fprintf(stderr, "lumenstack-batch: watch: %s\nTry 'lumenstack-batch watch --help'.\n",
                     Printable(parsed.error).c_str());
        return 2;
    }
    Watcher watcher(std::move(*parsed.request), parsed.watch);
    return watcher.Run();
}
