// SPDX-License-Identifier: GPL-3.0-or-later
// The format page's preset row: a preset saved from the pages is the job the command line then
// runs, a preset picked fills every page of the wizard (also those already shown), a damaged one
// gives the defaults with a message, and rename and delete work on the chosen one.
#include "guitest.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"
#include "cli/options.h"
#include "cli/savedsettings.h"
#include "imaging/formattable.h"
#include "settings/presets.h"
#include "settings/store.h"
#include "widgets/pages/batchrotatepage.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/watermarkpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWizard>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Finds the row of an extension in OutputFormats(). The tests use it as an index into formatCombo,
// so the combo has to list the formats in that same order. An unknown extension fails the test and
// gives -1.
int RowOf(const std::string& extension) {
    const auto rows = imaging::OutputFormats();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].extension == extension) return int(i);
    // ADD_FAILURE is used because the ASSERT macros return without a value and so do not compile
    // in a function that returns an int.
    ADD_FAILURE() << extension;
    return -1;
}

void ClearPresets() { QDir(PresetFolder()).removeRecursively(); }

/// Picks a preset in the row as the user does.
void Pick(CFormatSizePage& page, const QString& name) {
    // findText gives -1 for a missing name, and row 0 is the entry that stands for no preset, so a
    // real preset has an index above 0.
    const int index = page.presetCombo->findText(name);
    ASSERT_GT(index, 0) << name.toStdString();
    page.presetCombo->setCurrentIndex(index);
    // Qt emits activated() when the user chooses an entry, not on setCurrentIndex(), so the test
    // has to emit it for the page to load the preset.
    emit page.presetCombo->activated(index);
}

// Parses the options on top of DefaultRequest(), with one input name added so that callers list
// just their options. When parsing fails the test is marked failed and an empty request comes
// back, so the caller still runs on.
BatchRequest CommandLine(const std::string& command, std::vector<std::string> args) {
    args.push_back("a.jpg");
    ParseResult parsed = ParseBatchArguments(command, args, DefaultRequest());
    EXPECT_TRUE(parsed.request) << parsed.error;
    return parsed.request ? *parsed.request : BatchRequest{};
}

BatchRequest ReadByTheCommandLine(const std::string& name, const std::string& command = "convert") {
    BatchRequest r = DefaultRequest(command);
    std::string warning;
    EXPECT_EQ(LoadPresetDefaults(name, r, warning), "");
    EXPECT_EQ(warning, "");
    return r;
}

/// A convert wizard as the main window makes one: its recipe read from the store, then the
/// format page and the output page over it.
struct ConvertSheet {
    ConvertSheet() {
        auto store = settingsroot::Open();
        LoadRecipe(*store, recipe);
        format = new CFormatSizePage(recipe);
        output = new COutputOptionPage(recipe);
        wizard.addPage(format);
        wizard.addPage(output);
        wizard.restart();
    }
    Recipe recipe = ConvertRecipe();
    QWizard wizard;
    CFormatSizePage* format;
    COutputOptionPage* output;
};

} // namespace

