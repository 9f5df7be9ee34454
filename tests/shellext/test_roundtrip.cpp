// SPDX-License-Identifier: GPL-3.0-or-later
// Whole hand-offs: the launcher (or the library in this process) starts a program with "/c"
// and waits; a stand-in program reads the block with the program's reader and signals.
#include "shellext/handoffblock.h"
#include "shellext/handoffnames.h"
#include "shellext/handoffwriter.h"

#include "shellexttest.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <semaphore.h>
#include <set>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace shellexttest;
using testsupport::ShellQuote;

namespace {

std::string Fake() { return testsupport::BinDir() + "/handoff_fake"; }

/// What the test process itself had open when it started (a lock file of whoever runs the
/// suite, say): a launcher started from here inherits it, and it is no object of a hand-off.
std::set<std::string> OpenAtStart() {
    std::set<std::string> open;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkEc;
        const std::string target = fs::read_symlink(e.path(), linkEc).string();
        if (!linkEc) open.insert(target);
    }
    return open;
}
const std::set<std::string> kOpenAtStart = OpenAtStart();

/// What process `pid` has open or mapped that another process could open by name: files in
/// /dev/shm or /tmp, or anything named after us that is not a memory file.
std::vector<std::string> NamedObjectsOf(pid_t pid) {
    std::vector<std::string> found;
    const std::string proc = "/proc/" + std::to_string(pid);
    // The program's own files and the test run's (the build may itself sit under /tmp) are
    // not objects of a hand-off.
    const std::string build = fs::path(testsupport::BinDir()).parent_path().string() + "/";
    const std::string source = testsupport::SourceDir() + "/";
    auto consider = [&](const std::string& target) {
        if (target.rfind(build, 0) == 0 || target.rfind(source, 0) == 0) return;
        const bool shared = target.rfind("/dev/shm/", 0) == 0 || target.rfind("/tmp/", 0) == 0;
        const bool ours = target.find("lumenstack") != std::string::npos &&
                          target.rfind("/memfd:", 0) != 0;
        if (shared || ours) found.push_back(target);
    };
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) {
        std::error_code linkEc;
        const std::string target = fs::read_symlink(e.path(), linkEc).string();
        if (!kOpenAtStart.count(target)) consider(target);
    }
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos) consider(line.substr(slash));
    }
    return found;
}

void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Where the stand-in program reports; lets it end when the test is over.
class FakeOutput {
public:
    ~FakeOutput() { std::ofstream(dir_.File("release")) << "go"; }
    std::string Dir() const { return dir_.Path().string(); }
    std::string Read(const char* name) const { return ReadText(dir_.File(name)); }
    bool Has(const char* name) const { return fs::exists(dir_.File(name)); }

private:
    testsupport::TempDir dir_;
};

// Runs a command with the stand-in's report folder in its environment.
testsupport::CommandResult RunWith(const FakeOutput& out, const std::string& cwd,
                                   const std::string& command) {
    return testsupport::Run("cd " + ShellQuote(cwd) + " && LUMEN_FAKE_OUT=" + ShellQuote(out.Dir()) +
                            " " + command + " 2>&1");
}

/// Starts the launcher on `paths` without waiting for it; its output goes nowhere.
pid_t StartLauncher(const FakeOutput& out, const std::vector<std::string>& paths) {
    std::vector<std::string> args = {testsupport::BinDir() + "/tobrel"};
    args.insert(args.end(), paths.begin(), paths.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"LUMEN_FAKE_OUT=" + out.Dir()};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// Waits (up to a minute) until the stand-in has written `name`.
bool WaitForReport(const FakeOutput& out, const char* name) {
    for (int i = 0; i < 6000 && !out.Has(name); ++i) usleep(10000);
    return out.Has(name);
}

class HandoffRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        Touch(work_.Path() / "a.jpg");
        Touch(work_.Path() / "pics" / "x.png");
        Touch(work_.Path() / "pics" / "y.txt");
        Touch(work_.Path() / "pics" / "z" / "deep.png");
        fs::create_directories(work_.Path() / "empty");
        WriteSettings({{"ExePath", Fake()}, {"Language", ""}});
    }
    std::string Work(const std::string& name = "") const { return (work_.Path() / name).string(); }

    testsupport::TempDir work_;
};

} // namespace

