// SPDX-License-Identifier: GPL-3.0-or-later
// The resize and convert wizard end to end, its pages' first-run states, enabling rules and
// validation, the progress dialog, the overwrite question and the colour button.
#include "gui/guitest.h"
#include "widgets/translate.h"

#include "app/converterapp.h"
#include "widgets/controls/colorbutton.h"
#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "widgets/dialogs/overwritedialog.h"
#include "widgets/dialogs/progressdialog.h"
#include "widgets/dialogs/codecdialogs.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "settings/store.h"
#include "support/testsupport.h"
#include "widgets/batchwizard.h"
#include "widgets/mainwnd/imagelistdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QTreeWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTextDocument>
#include <QTimer>
#include <QWizard>

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

// Runs ImageMagick through the shell. `args` goes in unquoted so that it splits into several
// arguments, while the path is quoted; `2>&1` brings the tool's error text into the failure
// message. The checks are EXPECT because an ASSERT cannot be used in a function that returns a
// value, so the path comes back even after a failure and callers test HasFailure() before they go
// on.
std::string MakeImage(const testsupport::TempDir& dir, const std::string& name, const std::string& args) {
    std::string path = dir.File(name);
    const auto made = testsupport::Run("convert " + args + " " + testsupport::ShellQuote(path) + " 2>&1");
    EXPECT_EQ(made.exitCode, 0) << "convert " << args << ": " << made.output;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return path;
}

// Gives null when no modal widget is open or when the one on top is not a wizard. The wizard is
// modal and blocks its opener, so this is of use from a callback that runs inside the wizard's own
// event loop.
QWizard* ActiveWizard() { return qobject_cast<QWizard*>(QApplication::activeModalWidget()); }

/// Fills the pages of the open wizard for a resize into `out` and presses Finish.
void DriveResizeWizard(const QString& out) {
    // Callers queue this function with a zero timer before the blocking call that opens the
    // wizard, so it runs once the wizard's event loop turns. Called directly, it would find no
    // active wizard.
    QWizard* w = ActiveWizard();
    ASSERT_NE(w, nullptr);
    auto* size = qobject_cast<CFormatSizePage*>(w->currentPage());
    ASSERT_NE(size, nullptr);
    size->SelectFormatRow(3); // PNG
    // The order matters: the background box is disabled until resizing is on, and click() does
    // nothing on a disabled button. Both clicks toggle, so they switch the options on when the
    // boxes start cleared, as they do on reset settings.
    size->resizeBox->click();
    size->backgroundBox->click();
    size->colorButton->SetColor(0xFFFFFF);
    size->widthEdit->setText("120");
    size->heightEdit->setText("120");
    // next() validates the page first. If the sizes were refused, the current page would still be
    // the size page, the cast below would give null and the ASSERT would stop the drive there.
    w->next();
    auto* output = qobject_cast<COutputOptionPage*>(w->currentPage());
    ASSERT_NE(output, nullptr);
    output->folderEdit->setText(out);
    output->sequenceRadio->click();
    output->prefixEdit->setText("Pic");
    // Two digits give the numbers 01, 02 and so on, so with the prefix the outputs are Pic01.png,
    // Pic02.png, which is what the callers look for.
    output->digitsEdit->setText("2");
    // Finish validates the output page as well; a folder that does not exist yet raises a question
    // there, which the fixture's scripted dialogs answer.
    w->button(QWizard::FinishButton)->click();
}

/// Each output of DriveResizeWizard (120 wide, padded with white) has its one-colour source's
/// colour in the middle: `channel` 0 red, 1 green, 2 blue at full, the others at zero.
void ExpectMiddleColours(const QString& out, std::initializer_list<std::pair<const char*, int>> expected) {
    for (const auto& [name, channel] : expected) {
        auto px = testsupport::DecodeWithPillow((out + "/" + name).toStdString());
        ASSERT_EQ(px.width, 120) << name;
        // Byte offset of column 60 in row 60, at four bytes a pixel: (60 * 120 + 60) * 4 = 29040.
        // The point lies in the picture and not in the white padding: a 300x100 source becomes
        // 120x40 and fills rows 40 to 79.
        const size_t middle = (60 * 120 + 60) * 4;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(px.data[middle + size_t(ch)], ch == channel ? 255 : 0) << name << " channel " << ch;
    }
}

} // namespace

// Fixture for the tests that need the application object and scripted dialogs. The members are
// built before SetUp runs, so each test starts with a live application, empty dialog records,
// reset settings and no overwrite hook. `dialogs_` is declared last and is therefore destroyed
// before `app_`.
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::ResetSettings();
        COverwriteDialog::SetHook(nullptr);
    }
    // The hook is static and outlives a test. ResizeEndToEnd installs one that captures a local
    // counter by reference, so leaving it in place would let a later test call into a dead stack
    // frame.
    void TearDown() override { COverwriteDialog::SetHook(nullptr); }
    CConverterApp app_;
    guitest::ScriptedDialogs dialogs_;
};

// The batch takes the files in the order the list shows them after a header click, so the
// numbered names follow it: added b, a, c; sorted by resolution, largest first: b, c, a.
TEST_F(WizardTest, TheListsSortOrderIsTheBatchAndNumberingOrder) {
    testsupport::TempDir dir;
    // The sizes make the possible orders distinct: added b, a, c; by name a, b, c; by rising
    // resolution a, c, b. A sort that did nothing, or that used the name, would fail the checks
    // below.
    const QString b = QString::fromStdString(MakeImage(dir, "b.png", "-size 300x100 xc:red"));
    const QString a = QString::fromStdString(MakeImage(dir, "a.png", "-size 100x40 xc:lime"));
    const QString c = QString::fromStdString(MakeImage(dir, "c.png", "-size 200x90 xc:blue"));
    ASSERT_FALSE(HasFailure()) << "the pictures could not be made";
    CImageListDialog window(&app_);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QString& f : {b, a, c}) window.AddFile(f);
    // The resolution column is filled in after AddFile returns. Sorting before the pending count
    // reaches zero would order rows whose resolution is not known yet.
    ASSERT_TRUE(guitest::WaitUntil([&] { return window.PendingDetails() == 0; }));
    QHeaderView* header = window.List()->header();
    // Section 1 is the resolution column. The ten pixels keep the click away from the section's
    // left edge, where a header takes a press as the start of a column resize.
    const QPoint resolution(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, resolution); // smallest first
    EXPECT_EQ(window.Paths(), (QStringList{a, c, b}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, resolution); // largest first
    ASSERT_EQ(window.Paths(), (QStringList{b, c, a}));

    const QString out = QString::fromStdString(dir.File("out"));
    // Queued before the command because OnCommand opens the modal wizard and comes back when the
    // batch is over. The lambda may capture `out` by reference for the same reason: it runs while
    // this frame is still waiting in OnCommand.
    QTimer::singleShot(0, [&] { DriveResizeWizard(out); });
    window.OnCommand(kCmdBatchConvert);
    // The channels follow the sorted list: b is red (0), c is blue (2), a is lime (1). Had the
    // batch used the order of adding, they would read 0, 1, 2. Lime is used since ImageMagick's
    // "green" is not at full strength.
    ExpectMiddleColours(out, {{"Pic01.png", 0}, {"Pic02.png", 2}, {"Pic03.png", 1}});
}

