// SPDX-License-Identifier: GPL-3.0-or-later
// lumenstack-batch watch, run as a user runs it: a process watching temporary folders while
// pictures are written into them slowly, renamed into place, damaged, linked, or arrive while
// it is down. Every wait is for a condition, bounded generously; outputs are judged by Pillow
// and against a batch run of the same files.
#include "support/testsupport.h"

#include "cli/watch.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

using testsupport::ShellQuote;

namespace {

/// Waits until `ready` holds, looking every 20 ms; false after `seconds`.
bool WaitFor(const std::function<bool()>& ready, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

/// The report's records of one source.
std::vector<std::string> RecordsOf(const std::vector<std::string>& records, const std::string& source) {
    std::vector<std::string> found;
    for (const std::string& r : records)
        if (r.find("{\"source\": \"" + source + "\",") == 0) found.push_back(r);
    return found;
}

size_t FilesIn(const std::string& folder) {
    if (!fs::is_directory(folder)) return 0;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) ++n;
    return n;
}

void MakePicture(const std::string& path, int variant) {
    const std::string args = "-size " + std::to_string(300 + 7 * variant) + "x" + std::to_string(200 + 3 * variant) +
                             " gradient:red-blue -swirl " + std::to_string(20 + 13 * variant) + " -quality 90";
    auto r = testsupport::Run("/usr/bin/convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// A file moved into place whole, as a download or a copy tool that renames at the end does.
void RenameInto(const std::string& from, const std::string& to) {
    const std::string temporary = fs::path(to).parent_path() / ("." + fs::path(to).filename().string() + ".part");
    fs::copy_file(from, temporary);
    fs::rename(temporary, to);
}

/// The watcher as a process of its own, its standard error kept in a file, its settings and
/// Trash in the test's folder (never the user's).
class Watcher {
public:
    Watcher(const std::string& home, const std::vector<std::string>& args, const std::string& log) : log_(log) {
        std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_DATA_HOME=" + home + "/.local/share"};
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (var.rfind("HOME=", 0) != 0 && var.rfind("XDG_CONFIG_HOME=", 0) != 0 && var.rfind("XDG_DATA_HOME=", 0) != 0)
                env.push_back(var);
        }
        std::vector<std::string> argv = {testsupport::BinDir() + "/lumenstack-batch", "watch"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv, cenv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (std::string& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Watcher() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    /// Waits until it watches (or has ended); false when it did not come to watch.
    bool Started() {
        return WaitFor([&] { return Log().find("lumenstack-batch watch: watching") != std::string::npos || Ended(); }) &&
               !Ended();
    }
    /// True once the process has ended (its status is kept).
    bool Ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return true;
    }
    /// Sends `signal` and returns the exit status (-1 when it did not end in time).
    int Stop(int signal = SIGTERM) {
        if (pid_ > 0) ::kill(pid_, signal);
        return WaitFor([&] { return Ended(); }, 60) ? status_ : -1;
    }
    std::string Log() const { return ReadText(log_); }
    pid_t Pid() const { return pid_; }

private:
    std::string log_;
    pid_t pid_ = -1;
    int status_ = -1;
};

/// The same bytes in both files.
bool SameBytes(const std::string& a, const std::string& b) {
    return fs::exists(a) && fs::exists(b) && testsupport::ReadBytes(a) == testsupport::ReadBytes(b);
}

} // namespace

// Twenty photos come in, half written slowly by a writer that holds each open and pauses
// longer than the settle time midway (as a camera import does), half renamed into place; one
// damaged file and files that are no pictures come along. Each photo is processed exactly
// once and whole: its output is what a batch run makes of the same file, byte for byte, and
// its source lies in the done folder as it was.
TEST(WatchFolder, TakesEachArrivalOnceAndWhole) {
    testsupport::TempDir dir;
    for (const char* sub : {"src", "in"}) fs::create_directory(dir.File(sub));
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        names.push_back((i < 10 ? "slow" : "quick") + std::to_string(i) + ".jpg");
        MakePicture(dir.File("src/" + names.back()), i);
    }
    auto damaged = testsupport::ReadBytes(dir.File("src/quick10.jpg"));
    damaged.resize(200); // cut inside its header: it cannot be read
    testsupport::WriteBytes(dir.File("damaged.jpg"), damaged);
    testsupport::WriteBytes(dir.File("in/notes.txt"), {'h', 'i'});

    Watcher watch(dir.Path(), {"resize", "--width", "160", "-f", "png", "-o", dir.File("out"), "--done", dir.File("done"),
                               "--settle", "0.3", "--report", dir.File("report.jsonl"), dir.File("in")},
                  dir.File("log.txt"));
    ASSERT_TRUE(watch.Started()) << watch.Log();

    std::vector<std::thread> writers;
    for (int i = 0; i < 10; ++i) {
        writers.emplace_back([&, i] {
            const auto bytes = testsupport::ReadBytes(dir.File("src/" + names[size_t(i)]));
            const int fd = ::open(dir.File("in/" + names[size_t(i)]).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            const size_t piece = bytes.size() / 8 + 1;
            for (size_t at = 0; at < bytes.size(); at += piece) {
                const size_t n = std::min(piece, bytes.size() - at);
                ASSERT_EQ(::write(fd, bytes.data() + at, n), ssize_t(n));
                // Halfway, a pause more than twice the settle time with the file still open.
                std::this_thread::sleep_for(std::chrono::milliseconds(at / piece == 3 ? 800 : 30));
            }
            ::close(fd);
        });
    }
    for (int i = 10; i < 20; ++i) RenameInto(dir.File("src/" + names[size_t(i)]), dir.File("in/" + names[size_t(i)]));
    RenameInto(dir.File("damaged.jpg"), dir.File("in/damaged.jpg"));
    RenameInto(dir.File("src/quick11.jpg"), dir.File("in/.hidden.jpg"));
    for (std::thread& w : writers) w.join();

    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 21; })) << watch.Log();
    EXPECT_EQ(watch.Stop(SIGTERM), 0) << watch.Log();