TEST(PresetRow, APresetSavedFromThePagesIsTheJobTheCommandLineRuns) {
    guitest::ResetSettings();
    ClearPresets();
    guitest::ScriptedDialogs dialogs;
    testsupport::TempDir dir;
    ConvertSheet sheet;
    CFormatSizePage& f = *sheet.format;
    f.SelectFormatRow(RowOf(".jpg"));
    f.resizeBox->click();
    f.widthEdit->setText("1600");
    f.longEdgeBox->click();
    f.shrinkOnlyBox->click();
    f.maxSizeSpin->setValue(300);
    f.interpolationCombo->setCurrentIndex(4);
    // The output page was shown and edited, then the user came back to save.
    sheet.wizard.next();
    sheet.output->folderEdit->setText(QString::fromStdString(dir.File("out")));
    sheet.output->sequenceRadio->click();
    sheet.output->prefixEdit->setText("Trip_");
    sheet.output->digitsEdit->setText("3");
    sheet.wizard.back();

    dialogs.textAnswers = {"  Web 1600  "};
    ASSERT_TRUE(f.SaveCurrentAsPreset());
    EXPECT_EQ(f.presetCombo->currentText(), "Web 1600");
    EXPECT_TRUE(f.renamePresetButton->isEnabled());

    // What the pages hand to the batch when the user goes on...
    sheet.wizard.next();
    ASSERT_TRUE(sheet.output->validatePage());
    // ...is what the command line reads from the file...
    const BatchRequest cli = ReadByTheCommandLine("Web 1600");
    EXPECT_EQ(jobsupport::FieldsOf(cli.recipe), jobsupport::FieldsOf(sheet.recipe));
    EXPECT_TRUE(cli.recipe.output == sheet.recipe.output);
    // ...and both are the job the same choices make on the command line: a value the pages
    // dropped would be missing from both of them, not from this one.
    BatchRequest typed = CommandLine("convert", {"-f", "jpg", "--long-edge", "1600", "--shrink-only", "--filter",
                                                 imaging::kResampleChoices[4].cliName, "--max-size", "300k", "-o",
                                                 dir.File("out"), "--name", "number", "--prefix", "Trip_", "--digits",
                                                 "3"});
    EXPECT_EQ(jobsupport::FieldsOf(cli.recipe), jobsupport::FieldsOf(typed.recipe));
    EXPECT_TRUE(cli.recipe.output == typed.recipe.output);
    // ...and what the controls were set to, each of them.
    const ResizeStep& size = *jobsupport::SizeOf(cli.recipe);
    EXPECT_EQ(cli.recipe.output.formatRow, RowOf(".jpg"));
    EXPECT_TRUE(cli.recipe.IsOn(ResizeStep::kType));
    EXPECT_EQ(size.width, 1600);
    EXPECT_TRUE(size.byLongEdge);
    EXPECT_TRUE(size.shrinkOnly);
    EXPECT_EQ(size.filter, 4);
    EXPECT_EQ(cli.recipe.output.codec.maxKilobytes, 300);
    EXPECT_EQ(cli.recipe.output.outputDir, dir.File("out"));
    EXPECT_EQ(cli.recipe.output.nameOption, kNameNumbered);
    EXPECT_EQ(cli.recipe.output.prefix, "Trip_");
    EXPECT_EQ(cli.recipe.output.digits, 3);
}

TEST(PresetRow, PickingAPresetFillsEveryPageOfTheWizard) {
    guitest::ResetSettings();
    ClearPresets();
    guitest::ScriptedDialogs dialogs;
    testsupport::TempDir dir;
    const BatchRequest saved =
        CommandLine("watermark", {"-f", "png", "--width", "300", "--height", "200", "--by", "height", "--font",
                                  "DejaVu Sans", "--text", "Holiday", "--text-anchor", "br", "--box", "112233",
                                  "-o", dir.File("marked"), "--name", "full", "--metadata", "none", "--keep-dates"});
    ASSERT_EQ(SaveRequestAsPreset("marked", saved), "");

    Recipe recipe = WatermarkRecipe();
    QWizard wizard;
    auto* markPage = new CWatermarkPage(*recipe.Find<WatermarkStep>());
    auto* format = new CFormatSizePage(recipe);
    auto* output = new COutputOptionPage(recipe);
    for (QWizardPage* p : std::initializer_list<QWizardPage*>{markPage, format, output}) wizard.addPage(p);
    wizard.restart();
    wizard.next();
    wizard.next(); // the output page has been shown once: it must take the preset too
    wizard.back();
    Pick(*format, "marked");

    EXPECT_EQ(format->SelectedFormatRow(), RowOf(".png"));
    EXPECT_EQ(format->heightEdit->text(), "200");
    EXPECT_TRUE(format->byHeightBox->isChecked());
    EXPECT_FALSE(format->byWidthBox->isChecked());
    EXPECT_FALSE(format->longEdgeBox->isChecked());
    EXPECT_TRUE(markPage->textEdit->toPlainText() == "Holiday");
    wizard.next();
    EXPECT_EQ(output->folderEdit->text().toStdString(), dir.File("marked"));
    EXPECT_TRUE(output->fullNameRadio->isChecked());

    ASSERT_TRUE(output->validatePage());
    ASSERT_TRUE(format->validatePage());
    EXPECT_EQ(jobsupport::FieldsOf(recipe), jobsupport::FieldsOf(saved.recipe));
    EXPECT_TRUE(recipe.output == saved.recipe.output);

    // Picking a preset writes nothing to the store: a wizard cancelled after it leaves the
    // next one as the store had it.
    ConvertSheet fresh;
    EXPECT_EQ(fresh.format->heightEdit->text(), "120");
    fresh.wizard.next();
    EXPECT_NE(fresh.output->folderEdit->text().toStdString(), dir.File("marked"));
}