// Add Folder with its sub-folders: the outputs mirror the tree, numbered in list order, and
// the check box is shown as the user left it.
TEST_F(WizardTest, AFolderTreeAddedWithItsSubfoldersComesOutMirrored) {
    testsupport::TempDir dir;
    // MakeImage does not create parent folders, so the whole chain has to exist before the first
    // picture is written.
    std::filesystem::create_directories(dir.File("trip/day1/evening"));
    // The three files share one name and differ in colour, so the middle pixel of an output tells
    // which folder its source came from.
    MakeImage(dir, "trip/a.png", "-size 30x20 xc:red");
    MakeImage(dir, "trip/day1/a.png", "-size 30x20 xc:lime");
    MakeImage(dir, "trip/day1/evening/a.png", "-size 30x20 xc:blue");
    ASSERT_FALSE(HasFailure()) << "the pictures could not be made";
    CImageListDialog window(&app_);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    dialogs_.folderToPick = QString::fromStdString(dir.File("trip"));
    dialogs_.subfoldersToPick = true;
    auto* addFolder = window.findChild<QPushButton*>("addFolderButton");
    ASSERT_NE(addFolder, nullptr);
    addFolder->click();
    // Checked straight after the click, without waiting: the folder has been scanned and its files
    // listed by the time click() returns. Just the rows' details arrive later.
    ASSERT_EQ(window.Paths().size(), 3);
    ASSERT_TRUE(guitest::WaitUntil([&] { return window.PendingDetails() == 0; }));

    const QString out = QString::fromStdString(dir.File("out"));
    QTimer::singleShot(0, [&] { DriveResizeWizard(out); });
    window.OnCommand(kCmdBatchConvert);
    // The sub-folder parts are relative to the picked folder, so "trip" itself does not appear in
    // the output. Numbering runs on through the tree and does not start again at 01 in each
    // folder.
    ExpectMiddleColours(out, {{"Pic01.png", 0}, {"day1/Pic02.png", 1}, {"day1/evening/Pic03.png", 2}});
    // The next Add Folder shows the check box as it was left; a folder added without it
    // goes flat, as ever.
    dialogs_.subfoldersToPick = false;
    // Empties the list so that the count below covers the second Add Folder alone.
    window.findChild<QPushButton*>("clearButton")->click();
    addFolder->click();
    // `subfoldersToPick` is what the scripted user answers this time, false; `subfoldersShown` is
    // the state in which the box was presented, still true from the first pick. Without
    // sub-folders just trip/a.png is added, hence one path.
    EXPECT_TRUE(dialogs_.subfoldersShown);
    EXPECT_EQ(window.Paths().size(), 1);
}

TEST_F(WizardTest, ResizeEndToEnd) {
    testsupport::TempDir dir;
    QStringList files;
    files << QString::fromStdString(MakeImage(dir, "a.png", "-size 640x480 gradient:red-blue"))
          << QString::fromStdString(MakeImage(dir, "b.jpg", "-size 400x300 gradient:green-yellow"))
          << QString::fromStdString(MakeImage(dir, "c.png", "-size 100x50 gradient:black-white"));
    ASSERT_FALSE(HasFailure()) << "the pictures to resize could not be made";
    // Neither "out" nor "out/new" exists. Making both levels takes a single question, as the count
    // below checks.
    const QString out = QString::fromStdString(dir.File("out/new"));

    QTimer::singleShot(0, [&] { DriveResizeWizard(out); });
    RunConvertWizard(nullptr, files);
    // Read through a static function because the progress dialog is created inside
    // RunConvertWizard and the test never holds a pointer to it.
    EXPECT_EQ(CProgressDialog::LastCounterHistory(), (QStringList{"1 / 3", "2 / 3", "3 / 3"}));
    ASSERT_EQ(dialogs_.questions.size(), 1); // the folder did not exist
    EXPECT_TRUE(dialogs_.questions[0].contains(out));
    for (const char* name : {"Pic01.png", "Pic02.png", "Pic03.png"}) {
        auto px = testsupport::DecodeWithPillow((out + "/" + name).toStdString());
        EXPECT_EQ(px.width, 120) << name;
        EXPECT_EQ(px.height, 120) << name;
    }
    // the first image sits between 15 white rows above and below
    auto first = testsupport::DecodeWithPillow((out + "/Pic01.png").toStdString());
    // 640x480 fitted into 120 is 120x90, which leaves (120 - 90) / 2 = 15 white rows above, rows 0
    // to 14. Index + 1 is the green channel: 255 in white row 14, and not 255 in row 15, where the
    // red-blue gradient begins.
    EXPECT_EQ(first.data[(14 * 120 + 60) * 4 + 1], 255);
    EXPECT_NE(first.data[(15 * 120 + 60) * 4 + 1], 255);
    EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join('\n').toStdString();
    // A batch that wrote everything still says so, and where.
    ASSERT_EQ(dialogs_.summaries.size(), 1);
    EXPECT_EQ(dialogs_.summaries[0].written, 3);
    EXPECT_EQ(dialogs_.summaries[0].failed, 0);
    EXPECT_TRUE(dialogs_.summaries[0].lines.isEmpty());
    EXPECT_EQ(dialogs_.summaries[0].outputFolder, out);

    auto store = settingsroot::Open();
    // What the store must hold after a finished wizard on reset settings. The algorithm and the By
    // Width and By Height entries are not touched by DriveResizeWizard, so these rows check that
    // first-run values are written too.
    const std::pair<const char*, QVariant> expected[] = {
        {"Conversion Options/Format", 3},         {"Conversion Options/Is Thumb", 1},
        {"Conversion Options/Width", 120},        {"Conversion Options/Height", 120},
        {"Conversion Options/Back Color", 0xFFFFFF}, {"Conversion Options/Is back color", 1},
        {"Conversion Options/By Width", 1},       {"Conversion Options/By Height", 0},
        {"Image Options/algorithm", 2},           {"Conversion Options/Directory", out},
        {"Conversion Options/File Name Option", 2}, {"Conversion Options/Prefix", "Pic"},
        {"Conversion Options/Number", 2},
    };
    // Compared as strings because the settings backend may hand a number back as text; 3 and "3"
    // then count as equal.
    for (const auto& [key, value] : expected) EXPECT_EQ(store->value(key).toString(), value.toString()) << key;

    // A second run meets the outputs: Yes for All asks once and overwrites all three.
    int asked = 0;
    // Yes for All has to stick for the rest of the batch: three outputs collide, yet the hook may
    // be called once. The counter is captured by reference, which holds as the batch ends before
    // this frame does.
    COverwriteDialog::SetHook([&](const QString&) {
        ++asked;
        return OverwriteAnswer::YesForAll;
    });
    // Cutting the old outputs to ten bytes marks them. A file that is larger than ten bytes after
    // the second run must have been written again, while a skipped one would keep the mark.
    for (const char* name : {"Pic01.png", "Pic02.png", "Pic03.png"}) QFile::resize(out + "/" + name, 10);
    QTimer::singleShot(0, [&] { DriveResizeWizard(out); });
    RunConvertWizard(nullptr, files);
    EXPECT_EQ(asked, 1);
    for (const char* name : {"Pic01.png", "Pic02.png", "Pic03.png"}) EXPECT_GT(QFileInfo(out + "/" + name).size(), 10) << name;
}