    const auto records = Lines(dir.File("report.jsonl"));
    EXPECT_EQ(records.size(), 21u) << watch.Log();
    // What a batch run makes of the same files.
    auto batch = testsupport::Batch("resize -q --width 160 -f png -o " + ShellQuote(dir.File("ref")) + " " +
                                    ShellQuote(dir.File("src")));
    ASSERT_EQ(batch.exitCode, 0) << batch.output;
    for (const std::string& name : names) {
        const std::string source = dir.File("in/" + name);
        const std::string output = dir.File("out/" + fs::path(name).replace_extension(".png").string());
        const auto mine = RecordsOf(records, source);
        ASSERT_EQ(mine.size(), 1u) << name << "\n" << watch.Log();
        EXPECT_NE(mine[0].find("\"outcome\": \"written\""), std::string::npos) << mine[0];
        EXPECT_NE(mine[0].find("\"moved_to\": \"" + dir.File("done/" + name) + "\""), std::string::npos) << mine[0];
        EXPECT_TRUE(testsupport::DecodeWithPillow(output).Valid()) << name;
        EXPECT_TRUE(SameBytes(output, dir.File("ref/" + fs::path(name).replace_extension(".png").string()))) << name;
        // The source moved as it was, and nothing is left in the watched folder.
        EXPECT_TRUE(SameBytes(dir.File("done/" + name), dir.File("src/" + name))) << name;
        EXPECT_FALSE(fs::exists(source)) << name;
    }
    EXPECT_EQ(FilesIn(dir.File("out")), 20u);
    EXPECT_EQ(FilesIn(dir.File("done")), 20u);
    // The damaged file, with its reason beside it.
    const auto bad = RecordsOf(records, dir.File("in/damaged.jpg"));
    ASSERT_EQ(bad.size(), 1u) << watch.Log();
    EXPECT_NE(bad[0].find("\"outcome\": \"not_loaded\""), std::string::npos) << bad[0];
    EXPECT_EQ(testsupport::ReadBytes(dir.File("in/failed/damaged.jpg")), damaged);
    const std::string why = ReadText(dir.File("in/failed/damaged.jpg.txt"));
    EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
    EXPECT_NE(why.find(dir.File("in/damaged.jpg")), std::string::npos) << why;
    // Hidden files and files of no picture format are left alone.
    EXPECT_TRUE(fs::exists(dir.File("in/.hidden.jpg")));
    EXPECT_TRUE(fs::exists(dir.File("in/notes.txt")));
    EXPECT_EQ(watch.Log().find("changed while it was read"), std::string::npos) << watch.Log();
}

