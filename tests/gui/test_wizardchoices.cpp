// SPDX-License-Identifier: GPL-3.0-or-later
// What the wizards' pages promise is what the batch does: the overwrite question's answers,
// the resize command's first state, the format list and its stored rows, the size rules, the
// planned list (the batch's own dry run), the output folder's checks, the sample name, the
// answers skipped without a question, and the arrows and the hand-off page a user meets.
#include "gui/guitest.h"

#include "app/converterapp.h"
#include "engine/imagejob.h"
#include "imaging/formattable.h"
#include "settings/settingsroot.h"
#include "settings/store.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"
#include "widgets/batchwizard.h"
#include "widgets/dialogs/addingfilesdialog.h"
#include "widgets/dialogs/batchsummarydialog.h"
#include "widgets/dialogs/outputextrasdialog.h"
#include "widgets/dialogs/overwritedialog.h"
#include "widgets/pages/batchrotatepage.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/outputplan.h"
#include "widgets/translate.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWizard>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void Make(const std::string& args, const std::string& path) {
    const auto made = testsupport::Run("convert " + args + " " + testsupport::ShellQuote(path) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
}

QWizard* ActiveWizard() { return qobject_cast<QWizard*>(QApplication::activeModalWidget()); }

/// Pillow's name of the format of the file at `path` ("JPEG", "PNG"...).
std::string PillowFormat(const std::string& path) {
    const auto r = testsupport::Run("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                    "print(Image.open(sys.argv[1]).format)' " +
                                    testsupport::ShellQuote(path) + " 2>&1");
    return r.output.substr(0, r.output.find('\n'));
}

/// On the wizard that opens: `onFormat` on the format page, Next, `onOutput` on the output
/// page with its folder set to `out`, then Finish.
void DriveWizard(const QString& out, const std::function<void(CFormatSizePage&)>& onFormat,
                 const std::function<void(COutputOptionPage&)>& onOutput = {}) {
    QTimer::singleShot(0, [=] {
        QWizard* w = ActiveWizard();
        ASSERT_NE(w, nullptr);
        auto* size = qobject_cast<CFormatSizePage*>(w->currentPage());
        ASSERT_NE(size, nullptr);
        if (onFormat) onFormat(*size);
        w->next();
        auto* output = qobject_cast<COutputOptionPage*>(w->currentPage());
        ASSERT_NE(output, nullptr);
        output->folderEdit->setText(out);
        if (onOutput) onOutput(*output);
        w->button(QWizard::FinishButton)->click();
    });
}

QStringList Rows(const COutputOptionPage& page) {
    QStringList rows;
    for (int i = 0; i < page.plannedList->count(); ++i) rows << page.plannedList->item(i)->text();
    return rows;
}

/// Waits until the page shows the plan of what it has now (none under way).
bool Planned(const COutputOptionPage& page) {
    return guitest::WaitUntil([&] { return page.PlanShown(); }, 30000);
}

class WizardChoices : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::ResetSettings();
        COverwriteDialog::SetHook(nullptr);
    }
    void TearDown() override { COverwriteDialog::SetHook(nullptr); }
    CConverterApp app_;
    guitest::ScriptedDialogs dialogs_;
};

} // namespace

// Three files, the targets of the last two existing, the answer at the first question: Skip for
// All keeps both existing targets and the batch goes on (asked once); Stop ends it there, and the
// file it never came to is counted as not processed.
TEST_F(WizardChoices, SkipForAllSkipsEveryExistingTargetAndStopEndsTheBatch) {
    const struct {
        OverwriteAnswer answer;
        int written, skipped, notProcessed;
        BatchSummary::End end;
    } cases[] = {
        {OverwriteAnswer::SkipForAll, 1, 2, 0, BatchSummary::End::Finished},
        {OverwriteAnswer::Stop, 1, 1, 1, BatchSummary::End::Stopped},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        QStringList files;
        for (const char* name : {"a", "b", "c"}) {
            Make("-size 30x20 xc:red", dir.File(std::string(name) + ".png"));
            files << QString::fromStdString(dir.File(std::string(name) + ".png"));
        }
        fs::create_directory(dir.File("out"));
        testsupport::WriteBytes(dir.File("out/b.png"), {1, 2, 3});
        testsupport::WriteBytes(dir.File("out/c.png"), {1, 2, 3});
        int asked = 0;
        COverwriteDialog::SetHook([&](const QString&) {
            ++asked;
            return c.answer;
        });
        dialogs_.summaries.clear();
        DriveWizard(QString::fromStdString(dir.File("out")), [](CFormatSizePage& p) { p.SelectFormatRow(jobsupport::RowOf(imaging::kFormatPng)); });
        RunConvertWizard(nullptr, files);
        const int answer = int(c.answer);
        EXPECT_EQ(asked, 1) << answer;
        ASSERT_EQ(dialogs_.summaries.size(), 1) << answer;
        const BatchSummary& s = dialogs_.summaries[0];
        EXPECT_EQ(s.written, c.written) << answer;
        EXPECT_EQ(s.skipped, c.skipped) << answer;
        EXPECT_EQ(s.notProcessed, c.notProcessed) << answer;
        EXPECT_EQ(s.end, c.end) << answer;
        EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("out/a.png")).width, 30) << answer;
        EXPECT_EQ(testsupport::ReadBytes(dir.File("out/b.png")), (std::vector<uint8_t>{1, 2, 3})) << answer;
        EXPECT_EQ(testsupport::ReadBytes(dir.File("out/c.png")), (std::vector<uint8_t>{1, 2, 3})) << answer;
    }
}