// The fourth naming choice, typed as a user would: the files land where the planned list
// said while the pattern was typed, and the sample names the first of them.
TEST_F(WizardTest, APatternTypedOnThePageWritesTheFilesWhereThePlannedListSaid) {
    testsupport::TempDir dir;
    // The date arguments carry their own single quotes because they are pasted into a shell
    // command and contain a space. The three dates fall into two month folders, with Christmas and
    // Eve sharing one.
    const std::pair<const char*, const char*> photos[] = {
        {"Christmas.jpg", "-DateTimeOriginal='2026:12:24 18:30:05'"},
        {"Summer.jpg", "-DateTimeOriginal='2025:07:01 12:00:00'"},
        {"Eve.jpg", "-DateTimeOriginal='2026:12:23 20:00:00'"},
    };
    QStringList files;
    for (const auto& [name, tags] : photos) {
        const std::string path = dir.File(std::string("card/") + name);
        std::filesystem::create_directories(dir.File("card"));
        // `&&` makes the exit code cover both tools, so a failure to draw the picture or to write
        // its tag stops the test here.
        ASSERT_EQ(testsupport::Run("/usr/bin/convert -size 32x24 gradient:red-blue " + testsupport::ShellQuote(path) +
                                   " && exiftool -q -overwrite_original " + tags + " " + testsupport::ShellQuote(path))
                      .exitCode,
                  0);
        files << QString::fromStdString(path);
    }
    // No EXIF: the file's own time names it.
    const std::string plain = dir.File("card/plain.png");
    // `touch -d` pins the modification time to April 2019. Otherwise the file would carry the time
    // of the test run and its folder could not be predicted.
    ASSERT_EQ(testsupport::Run("/usr/bin/convert -size 16x8 xc:lime " + testsupport::ShellQuote(plain) + " && touch -d " +
                               testsupport::ShellQuote("2019-04-05 06:07:08") + " " + testsupport::ShellQuote(plain))
                  .exitCode,
              0);
    files << QString::fromStdString(plain);
    const QString out = QString::fromStdString(dir.File("out"));

    QStringList planned;
    QString sample;
    // The lambda copies what the page shows into `planned` and `sample`, because the page is out
    // of reach once RunConvertWizard has returned. The comparisons with the written files are made
    // afterwards.
    QTimer::singleShot(0, [&] {
        QWizard* w = ActiveWizard();
        ASSERT_NE(w, nullptr);
        // A check that fails below ends the wizard, so that the test goes on to report it.
        struct CancelLeftOpen {
            QWizard* wizard;
            // Runs on each way out of the lambda, including the early return of a failed ASSERT.
            // Rejecting the wizard lets RunConvertWizard return instead of waiting for a user.
            // After a successful Finish the wizard is no longer visible and nothing is done.
            ~CancelLeftOpen() {
                if (wizard->isVisible()) wizard->reject();
            }
        } cancel{w};
        auto* size = qobject_cast<CFormatSizePage*>(w->currentPage());
        ASSERT_NE(size, nullptr);
        size->SelectFormatRow(3); // PNG
        w->next();
        auto* output = qobject_cast<COutputOptionPage*>(w->currentPage());
        ASSERT_NE(output, nullptr);
        output->folderEdit->setText(out);
        output->patternRadio->click();
        EXPECT_TRUE(output->patternEdit->isEnabled());
        EXPECT_FALSE(output->prefixEdit->isEnabled());
        // Selects the text already in the field so that the first key replaces it; without this
        // the keys would be added to the existing pattern.
        output->patternEdit->selectAll();
        // Key events are sent because setText() does not emit textEdited. `{n:3}` pads the number
        // to three digits, which is why the wait below looks for "_004" in the fourth row: it
        // shows that the list reflects the finished pattern and not a half-typed one.
        QTest::keyClicks(output->patternEdit, "{date:%Y}/{date:%m}/{name}_{n:3}");
        // The list follows once the keys pause.
        ASSERT_TRUE(guitest::WaitUntil(
            [&] { return output->plannedList->count() == 4 && output->plannedList->item(3)->text().contains("_004"); },
            5000));
        for (int i = 0; i < output->plannedList->count(); ++i) {
            const QString row = output->plannedList->item(i)->text();
            // The planned target stands at the end of the row, behind the arrow. Adding 3 steps
            // over the arrow and the two characters after it, leaving the bare path.
            planned << row.mid(row.indexOf(QStringLiteral("\u2192")) + 3);
        }
        sample = output->sampleEdit->text();
        w->button(QWizard::FinishButton)->click();
    });
    RunConvertWizard(nullptr, files);
    // The folders come from each picture's date, 2026:12:24 giving 2026/12, and plain.png uses its
    // file time, giving 2019/04. The number follows the list and not the folder: Eve is _003
    // although it is the second file in 2026/12.
    const QStringList expected = {out + "/2026/12/Christmas_001.png", out + "/2025/07/Summer_002.png",
                                  out + "/2026/12/Eve_003.png", out + "/2019/04/plain_004.png"};
    EXPECT_EQ(planned, expected);
    // Stops here when a check in the lambda failed, since the wizard was then cancelled and the
    // summary and files looked at below need not exist.
    ASSERT_FALSE(HasFailure()) << "the wizard did not get to its Finish";
    // The sample is relative to the output folder, whereas the planned rows hold full paths.
    EXPECT_EQ(sample, "2026/12/Christmas_001.png");
    ASSERT_EQ(dialogs_.summaries.size(), 1);
    EXPECT_EQ(dialogs_.summaries[0].written, 4);
    int found = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out.toStdString()))
        if (entry.is_regular_file()) ++found;
    EXPECT_EQ(found, 4) << "nothing beside the planned files";
    for (const QString& target : planned) {
        const auto px = testsupport::DecodeWithPillow(target.toStdString());
        EXPECT_TRUE(px.Valid()) << target.toStdString();
    }
    // The store keeps the pattern for the next batch, beside the scheme's own value.
    auto store = settingsroot::Open();
    EXPECT_EQ(store->value("Conversion Options/Pattern Naming").toInt(), 1);
    EXPECT_EQ(store->value("Conversion Options/Name Pattern").toString(), "{date:%Y}/{date:%m}/{name}_{n:3}");
    // Choosing a pattern is recorded under its own key. On reset settings the older naming key
    // therefore stays absent and is not filled with a fourth value.
    EXPECT_FALSE(store->contains("Conversion Options/File Name Option"));
}