// Stopped and started again, the watch takes only what arrived meanwhile: files whose output
// exists are passed over, and their outputs stay as they were.
TEST(WatchFolder, RestartTakesOnlyWhatArrivedMeanwhile) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("in"));
    for (int i = 0; i < 5; ++i) MakePicture(dir.File("p" + std::to_string(i) + ".jpg"), i);
    RenameInto(dir.File("p0.jpg"), dir.File("in/a.jpg"));
    RenameInto(dir.File("p1.jpg"), dir.File("in/b.jpg"));
    const std::vector<std::string> args = {"convert", "-f", "png", "-o", dir.File("out"), "--settle", "0.3", "--report",
                                           dir.File("report.jsonl"), dir.File("in")};
    struct stat before {};
    {
        Watcher watch(dir.Path(), args, dir.File("log1.txt"));
        ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 2; })) << watch.Log();
        EXPECT_EQ(watch.Stop(SIGINT), 0) << watch.Log();
    }
    ASSERT_EQ(::stat(dir.File("out/a.png").c_str(), &before), 0);
    // While it is down: two new pictures, and the old ones are still there (--keep).
    RenameInto(dir.File("p2.jpg"), dir.File("in/c.jpg"));
    RenameInto(dir.File("p3.jpg"), dir.File("in/d.jpg"));
    Watcher again(dir.Path(), args, dir.File("log2.txt"));
    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 4; })) << again.Log();
    // One more after the start: once it is done, the start's files have all been decided on.
    ASSERT_TRUE(again.Started());
    RenameInto(dir.File("p4.jpg"), dir.File("in/e.jpg"));
    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 5; })) << again.Log();
    EXPECT_EQ(again.Stop(SIGTERM), 0) << again.Log();

    const auto records = Lines(dir.File("report.jsonl"));
    ASSERT_EQ(records.size(), 5u) << again.Log();
    for (const char* name : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(RecordsOf(records, dir.File(std::string("in/") + name + ".jpg")).size(), 1u) << name;
    EXPECT_NE(again.Log().find("2 files already there were passed over"), std::string::npos) << again.Log();
    struct stat after {};
    ASSERT_EQ(::stat(dir.File("out/a.png").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    for (const char* name : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(fs::exists(dir.File(std::string("in/") + name + ".jpg")));
}

// With --keep a file that fails stays where it is, and is not taken again while it stays the
// same (a writer that opens it and closes it without writing gives an event all the same);
// once it is written anew, it is.
TEST(WatchFolder, AFailedFileIsTakenAgainOnlyOnceItChanges) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("in"));
    MakePicture(dir.File("good.jpg"), 1);
    MakePicture(dir.File("later.jpg"), 2);
    auto bytes = testsupport::ReadBytes(dir.File("good.jpg"));
    bytes.resize(150);
    testsupport::WriteBytes(dir.File("cut.jpg"), bytes);
    Watcher watch(dir.Path(), {"convert", "-f", "png", "-o", dir.File("out"), "--settle", "0.3", "--report",
                               dir.File("report.jsonl"), dir.File("in")},
                  dir.File("log.txt"));
    ASSERT_TRUE(watch.Started()) << watch.Log();
    RenameInto(dir.File("cut.jpg"), dir.File("in/photo.jpg"));
    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 1; })) << watch.Log();
    ::close(::open(dir.File("in/photo.jpg").c_str(), O_WRONLY)); // an event, no change
    RenameInto(dir.File("later.jpg"), dir.File("in/later.jpg"));
    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 2; })) << watch.Log();
    // Written anew, whole: now it is another file.
    {
        std::ofstream rewrite(dir.File("in/photo.jpg"), std::ios::binary | std::ios::trunc);
        rewrite << ReadText(dir.File("good.jpg"));
    }
    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 3; })) << watch.Log();
    EXPECT_EQ(watch.Stop(), 0) << watch.Log();
    const auto records = Lines(dir.File("report.jsonl"));
    ASSERT_EQ(records.size(), 3u) << watch.Log();
    const auto photo = RecordsOf(records, dir.File("in/photo.jpg"));
    ASSERT_EQ(photo.size(), 2u) << watch.Log();
    EXPECT_NE(photo[0].find("\"outcome\": \"not_loaded\""), std::string::npos) << photo[0];
    EXPECT_NE(photo[0].find("\"moved_to\": null"), std::string::npos) << photo[0];
    EXPECT_NE(photo[1].find("\"outcome\": \"written\""), std::string::npos) << photo[1];
    EXPECT_EQ(RecordsOf(records, dir.File("in/later.jpg")).size(), 1u);
    EXPECT_FALSE(fs::exists(dir.File("in/failed")));
    EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File("out/photo.png")).Valid());
}

