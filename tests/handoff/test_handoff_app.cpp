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
#include <sstream>
#include <unistd.h>

namespace {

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
    auto r = testsupport::Run("QT_QPA_PLATFORM=offscreen " + testsupport::ShellQuote(testsupport::BinDir() + "/tobrel") +
                              " " + testsupport::ShellQuote(dir.File("a.jpg")) + " " + testsupport::ShellQuote(dir.File("pics")) +
                              " " + testsupport::ShellQuote(dir.File("gone.jpg")) + " >" +
                              testsupport::ShellQuote(dir.File("launcher.log")) + " 2>&1 </dev/null");
    // (the program inherits the launcher's output, so it goes to a file, not to this pipe)
    EXPECT_EQ(r.exitCode, 0) << testsupport::ReadBytes(dir.File("launcher.log")).size();
    auto alive = testsupport::Run("pgrep -f -x " + testsupport::ShellQuote(program + " /c"));
    EXPECT_EQ(alive.exitCode, 0) << "the program should still show its wizard";
    // The hand-off is over: the program holds nothing of it any more, and a hand-off leaves no
    // name anywhere that could outlive it.
    std::istringstream pids(alive.output);
    for (std::string pid; pids >> pid;) {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
            std::error_code linkEc;
            const std::string target = std::filesystem::read_symlink(fd.path(), linkEc).string();
            EXPECT_EQ(target.find(handoff::kBlockFileName), std::string::npos) << target;
        }
    }
    testsupport::Run("pkill -f -x " + testsupport::ShellQuote(program + " /c"));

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