TEST_F(WizardTest, EmptyListShowsNothing) {
    // No timer is queued here, so the call has to return by itself; a wizard opened for an empty
    // list would wait for input and hang the test.
    RunConvertWizard(nullptr, {});
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WizardTest, FailuresAreListedAfterTheBatch) {
    testsupport::TempDir dir;
    QStringList files;
    files << QString::fromStdString(MakeImage(dir, "ok.png", "-size 64x48 gradient:red-blue"));
    // The start of a PNG signature followed by bytes that do not continue it, so the name promises
    // a PNG that cannot be decoded.
    testsupport::WriteBytes(dir.File("broken.png"), {0x89, 'P', 'N', 'G', 1, 2});
    files << QString::fromStdString(dir.File("broken.png"));
    // A camera JPEG whose data ends early is written, and listed with its warning.
    auto cut = testsupport::ReadBytes(MakeImage(dir, "cut.jpg", "-size 64x48 gradient:red-blue"));
    // Keeping the first two thirds leaves the JPEG's headers and part of its image data, so there
    // is still a picture to decode. The shortened bytes then replace the complete file.
    cut.resize(cut.size() * 2 / 3);
    testsupport::WriteBytes(dir.File("cut.jpg"), cut);
    files << QString::fromStdString(dir.File("cut.jpg"));
    ASSERT_FALSE(HasFailure()) << "the pictures to resize could not be made";
    QTimer::singleShot(0, [&] { DriveResizeWizard(QString::fromStdString(dir.File("out"))); });
    RunConvertWizard(nullptr, files);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    ASSERT_EQ(dialogs_.summaries.size(), 1);
    const BatchSummary& summary = dialogs_.summaries[0];
    // The counts overlap: three files give two written and one failed, and the one with a warning
    // is among the written. That makes two summary lines, one for the failure and one for the
    // warning; ok.png gets none.
    EXPECT_EQ(summary.written, 2);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.warned, 1);
    ASSERT_EQ(summary.lines.size(), 2);
    EXPECT_TRUE(summary.lines[0].startsWith(QString::fromStdString(dir.File("broken.png") + ": cannot be read")))
        << summary.lines[0].toStdString();
    EXPECT_TRUE(summary.lines[1].startsWith(QString::fromStdString(dir.File("cut.jpg") + ": JPEG data cut short")))
        << summary.lines[1].toStdString();
    // The comparison stops after 44 characters, in the middle of the last word, so the rest of the
    // headline is not tied down here.
    EXPECT_EQ(SummaryHeadline(summary).left(44), "2 written, 0 skipped, 1 failed, 1 with warni");
    int written = 0;
    // Valid() is a bool, so each output that decodes adds one. Counting decodable files confirms
    // that the cut JPEG gave a usable picture and that nothing was left behind for the broken one.
    for (const auto& e : std::filesystem::directory_iterator(dir.File("out")))
        written += testsupport::DecodeWithPillow(e.path().string()).Valid();
    EXPECT_EQ(written, 2); // ok.png and cut.jpg
}

// Hundreds of failures scroll in a dialog that fits on the screen; the folder button opens
// the output folder through the desktop.
TEST_F(WizardTest, SummaryDialogFitsTheScreenAndOpensTheFolder) {
    BatchSummary summary;
    summary.failed = 216;
    // arg() replaces both places of `%1`, so one number names the source and its output.
    for (int i = 0; i < 216; ++i) summary.lines << QString("/photos/%1.jpg: cannot be written as /out/%1.wmf (no room)").arg(i);
    summary.outputFolder = "/out/My Pictures";
    CBatchSummaryDialog dialog(summary);
    dialog.show();
    const QRect screen = dialog.screen()->availableGeometry();
    EXPECT_LE(dialog.height(), screen.height());
    // The size hint is checked beside the actual height, because a hint that grew with the 216
    // lines would push the dialog past the screen at the next layout.
    EXPECT_LE(dialog.sizeHint().height(), screen.height());
    EXPECT_TRUE(dialog.list->isVisible());
    EXPECT_EQ(dialog.list->document()->blockCount(), 216);
    EXPECT_TRUE(dialog.headline->text().contains("216 failed"));
    dialog.openFolderButton->click();
    EXPECT_EQ(dialogs_.openedUrls, QStringList{"file:///out/My Pictures"});
    dialog.closeButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // With no lines there is nothing to list, and with no output folder there is nothing to open,
    // so the list is hidden and the button disabled.
    BatchSummary nothing;
    CBatchSummaryDialog empty(nothing);
    empty.show();
    EXPECT_FALSE(empty.list->isVisible());
    EXPECT_FALSE(empty.openFolderButton->isEnabled());
}