// With -r the watch takes new sub-folders too, but never its own output and done folders
// inside the tree, never follows a link (to a file or a folder outside), and mirrors the tree.
TEST(WatchFolder, TakesNewSubFoldersButNeitherItsOwnFilesNorLinks) {
    testsupport::TempDir dir;
    for (const char* sub : {"in/sub", "outside/photos"}) fs::create_directories(dir.File(sub));
    for (int i = 0; i < 4; ++i) MakePicture(dir.File("p" + std::to_string(i) + ".jpg"), i);
    RenameInto(dir.File("p0.jpg"), dir.File("in/sub/first.jpg")); // there before the start
    fs::copy_file(dir.File("p1.jpg"), dir.File("outside/secret.jpg"));
    fs::copy_file(dir.File("p1.jpg"), dir.File("outside/photos/x.jpg"));
    // The outputs are JPEG files in the watched tree: taken as arrivals, they would come back
    // as outputs of outputs.
    Watcher watch(dir.Path(), {"resize", "-r", "--width", "100", "-f", "jpg", "-o", dir.File("in/out"), "--done",
                               dir.File("in/done"), "--settle", "0.3", "--report", dir.File("report.jsonl"),
                               dir.File("in")},
                  dir.File("log.txt"));
    ASSERT_TRUE(watch.Started()) << watch.Log();
    fs::create_symlink(dir.File("outside/secret.jpg"), dir.File("in/link.jpg"));
    fs::create_symlink(dir.File("outside/photos"), dir.File("in/linked"));
    fs::create_directories(dir.File("in/new/deeper"));
    RenameInto(dir.File("p2.jpg"), dir.File("in/new/deeper/second.jpg"));
    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 2; })) << watch.Log();
    // A last arrival: by the time it is done, any output taken as a new picture would have been.
    RenameInto(dir.File("p3.jpg"), dir.File("in/last.jpg"));
    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 3; })) << watch.Log();
    EXPECT_EQ(watch.Stop(), 0) << watch.Log();

    const auto records = Lines(dir.File("report.jsonl"));
    EXPECT_EQ(records.size(), 3u) << watch.Log();
    EXPECT_EQ(RecordsOf(records, dir.File("in/sub/first.jpg")).size(), 1u);
    EXPECT_EQ(RecordsOf(records, dir.File("in/new/deeper/second.jpg")).size(), 1u);
    EXPECT_EQ(RecordsOf(records, dir.File("in/last.jpg")).size(), 1u);
    EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File("in/out/sub/first.jpg")).Valid());
    EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File("in/out/new/deeper/second.jpg")).Valid());
    EXPECT_TRUE(fs::exists(dir.File("in/done/sub/first.jpg")));
    EXPECT_TRUE(fs::exists(dir.File("in/done/new/deeper/second.jpg")));
    // The links: passed over and said so; what they point at untouched and not processed.
    EXPECT_TRUE(fs::is_symlink(dir.File("in/link.jpg")));
    EXPECT_TRUE(fs::exists(dir.File("outside/secret.jpg")));
    EXPECT_TRUE(fs::exists(dir.File("outside/photos/x.jpg")));
    EXPECT_FALSE(fs::exists(dir.File("in/out/link.jpg")));
    EXPECT_FALSE(fs::exists(dir.File("in/out/linked")));
    EXPECT_NE(watch.Log().find("link.jpg: passed over: a symbolic link"), std::string::npos) << watch.Log();
}

// Where each source goes once its output is written: left (--keep), the Trash, or the done
// folder, where a file of the same name already there is never replaced.
TEST(WatchFolder, SourcesGoWhereTheOptionSays) {
    const struct {
        const char* option;
        const char* expected; ///< where the source lies afterwards, below the test's folder
    } cases[] = {
        {"--keep", "in/photo.jpg"},
        {"--trash-originals", ".local/share/Trash/files/photo.jpg"},
        {"--done", "done/photo (2).jpg"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        fs::create_directories(dir.File("in"));
        fs::create_directories(dir.File("done"));
        MakePicture(dir.File("photo.jpg"), 3);
        testsupport::WriteBytes(dir.File("done/photo.jpg"), {'o', 'l', 'd'});
        std::vector<std::string> args = {"convert", "-f", "png", "-o", dir.File("out"), "--settle", "0.3", c.option};
        if (std::string(c.option) == "--done") args.push_back(dir.File("done"));
        args.push_back(dir.File("in"));
        Watcher watch(dir.Path(), args, dir.File("log.txt"));
        ASSERT_TRUE(watch.Started()) << c.option << "\n" << watch.Log();
        RenameInto(dir.File("photo.jpg"), dir.File("in/photo.jpg"));
        ASSERT_TRUE(WaitFor([&] { return watch.Log().find("photo.jpg: written as") != std::string::npos; }))
            << c.option << "\n" << watch.Log();
        EXPECT_EQ(watch.Stop(), 0) << watch.Log();
        EXPECT_TRUE(fs::exists(dir.File(c.expected))) << c.option << "\n" << watch.Log();
        EXPECT_EQ(fs::exists(dir.File("in/photo.jpg")), std::string(c.option) == "--keep") << c.option;
        EXPECT_EQ(ReadText(dir.File("done/photo.jpg")), "old") << c.option;
        EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File("out/photo.png")).Valid()) << c.option;
    }
}