// Batch Resize opens with resizing ticked whatever the last conversion stored; Batch Convert
// opens as stored.
TEST_F(WizardChoices, ResizeOpensWithResizingTickedConvertAsStored) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    const QStringList files{QString::fromStdString(dir.File("a.png"))};
    using Runner = void (*)(QWidget*, const QStringList&, const std::map<std::string, std::string>&);
    const struct {
        const char* what;
        Runner run;
        int stored;
        bool ticked;
    } cases[] = {
        {"resize after a conversion without resizing", &RunResizeWizard, 0, true},
        {"resize after one with resizing", &RunResizeWizard, 1, true},
        {"convert as stored: off", &RunConvertWizard, 0, false},
        {"convert as stored: on", &RunConvertWizard, 1, true},
    };
    for (const auto& c : cases) {
        {
            auto store = settingsroot::Open();
            store->setValue("Conversion Options/Is Thumb", c.stored);
        }
        std::optional<bool> ticked;
        QTimer::singleShot(0, [&] {
            QWizard* w = ActiveWizard();
            ASSERT_NE(w, nullptr);
            auto* size = qobject_cast<CFormatSizePage*>(w->currentPage());
            ASSERT_NE(size, nullptr);
            ticked = size->resizeBox->isChecked();
            EXPECT_EQ(size->widthEdit->isEnabled(), size->resizeBox->isChecked()) << c.what;
            w->reject();
        });
        c.run(nullptr, files, {});
        ASSERT_TRUE(ticked.has_value()) << c.what;
        EXPECT_EQ(*ticked, c.ticked) << c.what;
    }
}

// The list is in a new order; stored numbers and presets keep their meaning: each stored row
// is shown as its own format, handed to the batch as that row and stored back unchanged. A
// first start (nothing stored) chooses the source's own format.
TEST_F(WizardChoices, StoredFormatRowsKeepTheirMeaningInTheNewOrder) {
    const struct {
        std::optional<int> stored;
        int formatId; // what the selected entry writes (-1: the source's own)
    } cases[] = {
        {std::nullopt, -1},
        {0, imaging::kFormatBmp},
        {1, imaging::kFormatJpeg},
        {3, imaging::kFormatPng},
        {5, imaging::kFormatTga},
        {12, imaging::kFormatWebp},
        {14, imaging::kFormatJxl},
        {imaging::kSourceFormatRow, -1},
    };
    for (const auto& c : cases) {
        guitest::ResetSettings();
        if (c.stored) {
            auto store = settingsroot::Open();
            store->setValue("Conversion Options/Format", *c.stored);
        }
        Recipe recipe = guitest::FromStore(ConvertRecipe());
        QWizard w;
        auto* page = new CFormatSizePage(recipe);
        w.addPage(page);
        w.addPage(new QWizardPage);
        w.restart();
        const int expectedRow = c.stored ? *c.stored : imaging::kSourceFormatRow;
        const std::string what = c.stored ? std::to_string(*c.stored) : "nothing stored";
        EXPECT_EQ(page->SelectedFormatRow(), expectedRow) << what;
        if (c.formatId < 0) {
            EXPECT_EQ(page->formatCombo->currentText(), "Same as the source") << what;
        } else {
            EXPECT_EQ(page->formatCombo->currentText(),
                      FormatDescription(imaging::OutputFormatAt(expectedRow).displayName)) << what;
            EXPECT_EQ(imaging::OutputFormatAt(expectedRow).formatId, c.formatId) << what;
        }
        ASSERT_TRUE(page->validatePage()) << what;
        EXPECT_EQ(recipe.output.formatRow, expectedRow) << what;
        {
            auto store = settingsroot::Open();
            page->StoreChoices(*store);
        }
        EXPECT_EQ(settingsroot::Open()->value("Conversion Options/Format").toInt(), expectedRow) << what;
    }
}