TEST_F(WizardTest, FormatPageFirstRunAndEnablingRules) {
    // Declared before the wizard so that it is destroyed after it: the page works on this recipe,
    // and the wizard owns and deletes its pages.
    Recipe recipe = guitest::FromStore(ConvertRecipe());
    QWizard w;
    auto* page = new CFormatSizePage(recipe);
    w.addPage(page);
    // A second page keeps the tested one from being the final page. restart() then enters the
    // first page and initialises it, without the wizard ever being shown.
    w.addPage(new QWizardPage);
    w.restart();
    // "Same as the source" first and chosen; then JPEG, PNG, WebP, AVIF and JPEG XL before the
    // others, each entry holding its stored row number.
    ASSERT_EQ(size_t(page->formatCombo->count()), imaging::OutputFormats().size() + 1);
    EXPECT_EQ(page->formatCombo->itemText(0), "Same as the source");
    EXPECT_EQ(page->formatCombo->currentIndex(), 0);
    EXPECT_EQ(page->SelectedFormatRow(), imaging::kSourceFormatRow);
    const int firstIds[] = {imaging::kFormatJpeg, imaging::kFormatPng, imaging::kFormatWebp, imaging::kFormatAvif,
                            imaging::kFormatJxl};
    // Position and stored row differ: the entry at position i + 1 carries the row number as its
    // item data, so the format is looked up through the data and not through the position.
    for (int i = 0; i < int(std::size(firstIds)); ++i)
        EXPECT_EQ(imaging::OutputFormatAt(page->formatCombo->itemData(i + 1).toInt()).formatId, firstIds[i]) << i;
    // A set drops duplicates, so if two entries carried the same row its size would fall short of
    // the number of formats.
    std::set<int> rows;
    for (int i = 1; i < page->formatCombo->count(); ++i) {
        const int row = page->formatCombo->itemData(i).toInt();
        rows.insert(row);
        EXPECT_EQ(page->formatCombo->itemText(i), FormatDescription(imaging::OutputFormats()[size_t(row)].displayName));
    }
    EXPECT_EQ(rows.size(), imaging::OutputFormats().size()); // every row once
    EXPECT_FALSE(page->optionsButton->isEnabled());
    EXPECT_FALSE(page->resizeBox->isChecked());
    EXPECT_EQ(page->widthEdit->text(), "120");
    EXPECT_EQ(page->heightEdit->text(), "120");
    EXPECT_TRUE(page->byWidthBox->isChecked());
    EXPECT_FALSE(page->byHeightBox->isChecked());
    EXPECT_EQ(page->colorButton->GetColor(), 0);
    EXPECT_FALSE(page->backgroundBox->isChecked());
    EXPECT_EQ(page->interpolationCombo->currentText(), "Bilinear 2 (pixel center)");
    for (QWidget* wdg : std::initializer_list<QWidget*>{page->widthEdit, page->heightEdit, page->widthLabel, page->heightLabel,
                                                        page->backgroundBox, page->byWidthBox, page->byHeightBox, page->colorButton})
        EXPECT_FALSE(wdg->isEnabled()) << wdg->objectName().toStdString();

    page->resizeBox->click();
    EXPECT_TRUE(page->widthEdit->isEnabled());
    EXPECT_TRUE(page->byWidthBox->isEnabled());
    EXPECT_FALSE(page->colorButton->isEnabled());
    page->backgroundBox->click();
    // Two rules meet here: the colour button needs both resizing and background on, while the By
    // Width and By Height choices need resizing on and background off. Clicking the background box
    // twice checks both directions.
    EXPECT_FALSE(page->byWidthBox->isEnabled());
    EXPECT_TRUE(page->colorButton->isEnabled());
    page->backgroundBox->click();
    EXPECT_TRUE(page->byWidthBox->isEnabled());
    page->byWidthBox->click(); // clicking the checked one leaves it checked
    EXPECT_TRUE(page->byWidthBox->isChecked());
    page->byHeightBox->click();
    EXPECT_TRUE(page->byHeightBox->isChecked());
    EXPECT_FALSE(page->byWidthBox->isChecked());
    for (int row = 0; row < int(imaging::OutputFormats().size()); ++row) {
        page->SelectFormatRow(row);
        // JPEG, GIF, PNG and TIFF, and the newer formats from WebP (row 12) on
        EXPECT_EQ(page->optionsButton->isEnabled(), (row >= 1 && row <= 4) || row >= 12) << row;
    }
}

TEST_F(WizardTest, FormatPageFillsTheJob) {
    CImageJob job(guitest::FromStore(ConvertRecipe()));
    QWizard w;
    auto* page = new CFormatSizePage(job.recipe);
    w.addPage(page);
    w.addPage(new QWizardPage);
    w.restart();
    page->SelectFormatRow(5);
    page->interpolationCombo->setCurrentIndex(7);
    EXPECT_TRUE(page->validatePage());
    // The row number is not the format id: row 5 has id 7, and row 11 further down has id 13. The
    // list index and the method are also offset, by one: index 7 becomes Method() 8, and the store
    // keeps the index.
    EXPECT_EQ(job.recipe.output.FormatId(), 7);
    EXPECT_EQ(job.recipe.output.Extension(), ".tga");
    EXPECT_EQ(jobsupport::SizeOf(job.recipe)->Method(), 8);
    EXPECT_FALSE(jobsupport::SizeOf(job.recipe)->fill);
    EXPECT_EQ(job.recipe.output.codec.jpegQuality, 70);
    // Going on writes nothing to the store; the finished wizard writes the page's choices.
    EXPECT_FALSE(settingsroot::Open()->contains("Image Options/algorithm"));
    {
        // The block closes this store before the next lines open the settings again, so the values
        // are written out by the time they are read.
        auto store = settingsroot::Open();
        page->StoreChoices(*store);
    }
    EXPECT_EQ(settingsroot::Open()->value("Image Options/algorithm").toInt(), 7);
    EXPECT_EQ(settingsroot::Open()->value("Conversion Options/Format").toInt(), 5);
    // The page can be validated again after a change, as happens when the user goes back. The
    // second pass replaces the earlier choices in the recipe.
    page->SelectFormatRow(11);
    page->interpolationCombo->setCurrentIndex(1);
    EXPECT_TRUE(page->validatePage());
    EXPECT_EQ(job.recipe.output.FormatId(), 13);
    EXPECT_EQ(job.recipe.output.Extension(), ".pgx");
    EXPECT_EQ(jobsupport::SizeOf(job.recipe)->Method(), 2);
}

TEST_F(WizardTest, StoredValuesOutOfRangeFallBack) {
    auto store = settingsroot::Open();
    store->setValue("Conversion Options/Format", 42);
    store->setValue("Image Options/algorithm", 9);
    // Writes the values out now, because the recipe below is loaded through the settings and not
    // from this open store.
    store->sync();
    CImageJob job(guitest::FromStore(ConvertRecipe()));
    QWizard w;
    auto* page = new CFormatSizePage(job.recipe);
    w.addPage(page);
    w.addPage(new QWizardPage);
    w.restart();
    // The page selects no format for a stored row that does not exist, but it still validates, and
    // the recipe falls back to the first row. The bad algorithm number likewise ends as Method()
    // 2, the value that list index 1 gives.
    EXPECT_EQ(page->formatCombo->currentIndex(), -1);
    EXPECT_FALSE(page->optionsButton->isEnabled());
    EXPECT_TRUE(page->validatePage());
    EXPECT_EQ(job.recipe.output.FormatId(), 1); // the first row
    EXPECT_EQ(jobsupport::SizeOf(job.recipe)->Method(), 2);
}

TEST_F(WizardTest, SizeValidationKeepsTheWizardOnThePage) {
    // 0 and 30001 lie just outside the range and get the message naming the limits; an empty text
    // and "12a" are not numbers at all and get the shorter one.
    const struct {
        const char* width;
        const char* prompt;
    } cases[] = {
        {"0", "Please enter an integer between 1 and 30000."},
        {"30001", "Please enter an integer between 1 and 30000."},
        {"", "Please enter an integer."},
        {"12a", "Please enter an integer."},
    };
    for (const auto& c : cases) {
        Recipe recipe = guitest::FromStore(ConvertRecipe());
        QWizard w;
        auto* page = new CFormatSizePage(recipe);
        w.addPage(page);
        w.addPage(new QWizardPage);
        w.restart();
        // `dialogs_` belongs to the fixture and collects messages across the loop. Clearing it
        // lets the size check prove that this case raised exactly one message.
        dialogs_.messages.clear();
        page->widthEdit->setText(c.width); // refused even while resizing is off
        EXPECT_FALSE(page->validatePage()) << c.width;
        ASSERT_EQ(dialogs_.messages.size(), 1) << c.width;
        EXPECT_EQ(dialogs_.messages[0], c.prompt);
    }
}