// A preset alone runs its own steps: the watch's outputs are those of the batch command with
// the same preset, byte for byte; a chain of other steps runs as process would run it.
TEST(WatchFolder, APresetRunsAsTheBatchCommandRunsIt) {
    const struct {
        const char* save;  ///< the batch that saves the preset
        const char* batch; ///< the batch that runs it
    } cases[] = {
        {"resize -f png --width 90 --save-preset Small", "resize --preset Small"},
        {"process -f png --width 120 --flip horizontal --save-preset Mirror", "process --preset Mirror"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        fs::create_directories(dir.File("in"));
        MakePicture(dir.File("photo.jpg"), 4);
        const std::string env = "env HOME=" + ShellQuote(dir.Path()) + " XDG_CONFIG_HOME=" + ShellQuote(dir.File(".config")) +
                                " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " ";
        auto saved = testsupport::Run(env + c.save + " 2>&1");
        ASSERT_EQ(saved.exitCode, 0) << saved.output;
        auto ref = testsupport::Run(env + c.batch + " -q -o " + ShellQuote(dir.File("ref")) + " " +
                                    ShellQuote(dir.File("photo.jpg")) + " 2>&1");
        ASSERT_EQ(ref.exitCode, 0) << ref.output;
        const std::string preset = std::string(c.batch).substr(std::string(c.batch).find("--preset ") + 9);
        Watcher watch(dir.Path(), {"--preset", preset, "-o", dir.File("out"), "--settle", "0.3", dir.File("in")},
                      dir.File("log.txt"));
        ASSERT_TRUE(watch.Started()) << watch.Log();
        RenameInto(dir.File("photo.jpg"), dir.File("in/photo.jpg"));
        ASSERT_TRUE(WaitFor([&] { return watch.Log().find("photo.jpg: written as") != std::string::npos; })) << watch.Log();
        EXPECT_EQ(watch.Stop(), 0) << watch.Log();
        EXPECT_TRUE(SameBytes(dir.File("out/photo.png"), dir.File("ref/photo.png"))) << c.batch << "\n" << watch.Log();
    }
}

TEST(WatchFolder, UsageErrorsExitTwoAndSayWhy) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("in/sub"));
    testsupport::WriteBytes(dir.File("file.jpg"), {'x'});
    const std::string in = ShellQuote(dir.File("in"));
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"watch " + in, "needs a command"},
        {"watch --width 100 " + in, "needs a command"},
        {"watch resize -o " + ShellQuote(dir.File("out")), "no folder to watch"},
        {"watch --preset Nothing " + in, "no preset named"},
        {"watch resize --done " + ShellQuote(dir.File("d")) + " --trash-originals " + in, "exclude each other"},
        {"watch resize --keep --done " + ShellQuote(dir.File("d")) + " " + in, "exclude each other"},
        {"watch resize --settle soon " + in, "--settle"},
        {"watch resize --settle -1 " + in, "--settle"},
        {"watch resize --name number " + in, "--name number"},
        {"watch resize --if-exists ask " + in, "--if-exists"},
        {"watch resize --if-exists stop " + in, "--if-exists"},
        {"watch resize --dry-run " + in, "--dry-run"},
        {"watch resize --shard 1/2 " + in, "--shard"},
        {"watch resize --overwrite-sources " + in, "write over the sources"},
        {"watch resize -o " + ShellQuote(dir.File("o")) + " " + ShellQuote(dir.File("missing")), "no folder"},
        {"watch resize -o " + ShellQuote(dir.File("o")) + " " + ShellQuote(dir.File("file.jpg")), "is no folder"},
        {"watch resize -o " + in + " " + in, "holds the watched folder"},
        {"watch resize -o " + ShellQuote(dir.Path()) + " " + in, "holds the watched folder"},
        {"watch resize -o " + ShellQuote(dir.File("o")) + " --done " + ShellQuote(dir.Path()) + " " + in,
         "holds the watched folder"},
        {"watch resize -r -o " + ShellQuote(dir.File("o")) + " " + in + " " + ShellQuote(dir.File("in/sub")),
         "one inside the other"},
        {"watch resize -o " + ShellQuote(dir.File("o")) + " " + in + " " + in, "named twice"},
        {"watch resize --conf " + ShellQuote(dir.File("none.conf")) + " " + in, "cannot read the options file"},
    };
    for (const auto& c : cases) {
        auto r = testsupport::Batch(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    // Nothing was made where the watch was refused, not even its output folder's results.
    EXPECT_FALSE(fs::exists(dir.File("in/failed")));
}

TEST(WatchOptionsFile, LinesBecomeArgumentsAsTheyStand) {
    testsupport::TempDir dir;
    const char* home = std::getenv("HOME");
    const std::string h = home ? home : "";
    const struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"resize\n--width 800\n-f jpg\n", {"resize", "--width", "800", "-f", "jpg"}},
        {"# a comment\n\n   \n  --keep  \n", {"--keep"}},
        {"--text (c) Ann  Lee \n", {"--text", "(c) Ann  Lee"}},
        {"--width=640\r\n/photos/My Inbox\r\n", {"--width=640", "/photos/My Inbox"}},
        {"-o ~/Web\n~/Pictures/In box\n~user/x\n", {"-o", h + "/Web", h + "/Pictures/In box", "~user/x"}},
        // No shell and no variables: the words are what the lines say.
        {"$(touch pwned)\n`id`\n\"quoted\" word\n$HOME\n", {"$(touch pwned)", "`id`", "\"quoted\" word", "$HOME"}},
    };
    for (const auto& c : cases) {
        testsupport::WriteBytes(dir.File("a.conf"), std::vector<uint8_t>(c.text, c.text + std::strlen(c.text)));
        std::string error;
        auto words = ReadWatchOptionsFile(dir.File("a.conf"), error);
        ASSERT_TRUE(words) << c.text << ": " << error;
        EXPECT_EQ(*words, c.words) << c.text;
    }
    // An options file cannot name another; nor is anything but a text file one.
    testsupport::WriteBytes(dir.File("b.conf"), {'-', '-', 'c', 'o', 'n', 'f', ' ', 'x', '\n'});
    std::string error;
    EXPECT_FALSE(ExpandWatchOptionsFiles({"--conf", dir.File("b.conf")}, error));
    EXPECT_NE(error.find("cannot name another"), std::string::npos) << error;
    testsupport::WriteBytes(dir.File("c.conf"), {'a', 0, 'b'});
    EXPECT_FALSE(ReadWatchOptionsFile(dir.File("c.conf"), error));
    EXPECT_FALSE(ReadWatchOptionsFile(dir.Path(), error));
    // In place of --conf, the file's words; around it, the line's.
    testsupport::WriteBytes(dir.File("d.conf"), {'-', '-', 'k', 'e', 'e', 'p', '\n'});
    auto expanded = ExpandWatchOptionsFiles({"resize", "--conf=" + dir.File("d.conf"), "in", "--", "--conf"}, error);
    ASSERT_TRUE(expanded) << error;
    EXPECT_EQ(*expanded, (std::vector<std::string>{"resize", "--keep", "in", "--", "--conf"}));

    // Run for real: a line that a shell would run is a folder name that does not exist.
    testsupport::WriteBytes(dir.File("e.conf"), {});
    std::ofstream(dir.File("e.conf")) << "convert\n-o " << dir.File("out") << "\n$(touch " << dir.File("pwned") << ")\n";
    auto r = testsupport::Run("cd " + ShellQuote(dir.Path()) + " && env HOME=/nonexistent " +
                              ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " watch --conf " +
                              ShellQuote(dir.File("e.conf")) + " 2>&1");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("no folder $(touch"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.File("pwned")));
}