// "Same as the source", the default of a first start: each output in its source's format as
// Pillow reads it, PNG for a source whose format is not written (Photoshop).
TEST_F(WizardChoices, SameAsTheSourceKeepsEachFilesFormat) {
    testsupport::TempDir dir;
    const struct {
        const char* source;
        const char* output;
        const char* pillowFormat;
    } cases[] = {
        {"a.jpg", "a.jpg", "JPEG"}, {"b.gif", "b.gif", "GIF"}, {"c.tif", "c.tif", "TIFF"},
        {"d.webp", "d.webp", "WEBP"}, {"e.psd", "e.png", "PNG"},
    };
    QStringList files;
    for (const auto& c : cases) {
        Make("-size 40x30 gradient:red-blue", dir.File(c.source));
        files << QString::fromStdString(dir.File(c.source));
    }
    const QString out = QString::fromStdString(dir.File("out"));
    DriveWizard(out, [](CFormatSizePage& p) { EXPECT_EQ(p.SelectedFormatRow(), imaging::kSourceFormatRow); });
    RunConvertWizard(nullptr, files);
    for (const auto& c : cases) {
        const std::string written = dir.File(std::string("out/") + c.output);
        EXPECT_EQ(PillowFormat(written), c.pillowFormat) << c.source;
        EXPECT_EQ(testsupport::DecodeWithPillow(written).width, 40) << c.source;
    }
}

// The four rules that size a picture are radio buttons, one at a time; each gives the size the
// batch writes, and the width-first, height-first and long-edge choices keep their stored values.
TEST_F(WizardChoices, SizeRulesAreExclusiveAndPercentResizes) {
    testsupport::TempDir dir;
    Make("-size 80x60 xc:red", dir.File("wide.png"));
    Make("-size 60x80 xc:blue", dir.File("tall.png"));
    const QStringList files{QString::fromStdString(dir.File("wide.png")), QString::fromStdString(dir.File("tall.png"))};
    const struct {
        const char* rule;
        QRadioButton* CFormatSizePage::*radio;
        int wideW, wideH, tallW, tallH;
        int byWidth, byHeight, byLongEdge;
        double percent;
    } cases[] = {
        {"width first", &CFormatSizePage::byWidthBox, 40, 30, 40, 53, 1, 0, 0, 0},
        {"height first", &CFormatSizePage::byHeightBox, 27, 20, 15, 20, 0, 1, 0, 0},
        {"long edge", &CFormatSizePage::longEdgeBox, 40, 30, 30, 40, 0, 0, 1, 0},
        {"percent", &CFormatSizePage::percentRadio, 20, 15, 15, 20, 0, 0, 0, 25},
    };
    for (const auto& c : cases) {
        guitest::ResetSettings();
        const QString out = QString::fromStdString(dir.File(std::string("out-") + c.rule));
        DriveWizard(out, [&](CFormatSizePage& p) {
            p.SelectFormatRow(jobsupport::RowOf(imaging::kFormatPng));
            p.resizeBox->click();
            p.widthEdit->setText("40");
            p.heightEdit->setText("20");
            p.percentSpin->setValue(25);
            (p.*c.radio)->click();
            int checked = 0;
            for (QRadioButton* r : {p.byWidthBox, p.byHeightBox, p.longEdgeBox, p.percentRadio}) checked += r->isChecked();
            EXPECT_EQ(checked, 1) << c.rule;
            EXPECT_EQ(p.percentSpin->isEnabled(), c.radio == &CFormatSizePage::percentRadio) << c.rule;
        });
        RunConvertWizard(nullptr, files);
        const auto wide = testsupport::DecodeWithPillow((out + "/wide.png").toStdString());
        const auto tall = testsupport::DecodeWithPillow((out + "/tall.png").toStdString());
        EXPECT_EQ(wide.width, c.wideW) << c.rule;
        EXPECT_EQ(wide.height, c.wideH) << c.rule;
        EXPECT_EQ(tall.width, c.tallW) << c.rule;
        EXPECT_EQ(tall.height, c.tallH) << c.rule;
        auto store = settingsroot::Open();
        EXPECT_EQ(store->value("Conversion Options/By Width").toInt(), c.byWidth) << c.rule;
        EXPECT_EQ(store->value("Conversion Options/By Height").toInt(), c.byHeight) << c.rule;
        EXPECT_EQ(store->value("Conversion Options/By Long Edge").toInt(), c.byLongEdge) << c.rule;
        EXPECT_EQ(store->value("Conversion Options/Percent").toDouble(), c.percent) << c.rule;
        // The next wizard shows the rule chosen.
        Recipe again = guitest::FromStore(ConvertRecipe());
        QWizard next;
        auto* shown = new CFormatSizePage(again);
        next.addPage(shown);
        next.addPage(new QWizardPage);
        next.restart();
        EXPECT_TRUE((shown->*c.radio)->isChecked()) << c.rule;
        if (c.percent > 0) {
            EXPECT_EQ(shown->percentSpin->value(), c.percent);
        }
    }
    // Stored values that set both sides show the rule the batch follows (the width first).
    guitest::ResetSettings();
    {
        auto store = settingsroot::Open();
        store->setValue("Conversion Options/By Width", 1);
        store->setValue("Conversion Options/By Height", 1);
    }
    Recipe recipe = guitest::FromStore(ConvertRecipe());
    QWizard w;
    auto* page = new CFormatSizePage(recipe);
    w.addPage(page);
    w.addPage(new QWizardPage);
    w.restart();
    EXPECT_TRUE(page->byWidthBox->isChecked());
    EXPECT_FALSE(page->byHeightBox->isChecked());
}