TEST_F(WizardTest, OutputPageFirstRunRulesAndValidation) {
    Recipe recipe = guitest::FromStore(ConvertRecipe());
    QWizard w;
    // The output page is placed second so that next() enters it, which is when a wizard page is
    // initialised from the recipe.
    w.addPage(new QWizardPage);
    auto* page = new COutputOptionPage(recipe);
    w.addPage(page);
    w.restart();
    w.next();
    EXPECT_EQ(page->folderEdit->text(), QDir::homePath() + "/ConvImages");
    EXPECT_TRUE(page->titleRadio->isChecked());
    EXPECT_FALSE(page->prefixEdit->isEnabled());
    EXPECT_FALSE(page->digitsEdit->isEnabled());
    // No file listed: an example, named by the scheme chosen in the source's format.
    EXPECT_EQ(page->sampleEdit->text(), "example.jpg");
    EXPECT_TRUE(page->warningLabel->isHidden());

    page->sequenceRadio->click();
    EXPECT_TRUE(page->prefixEdit->isEnabled());
    page->prefixEdit->setText("Img");
    // setText() emits textChanged but not textEdited, which a user's typing would. The signal is
    // sent by hand so that the sample follows: prefix "Img" with three digits gives Img001.
    emit page->prefixEdit->textEdited("Img");
    page->digitsEdit->setText("3");
    emit page->digitsEdit->textEdited("3");
    EXPECT_EQ(page->sampleEdit->text(), "Img001.jpg");

    page->overwriteBox->click();
    EXPECT_FALSE(page->folderEdit->isEnabled());
    EXPECT_FALSE(page->prefixEdit->isEnabled());
    // isHidden() is used because the wizard is never shown: isVisible() would be false for the
    // label whatever the page did with it.
    EXPECT_FALSE(page->warningLabel->isHidden());
    page->overwriteBox->click();
    // Unticking the box brings back the state that belongs to the chosen radio, so the prefix is
    // enabled again because the sequence choice is still selected.
    EXPECT_TRUE(page->prefixEdit->isEnabled());
    EXPECT_TRUE(page->warningLabel->isHidden());

    dialogs_.messages.clear();
    page->digitsEdit->setText("21");
    EXPECT_FALSE(page->validatePage());
    ASSERT_FALSE(dialogs_.messages.isEmpty());
    EXPECT_EQ(dialogs_.messages.back(), "Please enter an integer between 1 and 20.");
}

TEST_F(WizardTest, OutputPageFolderChecks) {
    testsupport::TempDir dir;
    CImageJob job(guitest::FromStore(ConvertRecipe()));
    QWizard w;
    w.addPage(new QWizardPage);
    auto* page = new COutputOptionPage(job.recipe);
    w.addPage(page);
    w.restart();
    w.next();
    // answered No: stays, nothing created, nothing stored, the recipe as it was
    dialogs_.answerYes = false;
    // Remembered so that the refused validation can be shown to leave the recipe alone: the page
    // has to check the folder before it writes to the recipe.
    const std::string before = job.recipe.output.outputDir;
    page->folderEdit->setText(QString::fromStdString(dir.File("Out/New")));
    EXPECT_FALSE(page->validatePage());
    // Looks at the upper level "Out", so a half-made path would be noticed too.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.File("Out"))));
    EXPECT_FALSE(settingsroot::Open()->contains("Conversion Options/Directory"));
    EXPECT_EQ(job.recipe.output.outputDir, before);
    // a bare relative name cannot be made
    dialogs_.answerYes = true;
    dialogs_.messages.clear();
    page->folderEdit->setText("NoSuchRelativeFolder");
    EXPECT_FALSE(page->validatePage());
    EXPECT_EQ(dialogs_.messages, QStringList{"Invalid Directory!"});
    // overwrite originals: option 3 in the job, never in the store
    page->folderEdit->setText(QString::fromStdString(dir.File("Out/New")));
    page->overwriteBox->click();
    EXPECT_TRUE(page->validatePage());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dir.File("Out/New"))).isDir());
    EXPECT_TRUE(job.recipe.output.overSources);
    {
        auto store = settingsroot::Open();
        page->StoreChoices(*store);
    }
    EXPECT_EQ(settingsroot::Open()->value("Conversion Options/Directory").toString().toStdString(), dir.File("Out/New"));
    // toInt() gives 0 for a missing key as well as for a stored 0, so this accepts either and
    // rejects a stored 3.
    EXPECT_EQ(settingsroot::Open()->value("Conversion Options/File Name Option").toInt(), 0);
}

TEST_F(WizardTest, StoredNameOptions) {
    const struct {
        int stored;
        // Stored value 7 belongs to no radio button and ends on the sequence choice, the same as
        // 2. The prefix field is enabled exactly when that choice is selected.
        bool title, full, sequence;
    } cases[] = {{2, false, false, true}, {1, false, true, false}, {7, false, false, true}};
    for (const auto& c : cases) {
        auto store = settingsroot::Open();
        store->setValue("Conversion Options/File Name Option", c.stored);
        store->sync();
        Recipe recipe = guitest::FromStore(ConvertRecipe());
        QWizard w;
        w.addPage(new QWizardPage);
        auto* page = new COutputOptionPage(recipe);
        w.addPage(page);
        w.restart();
        w.next();
        EXPECT_EQ(page->titleRadio->isChecked(), c.title) << c.stored;
        EXPECT_EQ(page->fullNameRadio->isChecked(), c.full) << c.stored;
        EXPECT_EQ(page->sequenceRadio->isChecked(), c.sequence) << c.stored;
        EXPECT_EQ(page->prefixEdit->isEnabled(), c.sequence) << c.stored;
    }
}

