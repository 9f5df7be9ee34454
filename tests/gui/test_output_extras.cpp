// SPDX-License-Identifier: GPL-3.0-or-later
// The output page's More options dialog (what it sets is what the page stores and what the
// batch then reads; Cancel changes nothing) and its list of planned names.
#include "guitest.h"
#include "settings/store.h"
#include "support/testsupport.h"
#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "widgets/dialogs/outputextrasdialog.h"
#include "widgets/pages/outputoptionpage.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

/// Clicks More options and lets `answer` work the dialog while it is open.
void WorkTheDialog(COutputOptionPage& page, const std::function<void(COutputExtrasDialog&)>& answer) {
    bool seen = false;
    // The timer is queued before the click because the click is expected to stay inside the
    // dialog's own event loop until it closes. The callback then runs in that loop, where
    // activeModalWidget() can find the dialog. So `answer` has to end with accept() or reject(),
    // or the click does not return.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<COutputExtrasDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        seen = true;
        answer(*dialog);
    });
    page.moreButton->click();
    EXPECT_TRUE(seen) << "the dialog opened";
}

/// The page's choices stored as a finished wizard stores them, and read back as a batch reads them.
OutputSettings StoredAndReadBack(COutputOptionPage& page, Recipe& recipe, const testsupport::TempDir& dir) {
    QSettings store(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat);
    EXPECT_TRUE(page.ReadIntoRecipe());
    page.StoreChoices(store);
    store.sync();
    Recipe back = ConvertRecipe();
    LoadRecipe(store, back);
    return back.output;
}

} // namespace

TEST(OutputExtrasDialog, ItsChoicesAreStoredWithThePageAndReadByTheBatch) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    Recipe recipe = ConvertRecipe();
    COutputOptionPage page(recipe);
    page.initializePage();
    const struct {
        QRadioButton* COutputExtrasDialog::*radio;
        MetadataMode mode;
        bool dates, trash, skip;
        int workers;
    } cases[] = {
        {&COutputExtrasDialog::noneRadio, MetadataMode::None, true, false, true, 3},
        {&COutputExtrasDialog::noLocationRadio, MetadataMode::NoLocation, false, true, false, 0},
        {&COutputExtrasDialog::allRadio, MetadataMode::All, true, true, true, 64},
    };
    for (const auto& c : cases) {
        WorkTheDialog(page, [&](COutputExtrasDialog& d) {
            (d.*c.radio)->click();
            d.keepDatesBox->setChecked(c.dates);
            d.trashBox->setChecked(c.trash);
            d.skipExistingBox->setChecked(c.skip);
            d.workersSpin->setValue(c.workers);
            d.accept();
        });
        const OutputSettings n = StoredAndReadBack(page, recipe, dir);
        EXPECT_EQ(n.workers, c.workers);
        EXPECT_EQ(n.metadata, c.mode);
        EXPECT_EQ(n.keepDates, c.dates);
        EXPECT_EQ(n.trashOriginals, c.trash);
        EXPECT_EQ(n.skipExisting, c.skip);
    }
    // Cancel keeps the last choices, and the dialog shows them when it opens again.
    WorkTheDialog(page, [](COutputExtrasDialog& d) {
        EXPECT_TRUE(d.allRadio->isChecked());
        EXPECT_TRUE(d.keepDatesBox->isChecked());
        EXPECT_TRUE(d.trashBox->isChecked());
        EXPECT_TRUE(d.skipExistingBox->isChecked());
        d.noneRadio->click();
        d.trashBox->setChecked(false);
        d.skipExistingBox->setChecked(false);
        d.reject();
    });
    const OutputSettings n = StoredAndReadBack(page, recipe, dir);
    EXPECT_EQ(n.metadata, MetadataMode::All);
    EXPECT_TRUE(n.trashOriginals);
    EXPECT_TRUE(n.skipExisting);
}