// The planned list is the batch's own plan: the folder tree's sub-folder, a free name beside
// another file of the batch, an existing target, a file that cannot be read; worked out off
// the GUI thread; shown again for a preset and each time the page is shown; and the run then
// writes exactly the files it listed.
TEST_F(WizardChoices, PlannedListIsTheBatchsPlan) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("tree/sub1"));
    Make("-size 30x20 xc:red", dir.File("tree/a.png"));
    Make("-size 30x20 xc:lime", dir.File("tree/sub1/b.png"));
    Make("-size 30x20 xc:blue", dir.File("tree/x.png"));
    Make("-size 30x20 xc:white", dir.File("tree/x.gif"));
    testsupport::WriteBytes(dir.File("tree/broken.png"), {0x89, 'P', 'N', 'G', 1, 2});
    fs::create_directories(dir.File("out/sub1"));
    testsupport::WriteBytes(dir.File("out/sub1/b.png"), {1});
    CImageJob job(guitest::FromStore(ConvertRecipe()));
    for (const char* f : {"tree/a.png", "tree/sub1/b.png", "tree/x.png", "tree/x.gif", "tree/broken.png"})
        job.recipe.files.push_back(dir.File(f));
    job.recipe.subfolders[dir.File("tree/sub1/b.png")] = "sub1";
    jobsupport::SetFormat(job, imaging::kFormatPng);
    job.recipe.output.outputDir = dir.File("out");

    QWizard w;
    w.addPage(new QWizardPage);
    auto* page = new COutputOptionPage(job.recipe, true);
    w.addPage(page);
    w.restart();
    w.next();
    // Off the GUI thread: the page is back at once, and says it is planning.
    EXPECT_FALSE(page->PlanShown());
    EXPECT_EQ(page->existingLabel->text(), "Planning the output files...");
    ASSERT_TRUE(Planned(*page));
    const QString out = QString::fromStdString(dir.File("out/"));
    const QString arrow = QStringLiteral("  \u2192  ");
    ASSERT_EQ(Rows(*page).size(), 5) << Rows(*page).join('\n').toStdString();
    EXPECT_EQ(Rows(*page)[0], "a.png" + arrow + out + "a.png");
    EXPECT_EQ(Rows(*page)[1], "b.png" + arrow + out + "sub1/b.png  (exists: you will be asked)");
    EXPECT_EQ(Rows(*page)[2], "x.png" + arrow + out + "x.png");
    EXPECT_EQ(Rows(*page)[3], "x.gif" + arrow + out + "x (2).png  (a free name: the first is another file's)")
        << Rows(*page)[3].toStdString();
    EXPECT_TRUE(Rows(*page)[4].startsWith("broken.png  \u2717  cannot be read: ")) << Rows(*page)[4].toStdString();
    EXPECT_EQ(page->existingLabel->text(),
              "1 of the 4 output files exist already. 1 get a free name: another file of the batch has the first. "
              "1 of the 5 files cannot be read or written (see the list).")
        << page->existingLabel->text().toStdString();

    // A preset sets the recipe and every page shows it again: another folder, numbered names.
    job.recipe.output.outputDir = dir.File("elsewhere");
    job.recipe.output.nameOption = kNameNumbered;
    job.recipe.output.prefix = "P";
    job.recipe.output.digits = 2;
    page->ShowRecipe();
    ASSERT_TRUE(Planned(*page));
    const QString elsewhere = QString::fromStdString(dir.File("elsewhere/"));
    EXPECT_EQ(Rows(*page)[1], "b.png" + arrow + elsewhere + "sub1/P02.png");
    EXPECT_EQ(page->existingLabel->text().left(26), "No output file exists yet.");

    // Back and forth: shown again, the page plans again (a target made meanwhile exists now).
    w.back();
    fs::create_directories(dir.File("elsewhere"));
    testsupport::WriteBytes(dir.File("elsewhere/P01.png"), {1});
    w.next();
    ASSERT_TRUE(Planned(*page));
    EXPECT_EQ(Rows(*page)[0], "a.png" + arrow + elsewhere + "P01.png  (exists: you will be asked)");

    // The run writes where the plan said.
    ASSERT_TRUE(page->validatePage());
    COverwriteDialog::SetHook([](const QString&) { return OverwriteAnswer::Yes; });
    job.Run();
    for (const char* f : {"P01.png", "sub1/P02.png", "P03.png", "P04.png"})
        EXPECT_EQ(testsupport::DecodeWithPillow(dir.File(std::string("elsewhere/") + f)).width, 30) << f;
}