TEST_F(WizardTest, CodecDialogs) {
    // One set of options passes through all the dialogs below. accept() writes the choices both to
    // this object and to the store; reject() writes to neither.
    CodecOptions options;
    {
        CJpegOptionDialog jpeg(options);
        EXPECT_EQ(jpeg.CheckedControl(), 1138);
        EXPECT_EQ(jpeg.QualitySlider()->value(), 70);
        EXPECT_EQ(jpeg.QualityText(), "70");
        jpeg.QualitySlider()->setValue(100);
        EXPECT_EQ(jpeg.QualityText(), "100");
        jpeg.CheckControl(1139);
        jpeg.accept();
    }
    auto store = settingsroot::Open();
    EXPECT_EQ(store->value("Image Options/jpeg quality").toInt(), 100);
    EXPECT_EQ(store->value("Image Options/jpeg").toInt(), 16);
    // Pairs each radio's control id with the number stored for it. The dialogs share `options`, so
    // each round starts from the choice the previous one left, and the last round ends on 4.
    const struct {
        int radio, value;
    } tiff[] = {{1144, 32773}, {1145, 7}, {1146, 5}, {1143, 4}};
    for (const auto& t : tiff) {
        CTiffOptionDialog d(options);
        d.CheckControl(t.radio);
        d.accept();
        EXPECT_EQ(settingsroot::Open()->value("Image Options/tif").toInt(), t.value);
    }
    {
        CGifOptionDialog gif(options);
        EXPECT_EQ(gif.CheckedControl(), 1138);
        gif.CheckControl(1142);
        gif.reject(); // Cancel changes nothing
    }
    EXPECT_EQ(options.gifCompression, 0);
    EXPECT_FALSE(settingsroot::Open()->contains("Image Options/gif"));
    {
        CPngOptionDialog png(options);
        EXPECT_EQ(png.CheckedControl(), 1138);
    }
    // With no match the dialog reports -1 and leaves the group without a selection; it does not
    // quietly pick a default.
    options.tiffCompression = 99; // a stored value no radio matches
    CTiffOptionDialog odd(options);
    EXPECT_EQ(odd.CheckedControl(), -1);

    // The newer formats' dialogs: the row's radios and a slider per number, stored on OK.
    {
        std::unique_ptr<QDialog> dialog = MakeCodecOptionDialog(imaging::kWebpCodec, options, nullptr);
        auto* webp = dynamic_cast<CSliderOptionDialog*>(dialog.get());
        ASSERT_NE(webp, nullptr);
        EXPECT_EQ(webp->CheckedControl(), 1138); // lossy
        ASSERT_NE(webp->SliderFor(&CodecOptions::webpQuality), nullptr);
        EXPECT_EQ(webp->SliderFor(&CodecOptions::webpQuality)->value(), 80);
        // The lossless setting is shown as radio buttons, so asking for its slider gives null.
        // Checking 1139 below sets it to 1, and the quality is stored along with it even though
        // lossless is chosen.
        EXPECT_EQ(webp->SliderFor(&CodecOptions::webpLossless), nullptr);
        webp->SliderFor(&CodecOptions::webpQuality)->setValue(42);
        webp->CheckControl(1139);
        webp->accept();
    }
    EXPECT_EQ(options.webpQuality, 42);
    EXPECT_EQ(options.webpLossless, 1);
    EXPECT_EQ(settingsroot::Open()->value("Image Options/webp quality").toInt(), 42);
    EXPECT_EQ(settingsroot::Open()->value("Image Options/webp lossless").toInt(), 1);
    // Starts from fresh defaults, so the values 42 and 1 can have come from the store alone and
    // not from the object the dialog changed.
    CodecOptions reloaded;
    LoadCodecOptions(*settingsroot::Open(), reloaded);
    EXPECT_EQ(reloaded.webpQuality, 42);
    EXPECT_EQ(reloaded.webpLossless, 1);

    // An on/off setting is a check box, stored on OK.
    {
        std::unique_ptr<QDialog> dialog = MakeCodecOptionDialog(imaging::kJxlCodec, options, nullptr);
        auto* jxl = dynamic_cast<CSliderOptionDialog*>(dialog.get());
        ASSERT_NE(jxl, nullptr);
        QCheckBox* keep = jxl->CheckBoxFor(&CodecOptions::jxlRecompressJpeg);
        ASSERT_NE(keep, nullptr);
        EXPECT_EQ(jxl->SliderFor(&CodecOptions::jxlRecompressJpeg), nullptr);
        EXPECT_FALSE(keep->isChecked());
        keep->setChecked(true);
        jxl->accept();
    }
    EXPECT_EQ(options.jxlRecompressJpeg, 1);
    EXPECT_EQ(settingsroot::Open()->value("Image Options/jxl recompress jpeg").toInt(), 1);
    LoadCodecOptions(*settingsroot::Open(), reloaded);
    EXPECT_EQ(reloaded.jxlRecompressJpeg, 1);
}

TEST_F(WizardTest, ProgressDialogCancelWaitsForTheWorker) {
    testsupport::TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) files.push_back(MakeImage(dir, "big" + std::to_string(i) + ".png", "-size 1500x1000 gradient:red-blue"));
    ASSERT_FALSE(HasFailure()) << "the pictures to convert could not be made";
    // The Cancel button and Escape both stop the batch.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel button");
        CImageJob job(ConvertRecipe());
        job.recipe.files = files;
        job.recipe.output.outputDir = dir.File(escape ? "out-escape" : "out");
        // No wizard page runs in this test, so the output folder has to be made by hand.
        QDir().mkpath(QString::fromStdString(job.recipe.output.outputDir));
        jobsupport::SetFormat(job, 4);
        job.recipe.SetOn(ResizeStep::kType, true);
        // Doubling the width from 1500 to 3000 makes each file take a while, which leaves time for
        // the cancel to arrive before the batch is through.
        jobsupport::Size(job).width = 3000;
        jobsupport::Size(job).filter = jobsupport::FilterOf(6);
        // One file at a time: with a worker a file, all six could start before the Cancel,
        // and the count of files started would say nothing of the files the Cancel held back.
        job.recipe.output.workers = 1;
        CProgressDialog dialog(job);
        bool finishedWhenClosed = false;
        // Runs inside the dialog's event loop. It waits for the first counter entry, so the worker
        // is known to be busy with a file when the cancel comes.
        QTimer::singleShot(0, [&] {
            guitest::WaitUntil([&] { return !dialog.CounterHistory().isEmpty(); }, 60000);
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.findChild<QPushButton*>("cancelButton")->click();
            // Read directly after the click or key press. It is true because cancelling does not
            // return until the worker has ended; the value is kept to tell this apart from a job
            // that finishes some time later.
            finishedWhenClosed = job.m_bFinished;
        });
        dialog.exec();
        EXPECT_TRUE(finishedWhenClosed);
        EXPECT_TRUE(job.m_bFinished);
        EXPECT_LT(dialog.CounterHistory().size(), 6);
    }
}

