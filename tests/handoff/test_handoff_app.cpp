// SPDX-License-Identifier: GPL-3.0-or-later
// The program's side of the file-manager hand-off, and the Help menu's install command.
#include "gui/guitest.h"

#include "widgets/dialogs/addingfilesdialog.h"
#include "app/converterapp.h"
#include "widgets/program.h"
#include "settings/settingsroot.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "shellext/handoffnames.h"
#include "shellext/handoffwriter.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWizard>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

/// This user's processes that run `program` with `entry` (NAME=value) in their environment:
/// the ones a test started with that entry, never a copy of the program a developer runs.
std::vector<pid_t> ProcessesStartedWith(const std::string& program, const std::string& entry) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Any process of the machine may end while its entry is read, and the read then fails
        // (ESRCH): such a process is none of ours, and reads as nothing.
        auto read = [&](const char* what) {
            std::string text;
            const int fd = ::open((e.path() / what).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return text;
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
            ::close(fd);
            return text;
        };
        const std::string cmdline = read("cmdline");
        if (cmdline.substr(0, cmdline.find('\0')) != program) continue;
        const std::string environ = read("environ");
        if (("\0" + environ).find("\0" + entry + "\0") != std::string::npos) pids.push_back(pid_t(std::stoi(name)));
    }
    return pids;
}

class HandOffApp : public CProgram {
public:
    HandOffApp() : CProgram({"lumenstack", "/c"}) {}
    int HandOff() { return RunHandOff(); }
};

/// Hands this process a path block and an unsignalled event, as the file-manager library
/// hands them to the program it starts.
struct PublishedBlock {
    explicit PublishedBlock(const std::vector<std::string>& paths) {
        EXPECT_TRUE(channel.Create(handoff::BuildHandoffBlock(paths)));
        setenv(handoff::kChannelVariable, channel.HandOverProgramEnds().c_str(), 1);
    }
    ~PublishedBlock() { unsetenv(handoff::kChannelVariable); }
    bool Signalled() {
        return channel.Wait(std::chrono::milliseconds(0)) == handoff::HandoffChannel::State::Signalled;
    }
    handoff::HandoffChannel channel;
};

} // namespace

TEST(HandOff, ReadsTheBlockSignalsAndListsTheAcceptedFiles) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("a.jpg"), {1});
    QDir().mkpath(QString::fromStdString(dir.File("pics/z")));
    testsupport::WriteBytes(dir.File("pics/x.png"), {1});
    testsupport::WriteBytes(dir.File("pics/y.txt"), {1});
    testsupport::WriteBytes(dir.File("pics/z/deep.png"), {1});
    PublishedBlock block({dir.File("a.jpg"), dir.File("pics"), dir.File("missing.jpg")});

    HandOffApp app;
    QString shown;
    bool backEnabled = true;
    bool signalledWhenShown = false;
    QTimer::singleShot(0, [&] {
        guitest::WaitUntil([] { return qobject_cast<QWizard*>(QApplication::activeModalWidget()) != nullptr; });
        auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
        ASSERT_NE(wizard, nullptr);
        auto* page = qobject_cast<CAddingFilesDialog*>(wizard->currentPage());
        ASSERT_NE(page, nullptr);
        shown = page->Edit()->toPlainText();
        backEnabled = wizard->button(QWizard::BackButton)->isEnabled();
        signalledWhenShown = block.Signalled();
        wizard->reject();
    });
    EXPECT_EQ(app.HandOff(), 0);
    EXPECT_TRUE(signalledWhenShown); // the file manager was released before the wizard showed
    EXPECT_EQ(shown.toStdString(), dir.File("a.jpg") + "\n" + dir.File("pics/x.png") + "\n");
    EXPECT_FALSE(backEnabled);
}