// The rows and the summary of a plan, for every outcome a file may have.
TEST(PlanText, SaysWhatBecomesOfEachFile) {
    using O = FileReport::Outcome;
    auto report = [](const char* source, const char* target, O outcome, const char* plan, const char* reason = "",
                     const char* warning = "") {
        FileReport r;
        r.source = source;
        r.target = target;
        r.outcome = outcome;
        r.reason = reason;
        r.warning = warning;
        r.plan = plan;
        return r;
    };
    const std::vector<FileReport> reports = {
        report("/p/a.jpg", "/o/a.jpg", O::Written, "write"),
        report("/p/b.jpg", "/o/b.jpg", O::Written, "ask"),
        report("/p/c.jpg", "/o/c.jpg", O::Written, "overwrite"),
        report("/p/d.jpg", "/o/d.jpg", O::Skipped, "skip", "the target exists and was skipped"),
        report("/p/e.jpg", "", O::NotLoaded, "", "not a picture"),
        report("/p/f.jpg", "/p/f.jpg", O::SaveFailed, "", "the output would replace the source file itself"),
        report("/p/g.gif", "/o/g (2).jpg", O::Written, "write", "",
               "another file of this batch was written as /o/g.jpg, so this one was written as /o/g (2).jpg"),
    };
    const PlanShown all = ShowPlan(reports, 7, 100);
    const QStringList expected = {
        "a.jpg  \u2192  /o/a.jpg",
        "b.jpg  \u2192  /o/b.jpg  (exists: you will be asked)",
        "c.jpg  \u2192  /o/c.jpg  (exists: written over)",
        "d.jpg  \u2192  /o/d.jpg  (exists: skipped)",
        "e.jpg  \u2717  cannot be read: not a picture",
        "f.jpg  \u2717  cannot be written: the output would replace the source file itself",
        "g.gif  \u2192  /o/g (2).jpg  (a free name: the first is another file's)",
    };
    EXPECT_EQ(all.rows, expected);
    EXPECT_EQ(all.summary, "3 of the 5 output files exist already. 1 get a free name: another file of the batch has "
                           "the first. 2 of the 7 files cannot be read or written (see the list).");
    // A long plan: its first files by name, the rest counted.
    const PlanShown cut = ShowPlan(reports, 7, 2);
    EXPECT_EQ(cut.rows, (QStringList{expected[0], expected[1], "... and 5 more"}));
    // Every existing target skipped, and a folder that takes no file said first.
    const std::vector<FileReport> skipped = {reports[0], reports[3]};
    EXPECT_EQ(ShowPlan(skipped, 2, 10, "You may not write into the folder /o.").summary,
              "You may not write into the folder /o. 1 of the 2 output files exist already and will be skipped.");
    EXPECT_EQ(ShowPlan({reports[0]}, 1, 10).summary, "No output file exists yet.");
}