TEST_F(WizardTest, ProgressDialogIgnoresEnter) {
    CImageJob job(ConvertRecipe()); // nothing to do: never started here
    CProgressDialog dialog(job);
    // Shown and not executed, so the batch does not run. Escape then has no worker to wait for and
    // closes the dialog at once with Rejected.
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(ColorButton, PaletteColoursAndText) {
    EXPECT_EQ(CColorPalette::CellColor(5, 1), 0xFF0000); // (0, 0, 255) as 0x00BBGGRR
    EXPECT_EQ(CColorPalette::CellColor(0, 0), 0xFFFFFF);
    EXPECT_EQ(CColorPalette::CellColor(11, 0), 0);
    EXPECT_EQ(CColorPalette::CellColor(11, 18), 0xFFFFFF);
    EXPECT_EQ(CColorPalette::ColorText(0x0000FF), "#FF0000");
    // Point (15, 55) lies in column 1 of row 5. Cells are numbered along the rows, 19 to a row, so
    // the index is 5 * 19 + 1 = 96.
    EXPECT_EQ(CColorPalette::CellAt({15, 55}), 5 * 19 + 1);
    EXPECT_EQ(CColorPalette::CellAt({19, 55}), -1); // a grid line
    // placement: under the button, moved left and up at the screen's corner
    EXPECT_EQ(CColorButton::PalettePosition({100, 100, 20, 20}, {0, 0, 800, 600}), QPoint(100, 118));
    // The button sits in the lower right corner, where a palette placed below it would leave the
    // screen. It is moved to (609, 448) instead.
    EXPECT_EQ(CColorButton::PalettePosition({790, 590, 10, 10}, {0, 0, 800, 600}), QPoint(800 - 191, 599 - 151));
}

TEST(ColorButton, ReleaseWithoutMovingKeepsThePaletteOpen) {
    QWidget host;
    auto* button = new CColorButton(&host);
    // The button sends this property as the argument of colorSet, which lets one slot tell several
    // buttons apart.
    button->setProperty("ctrlId", 1054);
    button->setGeometry(10, 10, 26, 26);
    host.resize(300, 300);
    host.show();
    int notified = 0;
    QObject::connect(button, &CColorButton::colorSet, [&](int id) {
        ++notified;
        EXPECT_EQ(id, 1054);
    });
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(button->PaletteOpen());
    QPoint pressGlobal = button->mapToGlobal(QPoint(5, 5));
    // A release at the spot of the press is a plain click on the button, not a drag to a colour.
    // The palette must stay open so that the colour can be picked with a second click.
    button->Palette()->ReleaseAt(pressGlobal);
    EXPECT_TRUE(button->PaletteOpen());
    // a click on the cell of column 1, row 5 picks pure blue
    CColorPalette* palette = button->Palette();
    QTest::mousePress(palette, Qt::LeftButton, {}, QPoint(15, 55));
    QTest::mouseRelease(palette, Qt::LeftButton, {}, QPoint(15, 55));
    EXPECT_FALSE(button->PaletteOpen());
    EXPECT_EQ(button->GetColor(), 0xFF0000);
    // One pick gives one signal; opening the palette and the release without movement did not send
    // any.
    EXPECT_EQ(notified, 1);
}

TEST(ColorButton, DragIntoTheStripKeepsTheColour) {
    QWidget host;
    auto* button = new CColorButton(&host);
    button->setGeometry(10, 10, 26, 26);
    host.show();
    button->SetColor(0x123456);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    CColorPalette* palette = button->Palette();
    ASSERT_NE(palette, nullptr);
    // Dragging over a cell previews it: the palette's current colour becomes pure blue while the
    // button still keeps its own.
    palette->TrackTo(palette->mapToGlobal(QPoint(15, 55)));
    EXPECT_EQ(palette->CurrentColor(), 0xFF0000);
    QPoint strip = palette->mapToGlobal(QPoint(60, 135));
    palette->TrackTo(strip);
    // Point (60, 135) is in the strip outside the colour cells. Releasing there closes the palette
    // without a pick, so the blue previewed on the way is dropped.
    palette->ReleaseAt(strip);
    EXPECT_FALSE(button->PaletteOpen());
    EXPECT_EQ(button->GetColor(), 0x123456);
}

// The button shows its colour and hands the full dialog that colour: 0x00BBGGRR values, red
// in the low byte, against what Qt draws and what the dialog is given. A dialog closed with OK
// and nothing changed leaves the colour as it was.
TEST(ColorButton, TheSwatchAndTheDialogShowTheButtonsColour) {
    // The last case has three different bytes: in 0x336699 the low byte 0x99 is red, 0x66 green
    // and 0x33 blue. Pure green alone would not reveal red and blue being swapped.
    const struct {
        int value;
        QColor seen;
    } cases[] = {{0x0000FF, QColor(255, 0, 0)}, {0xFF0000, QColor(0, 0, 255)}, {0x00FF00, QColor(0, 255, 0)},
                 {0x336699, QColor(0x99, 0x66, 0x33)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        QWidget host;
        auto* button = new CColorButton(&host);
        button->setGeometry(10, 10, 26, 26);
        host.resize(300, 300);
        host.show();
        button->SetColor(c.value);
        const QImage shot = button->grab().toImage();
        EXPECT_EQ(shot.pixelColor(shot.width() / 2 - 3, shot.height() / 2 - 3).rgb(), c.seen.rgb()) << "the swatch";

        QColor given;
        // Stands in for the modal colour dialog, which would otherwise block the test. It has to
        // be installed before the click on the palette, and it is removed below because it
        // captures the loop's local `given`.
        CColorButton::SetColorDialogHook([&](QWidget*, QColor& chosen) {
            given = chosen;
            return true; // OK, nothing changed
        });
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        CColorPalette* palette = button->Palette();
        ASSERT_NE(palette, nullptr);
        const QPoint more = CColorPalette::MoreColorsRect().center();
        QTest::mousePress(palette, Qt::LeftButton, {}, more);
        QTest::mouseRelease(palette, Qt::LeftButton, {}, more);
        CColorButton::SetColorDialogHook(nullptr);
        EXPECT_FALSE(button->PaletteOpen());
        EXPECT_EQ(given.rgb(), c.seen.rgb()) << "the dialog's colour";
        // The value has gone to a QColor and back on its way through the dialog, so an error in
        // either conversion would show as a changed number.
        EXPECT_EQ(button->GetColor(), c.value);
    }
}

// The wizard's title names the step shown, forwards and back; a step without a name of its own
// shows the program's name.
TEST(BatchWizard, TheTitleNamesTheStepShown) {
    QWizard sheet;
    // A null title leaves the property unset, which is how a step without a name is made. The
    // titles are decoded as UTF-8 because one of them is not ASCII.
    auto page = [](const char* title) {
        auto* p = new QWizardPage;
        if (title) p->setProperty(kStepTitleProperty, QString::fromUtf8(title));
        return p;
    };
    SetUpBatchWizard(sheet, {page("Format and size"), page(nullptr), page("输出选项")});
    sheet.show();
    // "start" matches neither move, so the first round checks the title as the wizard opens. The
    // way back passes the unnamed step again, which shows that its title is worked out for the
    // step and not left over from the one before.
    const struct {
        const char* move;
        const char* title;
    } steps[] = {{"start", "Format and size"}, {"next", "Lumenstack"}, {"next", "输出选项"},
                 {"back", "Lumenstack"},        {"back", "Format and size"}};
    for (const auto& s : steps) {
        if (std::string(s.move) == "next") sheet.next();
        if (std::string(s.move) == "back") sheet.back();
        EXPECT_EQ(sheet.windowTitle().toStdString(), s.title) << s.move;
    }
}