TEST_F(HandoffRoundTrip, LauncherHandsTheSelectionToTheProgram) {
    FakeOutput out;
    // Relative paths become full ones; a name with a carriage return cannot travel.
    auto r = RunWith(out, Work(),
                     ShellQuote(testsupport::BinDir() + "/tobrel") +
                         " a.jpg pics \"$(printf 'bad\\rname.jpg')\" " + ShellQuote(Work("empty")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The launcher came back while the program still runs (it waits for the end of this
    // test): it returned on the signal, not on the program's end.
    const pid_t program = std::stoi(out.Read("pid"));
    EXPECT_EQ(kill(program, 0), 0);
    // The program notes the signal just after giving it, so the launcher may be back first.
    for (int i = 0; i < 500 && out.Read("signalled").empty(); ++i) usleep(10000);
    EXPECT_EQ(out.Read("signalled"), "yes");
    EXPECT_EQ(out.Read("args"), "/c\n");

    const std::string expected =
        Work("a.jpg") + "\r" + Work("pics") + "\r" + Work("empty") + "\r" + std::string(1, '\0');
    EXPECT_EQ(out.Read("block"), expected);
    EXPECT_EQ(out.Read("paths"), Work("a.jpg") + "\n" + Work("pics") + "\n" + Work("empty") + "\n");
}

TEST_F(HandoffRoundTrip, TheNautilusScriptRunsTheSameHandOff) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.registerServer, nullptr);
    ASSERT_EQ(lib.registerServer(), S_OK);
    FakeOutput out;
    auto r = RunWith(out, Work(),
                     ShellQuote(DataDir() + "/nautilus/scripts/Resize Image...") + " " +
                         ShellQuote(Work("a.jpg")) + " " + ShellQuote(Work("pics")));
    lib.unregisterServer();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(out.Read("paths"), Work("a.jpg") + "\n" + Work("pics") + "\n");
}

TEST_F(HandoffRoundTrip, LauncherReportsAMissingInstallation) {
    RemoveSetting("ExePath");
    FakeOutput out;
    auto r = RunWith(out, Work(), ShellQuote(testsupport::BinDir() + "/tobrel") + " a.jpg");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("not installed"), std::string::npos) << r.output;
    EXPECT_FALSE(out.Has("args")); // the program was not started
}

