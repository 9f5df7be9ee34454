// The program's side of the file-manager hand-off, and the Help menu's install command.
#include "tests/gui/guitest.h"

#include "app/addingfilesdialog.h"
#include "app/converterapp.h"
#include "app/settingsroot.h"
#include "mainwnd/imagelistdialog.h"
#include "shellext/handoffnames.h"
#include "shellext/handoffwriter.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWizard>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Makes RunHandOff callable from a test, on an application built with the same two arguments each
// time.
class HandOffApp : public CConverterApp {
public:
    HandOffApp() : CConverterApp({"lumenstack", "/c"}) {}
    int HandOff() { return RunHandOff(); }
};

/// Publishes a path block and an unsignalled event, as the file-manager library does.
struct PublishedBlock {
    // Plays the file manager's part. The block is complete before the event is created, and the
    // checks are EXPECTs because a constructor cannot hold an ASSERT.
    explicit PublishedBlock(const std::vector<std::string>& paths) {
        auto bytes = handoff::BuildHandoffBlock(paths);
        // Shared memory names outlive the process, so a run that ended early can leave one behind.
        // O_EXCL would then make shm_open fail.
        shm_unlink(handoff::BlockName().c_str());
        int fd = shm_open(handoff::BlockName().c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        EXPECT_GE(fd, 0);
        // A new shared memory object has length zero and gets its size here, before the bytes go
        // in.
        EXPECT_EQ(ftruncate(fd, off_t(bytes.size())), 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        // Closing the descriptor does not remove the block: it stays under its name until the
        // destructor unlinks it.
        close(fd);
        sem_unlink(handoff::EventName().c_str());
        // The count starts at 0, so a later value of 1 means the event was posted and nobody has
        // waited on it.
        event = sem_open(handoff::EventName().c_str(), O_CREAT | O_EXCL, 0600, 0);
    }
    ~PublishedBlock() {
        // SEM_FAILED is no semaphore and must not be closed; the names are removed in either case.
        if (event != SEM_FAILED) sem_close(event);
        sem_unlink(handoff::EventName().c_str());
        shm_unlink(handoff::BlockName().c_str());
    }
    int EventValue() const {
        // The -1 stays when the value cannot be read, which no test can confuse with 0 or 1.
        int v = -1;
        sem_getvalue(event, &v);
        return v;
    }
    sem_t* event = SEM_FAILED;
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
    int eventWhenShown = -1;
    // Queued before HandOff() is called, because that call does not return while the wizard is
    // open. The lambda runs inside it, waits for the modal wizard and copies what it sees into the
    // locals that are checked afterwards.
    QTimer::singleShot(0, [&] {
        guitest::WaitUntil([] { return qobject_cast<QWizard*>(QApplication::activeModalWidget()) != nullptr; });
        auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
        ASSERT_NE(wizard, nullptr);
        auto* page = qobject_cast<CAddingFilesDialog*>(wizard->currentPage());
        ASSERT_NE(page, nullptr);
        shown = page->Edit()->toPlainText();
        backEnabled = wizard->button(QWizard::BackButton)->isEnabled();
        eventWhenShown = block.EventValue();
        EXPECT_EQ(app.m_pCurrentJob != nullptr, true);
        // Dismisses the wizard so that HandOff() below can return.
        wizard->reject();
    });
    EXPECT_EQ(app.HandOff(), 0);
    EXPECT_EQ(eventWhenShown, 1); // the file manager was released before the wizard showed
    // Of the three paths handed over, missing.jpg does not exist and pics stands for its own
    // pictures: x.png is taken, y.txt is no picture and z/deep.png lies one level too deep. Each
    // listed path ends with a newline.
    EXPECT_EQ(shown.toStdString(), dir.File("a.jpg") + "\n" + dir.File("pics/x.png") + "\n");
    EXPECT_FALSE(backEnabled);
    EXPECT_EQ(app.m_pCurrentJob, nullptr);
}

TEST(HandOff, WithoutABlockEndsSilently) {
    // Removes the name in case something left a block behind, so there is surely nothing to read.
    shm_unlink(handoff::BlockName().c_str());
    HandOffApp app;
    EXPECT_EQ(app.HandOff(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(InstallCommand, InstallsThenUninstallsEvenOnAFirstStart) {
    // With the settings file gone, the install has to create it before it can store ExePath.
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    CConverterApp app({"lumenstack"});
    CImageListDialog window(&app);
    window.OnCommand(kCmdInstallShellItem);
    EXPECT_TRUE(settingsroot::Exists());
    EXPECT_EQ(settingsroot::ReadRootString("ExePath"), QCoreApplication::applicationFilePath());
    EXPECT_EQ(dialogs.messages, QStringList{"安装成功!"});
    const QString dolphin = QDir::homePath() + "/.local/share/kio/servicemenus/lumenstack-resize.desktop";
    // the library beside the program wrote its file-manager entries
    EXPECT_TRUE(QFileInfo::exists(dolphin));
    // The same command is sent again and now has to undo the install: ExePath is empty and the
    // service menu file is gone.
    window.OnCommand(kCmdInstallShellItem);
    EXPECT_TRUE(settingsroot::ReadRootString("ExePath").isEmpty());
    EXPECT_EQ(dialogs.messages, (QStringList{"安装成功!", "卸载成功!"}));
    EXPECT_FALSE(QFileInfo::exists(dolphin));
}