namespace {

/// The service's unit as installed, naming the program of this build.
std::string UnitText() {
    std::string text = ReadText(testsupport::SourceDir() + "/packaging/systemd/lumenstack-watch@.service");
    const std::string mark = "@CMAKE_INSTALL_FULL_BINDIR@";
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), testsupport::BinDir());
    return text;
}

/// Text of the manual's roff source as a reader sees it in an example: "\-" is "-", "\e" is "\".
std::string Unroff(const std::string& roff) {
    std::string out;
    for (size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] == '\\' && i + 1 < roff.size() && (roff[i + 1] == '-' || roff[i + 1] == 'e')) {
            out += roff[i + 1] == '-' ? '-' : '\\';
            ++i;
        } else {
            out += roff[i];
        }
    }
    return out;
}

} // namespace

// systemd's own check of the unit, as an instance, with the manual page it names at hand.
TEST(WatchService, SystemdAcceptsTheUnit) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    testsupport::TempDir dir;
    fs::create_directories(dir.File("man/man1"));
    fs::create_directories(dir.File("run"));
    fs::permissions(dir.File("run"), fs::perms::owner_all);
    fs::copy_file(testsupport::BinDir() + "/../man/lumenstack-batch.1", dir.File("man/man1/lumenstack-batch.1"));
    const std::string unit = dir.File("lumenstack-watch@web.service");
    std::ofstream(unit) << UnitText();
    auto r = testsupport::Run("env HOME=" + ShellQuote(dir.Path()) + " XDG_RUNTIME_DIR=" + ShellQuote(dir.File("run")) +
                              " MANPATH=" + ShellQuote(dir.File("man")) + " /usr/bin/systemd-analyze --user verify " +
                              ShellQuote(unit) + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // It reports what it ignores without failing: a clean unit gives no word at all.
    EXPECT_EQ(r.output, "");
}