TEST(HandOff, WithoutABlockEndsSilently) {
    unsetenv(handoff::kChannelVariable);
    HandOffApp app;
    EXPECT_EQ(app.HandOff(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(InstallCommand, InstallsThenUninstallsEvenOnAFirstStart) {
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    CConverterApp app;
    CImageListDialog window(&app);
    window.OnCommand(kCmdInstallShellItem);
    EXPECT_TRUE(settingsroot::Exists());
    EXPECT_EQ(settingsroot::ReadRootString("ExePath"), QCoreApplication::applicationFilePath());
    EXPECT_EQ(dialogs.messages, QStringList{"安装成功!"});
    const QString dolphin = QDir::homePath() + "/.local/share/kio/servicemenus/lumenstack-resize.desktop";
    // the library beside the program wrote its file-manager entries
    EXPECT_TRUE(QFileInfo::exists(dolphin));
    window.OnCommand(kCmdInstallShellItem);
    EXPECT_TRUE(settingsroot::ReadRootString("ExePath").isEmpty());
    EXPECT_EQ(dialogs.messages, (QStringList{"安装成功!", "卸载成功!"}));
    EXPECT_FALSE(QFileInfo::exists(dolphin));
}

TEST(HandOff, RealRoundTripThroughTheLauncher) {
    testsupport::TempDir dir;
    auto made = testsupport::Run("convert -size 40x30 xc:red " + testsupport::ShellQuote(dir.File("a.jpg")) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.File("pics"))));
    made = testsupport::Run("convert -size 40x30 xc:blue " + testsupport::ShellQuote(dir.File("pics/x.png")) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    guitest::CreateSettings();
    const std::string program = testsupport::BinDir() + "/lumenstack";
    {
        auto settings = settingsroot::Open();
        settings->setValue("ExePath", QString::fromStdString(program));
    }
    // The program opens its wizard offscreen and stays; the launcher returns once it has
    // read the paths and signalled.
    // The program inherits the launcher's environment: this entry tells the processes this
    // test started from any other copy of the program running on the machine.
    const std::string tag = "LUMEN_TEST_RUN=" + std::to_string(getpid()) + "-" + dir.Path().filename().string();
    auto r = testsupport::Run(tag + " QT_QPA_PLATFORM=offscreen " + testsupport::ShellQuote(testsupport::BinDir() + "/tobrel") +
                              " " + testsupport::ShellQuote(dir.File("a.jpg")) + " " + testsupport::ShellQuote(dir.File("pics")) +
                              " " + testsupport::ShellQuote(dir.File("gone.jpg")) + " >" +
                              testsupport::ShellQuote(dir.File("launcher.log")) + " 2>&1 </dev/null");
    // (the program inherits the launcher's output, so it goes to a file, not to this pipe)
    EXPECT_EQ(r.exitCode, 0) << testsupport::ReadBytes(dir.File("launcher.log")).size();
    const std::vector<pid_t> started = ProcessesStartedWith(program, tag);
    EXPECT_FALSE(started.empty()) << "the program should still show its wizard";
    // The hand-off is over: the program holds nothing of it any more, and a hand-off leaves no
    // name anywhere that could outlive it.
    for (pid_t pid : started) {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code linkEc;
            const std::string target = std::filesystem::read_symlink(fd.path(), linkEc).string();
            EXPECT_EQ(target.find(handoff::kBlockFileName), std::string::npos) << target;
        }
    }
    // End only what this test started, by its pid.
    for (pid_t pid : started) kill(pid, SIGTERM);
    EXPECT_TRUE(guitest::WaitUntil([&] { return ProcessesStartedWith(program, tag).empty(); }))
        << "the program did not end";
    for (pid_t pid : ProcessesStartedWith(program, tag)) kill(pid, SIGKILL);

    // A program that cannot start ends the launcher at once with a failure.
    {
        auto settings = settingsroot::Open();
        settings->setValue("ExePath", QString::fromStdString(dir.File("a.jpg"))); // exists, not a program
    }
    auto failed = testsupport::Run(testsupport::ShellQuote(testsupport::BinDir() + "/tobrel") + " " +
                                   testsupport::ShellQuote(dir.File("a.jpg")) + " 2>&1");
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    guitest::ResetSettings();
}

// The desktop program runs under its own name, as ps, top, pgrep and the desktop's system
// monitor show it, at every moment of its run, with the environment it was started with: it
// never starts itself again.
TEST(DesktopProgram, RunsUnderItsOwnNameWithItsOwnEnvironment) {
    testsupport::TempDir dir;
    const std::string program = testsupport::BinDir() + "/lumenstack";
    const std::string tag = "LUMEN_TEST_RUN=" + std::to_string(getpid()) + "-name";
    const std::string home = dir.Path().string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string homeEntry = "HOME=" + home, config = "XDG_CONFIG_HOME=" + home + "/config";
        char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
        char* const env[] = {const_cast<char*>(tag.c_str()), const_cast<char*>(homeEntry.c_str()),
                             const_cast<char*>(config.c_str()), const_cast<char*>("QT_QPA_PLATFORM=offscreen"),
                             nullptr};
        execve(program.c_str(), args, env);
        _exit(127);
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string exe = std::filesystem::canonical(program).string();
    // The child is this test until its execve.
    EXPECT_TRUE(guitest::WaitUntil([&] {
        std::error_code ec;
        return std::filesystem::read_symlink(proc + "/exe", ec).string() == exe;
    }));
    int looks = 0;
    for (int i = 0; i < 100; ++i) {
        std::ifstream commFile(proc + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        std::error_code ec;
        const std::string running = std::filesystem::read_symlink(proc + "/exe", ec).string();
        if (ec) break; // ended
        EXPECT_EQ(running, exe);
        EXPECT_EQ(comm, "lumenstack");
        std::ifstream environ(proc + "/environ", std::ios::binary);
        const std::string entries((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        EXPECT_EQ(entries.find("GLIBC_TUNABLES"), std::string::npos);
        ++looks;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(looks, 100) << "the program should still show its window";
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}