// Beside More options, the page says what it has switched on, a choice kept from an earlier
// run or brought by a preset too; with nothing on, that it holds these choices. Written over,
// a source goes to no Trash, and the page does not say it would.
TEST(OutputExtrasNote, SaysWhatMoreOptionsHasSwitchedOn) {
    const QString hint =
        "More options can also keep the sources' dates, move the sources to the Trash or skip existing outputs.";
    const QString dates = "The outputs get the sources' dates.";
    const QString trash = "Each source goes to the Trash once its output is written.";
    const QString skip = "Existing outputs are skipped without a question.";
    const struct {
        bool dates, trash, skip, overSources;
        QString said;
    } cases[] = {
        {false, false, false, false, hint},
        {true, false, false, false, dates},
        {false, true, false, false, trash},
        {false, false, true, false, skip},
        {true, true, true, false, dates + ' ' + trash + ' ' + skip},
        {false, true, false, true, hint},
        {true, true, true, true, dates + ' ' + skip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said.toStdString() + (c.overSources ? " (over the sources)" : ""));
        guitest::ResetSettings();
        // As stored by an earlier run.
        Recipe recipe = ConvertRecipe();
        recipe.output.keepDates = c.dates;
        recipe.output.trashOriginals = c.trash;
        recipe.output.skipExisting = c.skip;
        recipe.output.overSources = c.overSources;
        COutputOptionPage page(recipe);
        page.initializePage();
        EXPECT_EQ(page.extrasLabel->text(), c.said);
        EXPECT_FALSE(page.extrasLabel->isHidden());
    }
    // Changed in the dialog, then by a preset.
    guitest::ResetSettings();
    Recipe recipe = ConvertRecipe();
    COutputOptionPage page(recipe);
    page.initializePage();
    EXPECT_EQ(page.extrasLabel->text(), hint);
    WorkTheDialog(page, [](COutputExtrasDialog& d) {
        d.trashBox->setChecked(true);
        d.accept();
    });
    EXPECT_EQ(page.extrasLabel->text(), trash);
    // Ticking "overwrite the originals" takes the Trash back out of what is said.
    page.overwriteBox->click();
    EXPECT_EQ(page.extrasLabel->text(), hint);
    page.overwriteBox->click();
    EXPECT_EQ(page.extrasLabel->text(), trash);
    recipe.output.trashOriginals = false;
    recipe.output.keepDates = true;
    page.ShowRecipe();
    EXPECT_EQ(page.extrasLabel->text(), dates);
}

// The dialog offers what --metadata takes: each choice of the command line, set by its
// controls, is stored and read back as the same set of parts the words name, and opening the
// dialog again shows it; the copyright and the artist (beyond ASCII too) are kept with them.
TEST(OutputExtrasDialog, OffersEveryMetadataChoiceOfTheCommandLine) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    Recipe recipe = ConvertRecipe();
    COutputOptionPage page(recipe);
    page.initializePage();
    const struct {
        const char* words; ///< as --metadata takes them
        QRadioButton* COutputExtrasDialog::*radio;
        bool serials, makerNotes, thumbnail;
    } cases[] = {
        {"all", &COutputExtrasDialog::allRadio, false, false, false},
        {"none", &COutputExtrasDialog::noneRadio, false, false, false},
        {"no-location", &COutputExtrasDialog::noLocationRadio, false, false, false},
        {"no-camera-serials", &COutputExtrasDialog::allRadio, true, false, false},
        {"no-maker-notes", &COutputExtrasDialog::allRadio, false, true, false},
        {"no-thumbnail", &COutputExtrasDialog::allRadio, false, false, true},
        {"no-location,no-camera-serials,no-thumbnail", &COutputExtrasDialog::noLocationRadio, true, false, true},
        {"no-camera-serials,no-maker-notes", &COutputExtrasDialog::allRadio, true, true, false},
    };
    const std::string copyright = "\u00a9 2026 Ann Lumen", artist = "\u674e\u660e";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const std::optional<MetadataMode> wanted = ParseMetadataWords(c.words);
        ASSERT_TRUE(wanted.has_value());
        WorkTheDialog(page, [&](COutputExtrasDialog& d) {
            (d.*c.radio)->click();
            // A box the choice of none leaves unused is greyed, and then counts for nothing.
            for (QCheckBox* box : {d.noSerialsBox, d.noMakerNotesBox, d.noThumbnailBox})
                EXPECT_EQ(box->isEnabled(), c.radio != &COutputExtrasDialog::noneRadio);
            d.noSerialsBox->setChecked(c.serials);
            d.noMakerNotesBox->setChecked(c.makerNotes);
            d.noThumbnailBox->setChecked(c.thumbnail);
            d.copyrightEdit->setText(QString::fromStdString(copyright));
            d.artistEdit->setText(QString::fromStdString(artist));
            d.accept();
        });
        const OutputSettings n = StoredAndReadBack(page, recipe, dir);
        EXPECT_EQ(n.metadata, *wanted);
        EXPECT_EQ(MetadataModeWords(n.metadata), c.words);
        EXPECT_EQ(n.copyright, copyright);
        EXPECT_EQ(n.artist, artist);
        WorkTheDialog(page, [&](COutputExtrasDialog& d) {
            EXPECT_TRUE((d.*c.radio)->isChecked());
            EXPECT_EQ(d.noSerialsBox->isChecked(), c.serials);
            EXPECT_EQ(d.noMakerNotesBox->isChecked(), c.makerNotes);
            EXPECT_EQ(d.noThumbnailBox->isChecked(), c.thumbnail);
            EXPECT_EQ(d.copyrightEdit->text().toStdString(), copyright);
            d.reject();
        });
    }
    // None with boxes ticked is none: nothing else is left to leave out.
    WorkTheDialog(page, [](COutputExtrasDialog& d) {
        d.allRadio->click();
        d.noThumbnailBox->setChecked(true);
        d.noneRadio->click();
        d.accept();
    });
    EXPECT_EQ(StoredAndReadBack(page, recipe, dir).metadata, MetadataMode::None);
}