// The manual's example, as written: its shell lines make the options file, and the unit's own
// command line (as the user manager runs it for the instance "web") watches the folder.
TEST(WatchService, TheManualsExampleWorksAsWritten) {
    testsupport::TempDir home;
    const std::string page = ReadText(testsupport::SourceDir() + "/packaging/man/lumenstack-batch.1");
    const size_t conf = page.find("web.conf <<");
    ASSERT_NE(conf, std::string::npos);
    const size_t start = page.rfind(".EX\n", conf), end = page.find("\n.EE\n", conf);
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos);
    std::string script = Unroff(page.substr(start + 4, end - start - 4));
    const size_t systemctl = script.find("\nsystemctl ");
    ASSERT_NE(systemctl, std::string::npos);
    script.resize(systemctl + 1);
    auto made = testsupport::Run("env HOME=" + ShellQuote(home.Path()) + " bash -euc " + ShellQuote(script) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << script << made.output;

    // ExecStart=, its specifiers as a user manager fills them in, split into its words.
    const std::string unit = UnitText();
    const size_t exec = unit.find("\nExecStart=");
    ASSERT_NE(exec, std::string::npos);
    std::string line = unit.substr(exec + 11, unit.find('\n', exec + 1) - exec - 11);
    for (const auto& [specifier, value] : {std::pair<std::string, std::string>{"%E", home.File(".config")}, {"%i", "web"}})
        for (size_t at; (at = line.find(specifier)) != std::string::npos;) line.replace(at, 2, value);
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : line + " ") {
        if (c == '"') quoted = !quoted;
        else if (c == ' ' && !quoted) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else word += c;
    }
    ASSERT_GE(words.size(), 3u);
    ASSERT_EQ(words[1], "watch");
    ASSERT_EQ(words[0], testsupport::BinDir() + "/lumenstack-batch");
    // Its settle time stays the service's own (two seconds): the waits below are generous.
    Watcher watch(home.Path(), std::vector<std::string>(words.begin() + 2, words.end()), home.File("journal.txt"));
    ASSERT_TRUE(watch.Started()) << watch.Log();
    auto r = testsupport::Run("/usr/bin/convert -size 2400x1600 gradient:red-blue " + ShellQuote(home.File("big.jpg")) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    RenameInto(home.File("big.jpg"), home.File("Pictures/Inbox/big.jpg"));
    ASSERT_TRUE(WaitFor([&] { return Lines(home.File("Pictures/Web/watch.jsonl")).size() >= 1; })) << watch.Log();
    EXPECT_EQ(watch.Stop(), 0) << watch.Log();
    const auto out = testsupport::DecodeWithPillow(home.File("Pictures/Web/big.jpg"));
    EXPECT_EQ(out.width, 1600);
    EXPECT_EQ(out.height, 1067);
    EXPECT_TRUE(fs::exists(home.File("Pictures/Originals/big.jpg")));
    EXPECT_FALSE(fs::exists(home.File("Pictures/Inbox/big.jpg")));
}

namespace {

/// The threads of a process: one while the watch waits, more while a file is processed.
int ThreadsOf(pid_t pid) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

} // namespace