TEST_F(HandoffRoundTrip, AProgramThatEndsWithoutSignallingEndsTheWait) {
    const std::vector<uint8_t> block = handoff::BuildHandoffBlock({Work("a.jpg")});
    // Not the time limit: the wait saw the program end.
    EXPECT_EQ(handoff::RunHandoff(block, "/bin/true"), handoff::HandoffOutcome::ProgramExited);
    EXPECT_EQ(handoff::RunHandoff(block, "/bin/false"), handoff::HandoffOutcome::ProgramExited);

    // Through the handler: the failed hand-off is reported as a failure.
    WriteSettings({{"ExePath", "/bin/true"}, {"Language", ""}});
    tobrel::IShellExtInit* init = NewHandler();
    ASSERT_NE(init, nullptr);
    std::string path = Work("a.jpg");
    const char* paths[] = {path.c_str()};
    tobrel::DataObject data{paths, 1};
    ASSERT_EQ(init->Initialize(nullptr, &data, nullptr), S_OK);
    tobrel::IContextMenu* menu = nullptr;
    ASSERT_EQ(init->QueryInterface(tobrel::kIidContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
    tobrel::InvokeCommandInfo info;
    EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
    menu->Release();
    init->Release();
}

// A program that runs on without signalling (here the stand-in holding the hand-off): the
// wait ends at its limit with TimedOut, not at the program's end; the program is left
// running, and its late signal finds nobody without hurting it.
TEST_F(HandoffRoundTrip, AProgramThatNeverSignalsTimesOutAndRunsOn) {
    FakeOutput out;
    std::ofstream(out.Dir() + "/hold") << "";
    const std::vector<uint8_t> block = handoff::BuildHandoffBlock({Work("a.jpg")});
    ASSERT_EQ(setenv("LUMEN_FAKE_OUT", out.Dir().c_str(), 1), 0);
    // A wait that ignored its limit would last until the program signals: let it signal after
    // ten seconds, so that such a fault fails here instead of hanging the run.
    std::atomic<bool> returned{false};
    std::thread rescue([&] {
        for (int i = 0; i < 1000 && !returned; ++i) usleep(10000);
        if (!returned) std::ofstream(out.Dir() + "/go") << "";
    });
    const handoff::HandoffOutcome outcome = handoff::RunHandoff(block, Fake(), std::chrono::milliseconds(200));
    returned = true;
    rescue.join();
    unsetenv("LUMEN_FAKE_OUT");
    EXPECT_EQ(outcome, handoff::HandoffOutcome::TimedOut);

    ASSERT_TRUE(WaitForReport(out, "pid"));
    const pid_t pid = std::stoi(out.Read("pid"));
    ASSERT_TRUE(WaitForReport(out, "paths"));
    EXPECT_EQ(out.Read("paths"), Work("a.jpg") + "\n");
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program did not run on";
    EXPECT_FALSE(out.Has("signalled"));

    std::ofstream(out.Dir() + "/go") << "";
    ASSERT_TRUE(WaitForReport(out, "signalled"));
    for (int i = 0; i < 500 && out.Read("signalled").empty(); ++i) usleep(10000);
    EXPECT_EQ(out.Read("signalled"), "no");
    std::ofstream(out.Dir() + "/release") << "go";
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(HandoffRoundTrip, AProgramThatCannotStartIsNotWaitedFor) {
    const std::string notExecutable = Work("a.jpg");
    const std::vector<uint8_t> block = handoff::BuildHandoffBlock({notExecutable});
    EXPECT_EQ(handoff::RunHandoff(block, notExecutable), handoff::HandoffOutcome::NotStarted);
    EXPECT_EQ(handoff::RunHandoff(block, Work("missing-program")),
              handoff::HandoffOutcome::NotStarted);
}

TEST_F(HandoffRoundTrip, TwoHandOffsAtOnceEachHandOverTheirOwnSelection) {
    // The first program holds its hand-off open while a second one runs from start to end.
    FakeOutput first, second;
    std::ofstream(first.Dir() + "/hold") << "";
    const pid_t launcher = StartLauncher(first, {Work("a.jpg")});
    ASSERT_GT(launcher, 0);
    ASSERT_TRUE(WaitForReport(first, "paths"));
    // Nothing of the waiting hand-off can be opened by name by anyone else.
    EXPECT_EQ(NamedObjectsOf(launcher), std::vector<std::string>{});

    auto r = RunWith(second, Work(), ShellQuote(testsupport::BinDir() + "/tobrel") + " pics");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(second.Read("paths"), Work("pics") + "\n");

    std::ofstream(first.Dir() + "/go") << "";
    int status = -1;
    waitpid(launcher, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(first.Read("paths"), Work("a.jpg") + "\n");
    // The program notes the signal just after giving it, so the launcher may be back first.
    for (int i = 0; i < 500 && first.Read("signalled").empty(); ++i) usleep(10000);
    EXPECT_EQ(first.Read("signalled"), "yes");
}

TEST_F(HandoffRoundTrip, AKilledLauncherLeavesNothingForTheNextHandOff) {
    FakeOutput first;
    std::ofstream(first.Dir() + "/hold") << "";
    const pid_t launcher = StartLauncher(first, {Work("a.jpg")});
    ASSERT_GT(launcher, 0);
    ASSERT_TRUE(WaitForReport(first, "paths"));
    kill(launcher, SIGKILL); // a logout or kill -9 while it waits
    waitpid(launcher, nullptr, 0);
    // The program's signal finds nobody, and the program is not hurt by that.
    std::ofstream(first.Dir() + "/go") << "";
    ASSERT_TRUE(WaitForReport(first, "signalled"));
    for (int i = 0; i < 500 && first.Read("signalled").empty(); ++i) usleep(10000);
    EXPECT_EQ(first.Read("signalled"), "no");
    EXPECT_EQ(kill(std::stoi(first.Read("pid")), 0), 0);

    // The next hand-off works and hands over its own selection.
    FakeOutput next;
    auto r = RunWith(next, Work(), ShellQuote(testsupport::BinDir() + "/tobrel") + " pics");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(next.Read("paths"), Work("pics") + "\n");

    // The program started by hand with "/c" finds no selection, old or new.
    FakeOutput byHand;
    auto alone = RunWith(byHand, Work(), ShellQuote(Fake()) + " /c");
    EXPECT_EQ(alone.exitCode, 4); // no block
    EXPECT_EQ(byHand.Read("paths"), "");
}

TEST_F(HandoffRoundTrip, WhatAnotherUserCreatesCannotBreakAHandOff) {
    // Another user may create anything in the shared folders, under any name, including the
    // names earlier versions used for this user's hand-off, and may hold them open.
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second user";
    const uid_t victim = geteuid();
    constexpr uid_t kOther = 65534;
    const std::vector<std::string> planted = {
        "/dev/shm/lumenstack-filepaths-" + std::to_string(victim),
        "/dev/shm/sem.lumenstack-handoff-" + std::to_string(victim),
        "/dev/shm/lumenstack-filepaths",
        "/tmp/lumenstack-handoff-" + std::to_string(victim),
    };
    const std::string shmName = "/lumenstack-filepaths-" + std::to_string(victim);
    const std::string semName = "/lumenstack-handoff-" + std::to_string(victim);
    const std::string stale = "/stale/selection.jpg\r";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kOther, kOther, kOther) != 0 ||
            setresuid(kOther, kOther, kOther) != 0)
            _exit(1);
        int shm = shm_open(shmName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
        sem_t* sem = sem_open(semName.c_str(), O_CREAT | O_EXCL, 0644, 1);
        int plain = open(planted[2].c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
        int tmp = open(planted[3].c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
        if (shm < 0 || sem == SEM_FAILED || plain < 0 || tmp < 0) _exit(2);
        for (int fd : {shm, plain, tmp})
            if (write(fd, stale.data(), stale.size()) != ssize_t(stale.size())) _exit(3);
        (void)!write(ready[1], "x", 1);
        pause(); // holds them open, like a process that keeps them busy
        _exit(0);
    }
    char byte = 0;
    const bool planting = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    auto cleanUp = [&] {
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        for (const std::string& p : planted) unlink(p.c_str());
    };
    if (!planting) {
        cleanUp();
        FAIL() << "the second user could not create its objects";
    }

    FakeOutput out;
    auto r = RunWith(out, Work(), ShellQuote(testsupport::BinDir() + "/tobrel") + " a.jpg pics");
    cleanUp();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(out.Read("paths"), Work("a.jpg") + "\n" + Work("pics") + "\n");
    for (int i = 0; i < 500 && out.Read("signalled").empty(); ++i) usleep(10000);
    EXPECT_EQ(out.Read("signalled"), "yes");
}

TEST_F(HandoffRoundTrip, AStrayVariableIsNoBlock) {
    // The variable names descriptors; ones that are not the library's sealed block and event
    // (a copy of the variable in a shell, numbers now used for other files) give no selection.
    const std::string file = Work("a.jpg");
    const int plain = open(file.c_str(), O_RDONLY);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"a plain file as the block", std::to_string(plain) + "," + std::to_string(pair[1])},
        {"closed descriptors", "900,901"},
        {"the same descriptor twice", std::to_string(pair[1]) + "," + std::to_string(pair[1])},
        {"not numbers", "block,event"},
        {"signs and blanks", " -1,+2"},
        {"a number too long for a descriptor", "99999999999999,1"},
        {"trailing text", std::to_string(plain) + "," + std::to_string(pair[1]) + "x"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setenv(handoff::kChannelVariable, c.value.c_str(), 1);
        std::vector<std::string> paths = {"left over"};
        EXPECT_FALSE(handoff::OpenHandoffBlock(paths));
        EXPECT_TRUE(paths.empty());
        EXPECT_EQ(getenv(handoff::kChannelVariable), nullptr); // taken away from children
    }
    close(plain);
    close(pair[0]);
}

namespace {

/// Descriptors held open until the next one a process opens is numbered `next` or above, as
/// in a file manager that has run for days; closed again at the end. The limit of open files
/// is raised as far as the system lets this user for the while.
class BusyDescriptors {
public:
    explicit BusyDescriptors(int next) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < rlim_t(next) + 64)
            raised.rlim_cur = std::min<rlim_t>(raised.rlim_max, rlim_t(next) + 64);
        setrlimit(RLIMIT_NOFILE, &raised);
        while (true) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held_.push_back(fd);
            if (fd + 1 >= next) break;
        }
    }
    ~BusyDescriptors() {
        for (int fd : held_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    /// The number the next descriptor gets.
    int Next() const { return held_.empty() ? -1 : held_.back() + 1; }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

} // namespace

// The block and the event get the lowest free numbers of the file manager's process, which
// after a while are numbers of three or four digits; the program must read those as well.
TEST_F(HandoffRoundTrip, AFileManagerWithManyDescriptorsOpenHandsOverAsWell) {
    for (int next : {100, 1000}) {
        SCOPED_TRACE(next);
        FakeOutput out;
        const BusyDescriptors busy(next);
        ASSERT_GE(busy.Next(), next) << "the system allows this user too few open files";
        ASSERT_EQ(setenv("LUMEN_FAKE_OUT", out.Dir().c_str(), 1), 0);
        const handoff::HandoffOutcome outcome =
            handoff::RunHandoff(handoff::BuildHandoffBlock({Work("a.jpg"), Work("pics")}), Fake());
        unsetenv("LUMEN_FAKE_OUT");
        EXPECT_EQ(outcome, handoff::HandoffOutcome::Signalled);
        ASSERT_TRUE(WaitForReport(out, "paths"));
        EXPECT_EQ(out.Read("paths"), Work("a.jpg") + "\n" + Work("pics") + "\n");
    }
}