TEST(OutputPlannedNames, FollowTheSchemeAsTheUserTypesAndCountTheTargetsThatExist) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.File("out"));
    CImageJob job(ConvertRecipe());
    // Pictures the plan can read (it reads each one's header, as the batch will).
    for (int i = 1; i <= 7; ++i) {
        job.recipe.files.push_back(dir.File("photo" + std::to_string(i) + ".bmp"));
        ASSERT_EQ(testsupport::Run("convert -size 4x3 xc:red " + testsupport::ShellQuote(job.recipe.files.back())).exitCode, 0);
    }
    jobsupport::SetFormat(job, imaging::kFormatPng);
    testsupport::WriteBytes(dir.File("out/photo2.png"), {1});
    testsupport::WriteBytes(dir.File("out/photo7.png"), {1});
    testsupport::WriteBytes(dir.File("out/Trip003.png"), {1});
    COutputOptionPage page(job.recipe, true);
    page.initializePage();
    page.folderEdit->clear();
    QTest::keyClicks(page.folderEdit, QString::fromStdString(dir.File("out")));
    auto shown = [&] {
        QStringList rows;
        for (int i = 0; i < page.plannedList->count(); ++i) rows << page.plannedList->item(i)->text();
        return rows;
    };
    const QString out = QString::fromStdString(dir.File("out/"));
    // Typing refreshes the list once the keys pause.
    const auto says = [&](const QString& text) {
        return guitest::WaitUntil([&] { return page.existingLabel->text() == text; }, 3000);
    };
    EXPECT_TRUE(says("2 of the 7 output files exist already."));
    ASSERT_EQ(shown().size(), 7) << "every file of a short list by name";
    EXPECT_EQ(shown()[0], "photo1.bmp  \u2192  " + out + "photo1.png");
    EXPECT_EQ(shown()[1], "photo2.bmp  \u2192  " + out + "photo2.png  (exists: you will be asked)");

    page.sequenceRadio->click();
    page.prefixEdit->clear();
    QTest::keyClicks(page.prefixEdit, "Trip");
    page.digitsEdit->clear();
    QTest::keyClicks(page.digitsEdit, "3");
    EXPECT_TRUE(says("1 of the 7 output files exist already."));
    EXPECT_EQ(shown()[2], "photo3.bmp  \u2192  " + out + "Trip003.png  (exists: you will be asked)");

    page.folderEdit->clear();
    QTest::keyClicks(page.folderEdit, QString::fromStdString(dir.File("elsewhere")));
    EXPECT_TRUE(says("No output file exists yet."));
}