// A folder that takes no file is refused before the run, with the reason, while a missing one
// is asked about and made; the summary's long reasons wrap inside the dialog.
TEST_F(WizardChoices, AnOutputFolderThatTakesNoFileIsRefusedBeforeTheRun) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("a file"), {1});
    Recipe recipe = guitest::FromStore(ConvertRecipe());
    QWizard w;
    w.addPage(new QWizardPage);
    auto* page = new COutputOptionPage(recipe);
    w.addPage(page);
    w.restart();
    w.next();
    page->folderEdit->setText(QString::fromStdString(dir.File("a file")));
    dialogs_.messages.clear();
    EXPECT_FALSE(page->validatePage());
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_TRUE(dialogs_.messages[0].startsWith(QString::fromStdString(dir.File("a file")) + " is a file, not a folder."))
        << dialogs_.messages[0].toStdString();
    page->folderEdit->setText(QString::fromStdString(dir.File("new/deep")));
    EXPECT_TRUE(page->validatePage());
    EXPECT_TRUE(fs::is_directory(dir.File("new/deep")));

    // Permissions do not stop the superuser: the folder's check is made as nobody.
    const std::string locked = dir.File("locked");
    fs::create_directory(locked);
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(99);
        const QString problem = FolderWriteProblem(QString::fromStdString(locked));
        const QString writable = FolderWriteProblem(QString::fromStdString(dir.File("new/deep")));
        _exit(problem == "You may not write into the folder " + QString::fromStdString(locked) + "." ? (writable.isEmpty() ? 0 : 2) : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot give up the superuser's rights";
    // new/deep was made by root: nobody may not write there either.
    EXPECT_EQ(WEXITSTATUS(status), 2) << "the locked folder's check";
    fs::permissions(locked, fs::perms::owner_all);

    BatchSummary summary;
    summary.failed = 1;
    summary.lines << "/photos/a.jpg: cannot be written as /out/a.jpg (" + QString(400, 'x') + " " + QString(300, 'y') + ")";
    CBatchSummaryDialog dialog(summary);
    dialog.show();
    EXPECT_EQ(dialog.list->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(dialog.list->horizontalScrollBar()->maximum(), 0) << "no line runs off the dialog's edge";
}

// The sample name is the first file's output name: it follows the naming and the format.
TEST_F(WizardChoices, SampleNameFollowsTheFormatAndTheNaming) {
    const struct {
        int formatId; // 0: the source's own
        int nameOption;
        const char* firstFile;
        const char* sample;
    } cases[] = {
        {0, kNameAfterTitle, "/p/trip.gif", "trip.gif"},
        {imaging::kFormatPng, kNameAfterTitle, "/p/trip.gif", "trip.png"},
        {imaging::kFormatWebp, kNameAfterFullName, "/p/trip.gif", "trip.gif.webp"},
        {imaging::kFormatTiff, kNameNumbered, "/p/trip.gif", "NewImage0001.tif"},
        {0, kNameNumbered, "/p/scan.psd", "NewImage0001.png"},
        {imaging::kFormatJpeg, kNameAfterTitle, nullptr, "example.jpg"},
    };
    for (const auto& c : cases) {
        Recipe recipe = guitest::FromStore(ConvertRecipe());
        if (c.firstFile) recipe.files.push_back(c.firstFile);
        recipe.output.formatRow = c.formatId ? jobsupport::RowOf(c.formatId) : imaging::kSourceFormatRow;
        recipe.output.nameOption = c.nameOption;
        QWizard w;
        w.addPage(new QWizardPage);
        auto* page = new COutputOptionPage(recipe);
        w.addPage(page);
        w.restart();
        w.next();
        EXPECT_EQ(page->sampleEdit->text(), c.sample) << c.sample;
    }
}

// More options: existing outputs skipped without a question (the plan says so first), and the
// sources' dates given to the outputs, in a real batch.
TEST_F(WizardChoices, MoreOptionsSkipExistingOutputsAndKeepTheDates) {
    testsupport::TempDir dir;
    QStringList files;
    for (const char* name : {"a", "b"}) {
        Make("-size 30x20 xc:red", dir.File(std::string(name) + ".png"));
        files << QString::fromStdString(dir.File(std::string(name) + ".png"));
    }
    const struct timespec old[2] = {{978307200, 0}, {978307200, 0}}; // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("a.png").c_str(), old, 0), 0);
    fs::create_directory(dir.File("out"));
    testsupport::WriteBytes(dir.File("out/b.png"), {1, 2, 3});
    int asked = 0;
    COverwriteDialog::SetHook([&](const QString&) {
        ++asked;
        return OverwriteAnswer::Yes;
    });
    QStringList planned;
    DriveWizard(
        QString::fromStdString(dir.File("out")), [](CFormatSizePage& p) { p.SelectFormatRow(jobsupport::RowOf(imaging::kFormatPng)); },
        [&](COutputOptionPage& page) {
            QTimer::singleShot(0, [] {
                auto* d = qobject_cast<COutputExtrasDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(d, nullptr);
                d->skipExistingBox->setChecked(true);
                d->keepDatesBox->setChecked(true);
                d->accept();
            });
            page.moreButton->click();
            ASSERT_TRUE(Planned(page));
            planned = Rows(page);
        });
    RunConvertWizard(nullptr, files);
    ASSERT_EQ(planned.size(), 2);
    EXPECT_TRUE(planned[1].endsWith("(exists: skipped)")) << planned[1].toStdString();
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(dialogs_.summaries.size(), 1);
    EXPECT_EQ(dialogs_.summaries[0].written, 1);
    EXPECT_EQ(dialogs_.summaries[0].skipped, 1);
    EXPECT_EQ(testsupport::ReadBytes(dir.File("out/b.png")), (std::vector<uint8_t>{1, 2, 3}));
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("out/a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 978307200);
    EXPECT_EQ(settingsroot::Open()->value("Conversion Options/Skip Existing").toInt(), 1);
}

// An arrow alone says nothing to a screen reader: the steppers' arrows are named.
TEST_F(WizardChoices, SteppersArrowsHaveSpokenNames) {
    RotateStep rotate;
    CBatchRotatePage rotatePage(rotate);
    Recipe recipe = ConvertRecipe();
    COutputOptionPage outputPage(recipe);
    const struct {
        QWidget* page;
        const char* button;
        const char* name;
    } cases[] = {
        {&rotatePage, "angleUpButton", "One degree more"},
        {&rotatePage, "angleDownButton", "One degree less"},
        {&outputPage, "digitsUpButton", "One digit more"},
        {&outputPage, "digitsDownButton", "One digit less"},
    };
    for (const auto& c : cases) {
        auto* button = c.page->findChild<QToolButton*>(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(spoken, nullptr) << c.button;
        EXPECT_EQ(spoken->text(QAccessible::Name), c.name) << c.button;
    }
}

// The hand-off's wizard: its list page headed as the others are (no banner of its own), the
// resize wizard's pages after it, and the planned list on the output page.
TEST_F(WizardChoices, TheHandOffWizardLooksLikeTheOthersAndPlans) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QWizard* w = ActiveWizard();
        ASSERT_NE(w, nullptr);
        auto* list = qobject_cast<CAddingFilesDialog*>(w->currentPage());
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->title().isEmpty());
        EXPECT_EQ(w->windowTitle(), list->Heading()->text());
        EXPECT_TRUE(list->Heading()->isVisible());
        w->next();
        auto* size = qobject_cast<CFormatSizePage*>(w->currentPage());
        ASSERT_NE(size, nullptr);
        EXPECT_TRUE(size->title().isEmpty());
        EXPECT_TRUE(size->resizeBox->isChecked());
        w->next();
        auto* output = qobject_cast<COutputOptionPage*>(w->currentPage());
        ASSERT_NE(output, nullptr);
        EXPECT_TRUE(output->plannedList->isVisible());
        ASSERT_TRUE(Planned(*output));
        ASSERT_EQ(Rows(*output).size(), 1);
        EXPECT_TRUE(Rows(*output)[0].startsWith("a.png  \u2192  ")) << Rows(*output)[0].toStdString();
        checked = true;
        w->reject();
    });
    RunHandOffWizard({dir.File("a.png")}, QString::fromStdString(dir.File("a.png")) + "\r\n");
    EXPECT_TRUE(checked);
}