// SIGTERM (or SIGINT) while a picture is at hand: it is finished, written whole and its source
// moved, and the watch ends with status 0. A picture large enough to take a while, and the
// signal sent once the watch has started on it (its job's threads are there).
TEST(WatchFolder, ASignalLetsTheFileAtHandFinish) {
    for (int signal : {SIGTERM, SIGINT}) {
        testsupport::TempDir dir;
        fs::create_directories(dir.File("in"));
        auto made = testsupport::Run("/usr/bin/convert -size 6000x4000 gradient:red-blue -swirl 60 -quality 92 " +
                                     ShellQuote(dir.File("big.jpg")) + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        Watcher watch(dir.Path(), {"resize", "--jobs", "1", "--width", "1500", "--filter", "lanczos3", "-f", "png", "-o",
                                   dir.File("out"), "--done", dir.File("done"), "--settle", "0", "--report",
                                   dir.File("report.jsonl"), dir.File("in")},
                      dir.File("log.txt"));
        ASSERT_TRUE(watch.Started()) << watch.Log();
        ASSERT_EQ(ThreadsOf(watch.Pid()), 1) << "the waiting watch runs no other thread";
        fs::copy_file(dir.File("big.jpg"), dir.File("in/.big.jpg"));
        fs::rename(dir.File("in/.big.jpg"), dir.File("in/big.jpg"));
        const auto done = [&] { return !Lines(dir.File("report.jsonl")).empty(); };
        ASSERT_TRUE(WaitFor([&] { return ThreadsOf(watch.Pid()) > 1 || done(); })) << watch.Log();
        const bool signalledMidway = !done();
        EXPECT_EQ(watch.Stop(signal), 0) << watch.Log();
        EXPECT_EQ(Lines(dir.File("report.jsonl")).size(), 1u) << watch.Log();
        EXPECT_TRUE(fs::exists(dir.File("done/big.jpg"))) << watch.Log();
        auto batch = testsupport::Batch("resize -q --jobs 1 --width 1500 --filter lanczos3 -f png -o " +
                                        ShellQuote(dir.File("ref")) + " " + ShellQuote(dir.File("big.jpg")));
        ASSERT_EQ(batch.exitCode, 0) << batch.output;
        EXPECT_TRUE(SameBytes(dir.File("out/big.png"), dir.File("ref/big.png"))) << watch.Log();
        if (!signalledMidway) std::printf("note: the picture was done before the signal could be sent\n");
    }
}

// The output folder removed while the watch runs is made again for the next picture; the
// watched folder removed ends the watch with status 1, and it says why.
TEST(WatchFolder, FoldersRemovedWhileItRuns) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("in"));
    MakePicture(dir.File("a.jpg"), 1);
    MakePicture(dir.File("b.jpg"), 2);
    Watcher watch(dir.Path(), {"convert", "-f", "png", "-o", dir.File("out"), "--settle", "0.3", dir.File("in")},
                  dir.File("log.txt"));
    ASSERT_TRUE(watch.Started()) << watch.Log();
    RenameInto(dir.File("a.jpg"), dir.File("in/a.jpg"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.File("out/a.png")); })) << watch.Log();
    fs::remove_all(dir.File("out"));
    RenameInto(dir.File("b.jpg"), dir.File("in/b.jpg"));
    ASSERT_TRUE(WaitFor([&] { return watch.Log().find("b.jpg: ") != std::string::npos; })) << watch.Log();
    EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File("out/b.png")).Valid()) << watch.Log();
    EXPECT_TRUE(fs::exists(dir.File("in/b.jpg"))); // --keep, the default
    fs::remove_all(dir.File("in"));
    ASSERT_TRUE(WaitFor([&] { return watch.Ended(); })) << watch.Log();
    EXPECT_EQ(watch.Stop(), 1) << watch.Log();
    EXPECT_NE(watch.Log().find("no watched folder is left"), std::string::npos) << watch.Log();
}

// A command with several outputs (formats, sizes): a record for each, the source moved once
// when all are written, and at the next start the file is passed over only when every output
// is there.
TEST(WatchFolder, EveryOutputOfAFileIsWrittenBeforeItCountsAsDone) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("in"));
    MakePicture(dir.File("a.jpg"), 1);
    MakePicture(dir.File("b.jpg"), 2);
    const std::vector<std::string> args = {"resize", "-f", "jpg,png", "--sizes", "60,90", "-o", dir.File("out"),
                                           "--settle", "0.3", "--report", dir.File("report.jsonl"), dir.File("in")};
    {
        Watcher watch(dir.Path(), args, dir.File("log1.txt"));
        ASSERT_TRUE(watch.Started()) << watch.Log();
        RenameInto(dir.File("a.jpg"), dir.File("in/a.jpg"));
        RenameInto(dir.File("b.jpg"), dir.File("in/b.jpg"));
        ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 8; })) << watch.Log();
        EXPECT_EQ(watch.Stop(), 0) << watch.Log();
    }
    const auto records = Lines(dir.File("report.jsonl"));
    ASSERT_EQ(records.size(), 8u);
    for (const char* name : {"a", "b"}) {
        EXPECT_EQ(RecordsOf(records, dir.File(std::string("in/") + name + ".jpg")).size(), 4u) << name;
        for (const char* out : {"-60.jpg", "-60.png", "-90.jpg", "-90.png"})
            EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File(std::string("out/") + name + out)).Valid()) << name << out;
    }
    // One output of b gone: b is taken again at the start (and only its missing output is
    // written), a is passed over.
    fs::remove(dir.File("out/b-90.png"));
    Watcher again(dir.Path(), args, dir.File("log2.txt"));
    ASSERT_TRUE(WaitFor([&] { return Lines(dir.File("report.jsonl")).size() >= 12; })) << again.Log();
    EXPECT_EQ(again.Stop(), 0) << again.Log();
    const auto all = Lines(dir.File("report.jsonl"));
    EXPECT_EQ(all.size(), 12u) << again.Log();
    EXPECT_EQ(RecordsOf(all, dir.File("in/a.jpg")).size(), 4u) << again.Log();
    EXPECT_NE(again.Log().find("1 files already there were passed over"), std::string::npos) << again.Log();
    EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File("out/b-90.png")).Valid()) << again.Log();
}