TEST(PresetRow, APresetsRotationBecomesEveryPicturesInTheRotateWizard) {
    guitest::ResetSettings();
    ClearPresets();
    guitest::ScriptedDialogs dialogs;
    const BatchRequest saved = CommandLine("rotate", {"--angle", "-12.5", "--keep-size", "--fill", "336699"});
    ASSERT_EQ(SaveRequestAsPreset("tilt", saved), "");
    CImageJob job(RotateRecipe());
    RotateStep& turn = jobsupport::Turn(job);
    turn.applyToAll = false;
    for (const char* path : {"/tmp/a.jpg", "/tmp/b.jpg"}) turn.entries.push_back(RotateEntry{false, 0x00FFFFFF, 0, path});
    turn.entries[1].angle = 90; // set by hand before the preset was picked
    QWizard wizard;
    auto* rotate = new CBatchRotatePage(jobsupport::Turn(job));
    auto* format = new CFormatSizePage(job.recipe);
    wizard.addPage(rotate);
    wizard.addPage(format);
    wizard.restart();
    wizard.next();
    Pick(*format, "tilt");
    EXPECT_TRUE(turn.applyToAll);
    EXPECT_TRUE(rotate->applyBox->isChecked());
    for (const RotateEntry* e : {&turn.common, &turn.entries[0], &turn.entries[1]}) {
        EXPECT_FLOAT_EQ(e->angle, -12.5f);
        EXPECT_TRUE(e->keepOriginalSize);
        EXPECT_EQ(e->backgroundColor, 0x996633); // 336699 as 0x00BBGGRR
    }
    EXPECT_EQ(rotate->angleEdit->text(), "-12.5");
}

TEST(PresetRow, ADamagedPresetGivesTheDefaultsWithAMessage) {
    guitest::ResetSettings();
    ClearPresets();
    guitest::ScriptedDialogs dialogs;
    QDir().mkpath(PresetFolder());
    guitest::WriteText(PresetPath("broken"), "\x01\x02 not a preset at all [[[");
    {
        auto store = settingsroot::Open();
        store->setValue("Conversion Options/Width", 999);
        store->setValue("Conversion Options/Is Thumb", 1);
    }
    ConvertSheet sheet;
    EXPECT_EQ(sheet.format->widthEdit->text(), "999");
    Pick(*sheet.format, "broken");
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("damaged"));
    EXPECT_EQ(sheet.format->widthEdit->text(), "120");
    EXPECT_FALSE(sheet.format->resizeBox->isChecked());
    ASSERT_TRUE(sheet.format->validatePage());
    EXPECT_EQ(jobsupport::FieldsOf(sheet.recipe), jobsupport::FieldsOf(ConvertRecipe()));
}

TEST(PresetRow, RenameAndDeleteActOnTheChosenPreset) {
    guitest::ResetSettings();
    ClearPresets();
    guitest::ScriptedDialogs dialogs;
    for (const char* name : {"one", "two"}) ASSERT_EQ(SavePreset(name, ConvertRecipe(), false), "");
    ConvertSheet sheet;
    CFormatSizePage& f = *sheet.format;
    EXPECT_EQ(f.presetCombo->count(), 3);
    EXPECT_EQ(f.presetCombo->currentIndex(), 0);
    EXPECT_FALSE(f.renamePresetButton->isEnabled());
    EXPECT_FALSE(f.deletePresetButton->isEnabled());

    Pick(f, "one");
    const struct {
        QString answer;
        bool renamed;
        const char* says; ///< in the message shown, or none
    } renames[] = {
        {"two", false, "exists already"}, {"a/b", false, "/"}, {"", false, nullptr}, {"first", true, nullptr},
    };
    for (const auto& r : renames) {
        dialogs.messages.clear();
        dialogs.textAnswers = {r.answer};
        EXPECT_EQ(f.RenameCurrentPreset(), r.renamed) << r.answer.toStdString();
        if (r.says) {
            ASSERT_EQ(dialogs.messages.size(), 1) << r.answer.toStdString();
            EXPECT_TRUE(dialogs.messages[0].contains(r.says)) << dialogs.messages[0].toStdString();
        } else {
            EXPECT_TRUE(dialogs.messages.isEmpty()) << r.answer.toStdString();
        }
    }
    EXPECT_EQ(ListPresets(), (QStringList{"first", "two"}));
    EXPECT_EQ(f.presetCombo->currentText(), "first");

    dialogs.answerYes = false;
    EXPECT_FALSE(f.DeleteCurrentPreset());
    EXPECT_EQ(ListPresets().size(), 2);
    dialogs.answerYes = true;
    EXPECT_TRUE(f.DeleteCurrentPreset());
    EXPECT_EQ(ListPresets(), QStringList{"two"});
    EXPECT_EQ(f.presetCombo->currentIndex(), 0);
    EXPECT_FALSE(f.deletePresetButton->isEnabled());

    // Saving under a taken name asks first; No keeps the old preset.
    dialogs.textAnswers = {"two"};
    dialogs.answerYes = false;
    EXPECT_FALSE(f.SaveCurrentAsPreset());
    EXPECT_TRUE(dialogs.questions.last().contains("two"));
}