TEST(OutputPatternNaming, FaultsAreSaidAsYouTypeAndFinishWaitsForAPatternThatWorks) {
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    testsupport::TempDir dir;
    CImageJob job(ConvertRecipe());
    job.recipe.files = {dir.File("card/IMG_7.bmp")};
    jobsupport::SetFormat(job, imaging::kFormatPng);
    COutputOptionPage page(job.recipe, true);
    page.initializePage();
    page.folderEdit->setText(QString::fromStdString(dir.File("out")));
    EXPECT_FALSE(page.patternEdit->isEnabled()) << "only with its choice";
    page.patternRadio->click();
    ASSERT_TRUE(page.patternEdit->isEnabled());
    ASSERT_TRUE(page.startSpin->isEnabled());
    const struct {
        const char* typed;
        const char* message; // empty: none
        const char* sample;
    } cases[] = {
        {"{nope}", "Unknown token {nope}.", ""},
        {"{name", "{name has no closing }.", ""},
        {"../{name}", "The pattern names places inside the output folder", ""},
        {"{n:30}", "{n:30}: the counter's digits are a number from 1 to 20.", ""},
        {"{folder}/{name}_{n:3}", "", "card/IMG_7_001.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        page.patternEdit->clear();
        QTest::keyClicks(page.patternEdit, c.typed);
        if (*c.message)
            EXPECT_TRUE(page.patternMessage->text().startsWith(c.message)) << page.patternMessage->text().toStdString();
        else
            EXPECT_TRUE(page.patternMessage->text().isEmpty()) << page.patternMessage->text().toStdString();
        EXPECT_EQ(page.patternMessage->isHidden(), !*c.message) << "shown only while it has something to say";
        EXPECT_EQ(page.sampleEdit->text(), c.sample);
        const int told = int(dialogs.messages.size());
        EXPECT_EQ(page.validatePage(), std::string(c.message).empty());
        if (*c.message) {
            ASSERT_EQ(int(dialogs.messages.size()), told + 1) << "Finish says why it waits";
            EXPECT_TRUE(dialogs.messages.back().startsWith(c.message));
        }
    }
    // The start moves the counter; the menu writes a token where the cursor stands.
    page.startSpin->setValue(41);
    EXPECT_EQ(page.sampleEdit->text(), "card/IMG_7_041.png");
    page.patternEdit->setCursorPosition(int(std::string("{folder}/").size()));
    QAction* camera = nullptr;
    for (QAction* a : page.tokenMenu->actions())
        if (a->text().startsWith("{camera}")) camera = a;
    ASSERT_NE(camera, nullptr);
    camera->trigger();
    EXPECT_EQ(page.patternEdit->text(), "{folder}/{camera}{name}_{n:3}");
    EXPECT_EQ(page.sampleEdit->text(), "card/unknownIMG_7_041.png");
    // Writing over the sources names nothing: the pattern's controls rest.
    page.overwriteBox->click();
    for (QWidget* w : std::initializer_list<QWidget*>{page.patternRadio, page.patternEdit, page.tokenButton, page.startSpin})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    page.overwriteBox->click();
    EXPECT_TRUE(page.patternEdit->isEnabled());
    // Back to a scheme: its sample again (the first file's name under it).
    page.titleRadio->click();
    EXPECT_FALSE(page.patternEdit->isEnabled());
    EXPECT_EQ(page.sampleEdit->text(), "IMG_7.png");
}

TEST(OutputPatternNaming, APatternThatReadsEachFileIsPlannedForEveryFileOffTheWindowsThread) {
    // Reading thousands of files' tags at every pause of the keys would freeze the window: the
    // plan reads them on a thread of its own, every file of the list.
    guitest::ResetSettings();
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.File("out"));
    CImageJob job(ConvertRecipe());
    ASSERT_EQ(testsupport::Run("convert -size 4x3 xc:red " + testsupport::ShellQuote(dir.File("p0.bmp"))).exitCode, 0);
    for (int i = 0; i < 150; ++i) {
        job.recipe.files.push_back(dir.File("p" + std::to_string(i) + ".bmp"));
        if (i > 0) std::filesystem::copy_file(dir.File("p0.bmp"), job.recipe.files.back());
    }
    jobsupport::SetFormat(job, imaging::kFormatPng);
    testsupport::WriteBytes(dir.File("out/p3_unknown.png"), {1});
    testsupport::WriteBytes(dir.File("out/p120_unknown.png"), {1});
    COutputOptionPage page(job.recipe, true);
    page.initializePage();
    page.folderEdit->setText(QString::fromStdString(dir.File("out")));
    page.patternRadio->click();
    page.patternEdit->clear();
    QTest::keyClicks(page.patternEdit, "{name}_{camera}");
    EXPECT_TRUE(guitest::WaitUntil(
        [&] { return page.existingLabel->text() == "2 of the 150 output files exist already."; }, 30000))
        << page.existingLabel->text().toStdString();
    // Without a token that reads the file, every file counts.
    page.patternEdit->clear();
    QTest::keyClicks(page.patternEdit, "{name}_unknown");
    EXPECT_TRUE(guitest::WaitUntil([&] { return page.PlanShown(); }, 30000));
    EXPECT_EQ(page.existingLabel->text(), "2 of the 150 output files exist already.");
}
