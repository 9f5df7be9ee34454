// SPDX-License-Identifier: GPL-3.0-or-later
// The recipe wizard's pages: the steps page edits the chain as its buttons and menu say, each
// step's editor is built from its field table and reads values as the command line does, the
// preview shows the chain's result on a listed picture (off the window's thread), the format
// page leaves a chain's steps to the steps page, and a recipe is a preset both ways.
#include "gui/guitest.h"

#include "cli/options.h"
#include "cli/savedsettings.h"
#include "engine/recipe.h"
#include "engine/steps/orientstep.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/steplist.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "settings/presets.h"
#include "settings/settingsroot.h"
#include "settings/store.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"
#include "widgets/controls/colorbutton.h"
#include "widgets/controls/stepeditor.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/recipepreview.h"
#include "widgets/pages/stepspage.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QWizard>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

namespace {

/// Chooses a step in the Add menu as the user does.
void AddFromMenu(CStepsPage& page, const char* stepName) {
    const StepType* type = StepTypeNamed(stepName);
    ASSERT_NE(type, nullptr) << stepName;
    for (QAction* action : page.addMenu->actions())
        if (action->text() == StepTitle(*type)) {
            action->trigger();
            return;
        }
    FAIL() << "no menu item for " << stepName;
}

std::vector<std::string> ChainOf(const Recipe& recipe) {
    std::vector<std::string> names;
    for (const RecipeStep& s : recipe.steps) names.push_back(std::string(s.step->Type().name) + (s.on ? "" : " (off)"));
    return names;
}

std::vector<std::string> ListOf(const CStepsPage& page) {
    std::vector<std::string> rows;
    for (int i = 0; i < page.list->count(); ++i)
        rows.push_back(page.list->item(i)->text().toStdString() +
                       (page.list->item(i)->checkState() == Qt::Checked ? "" : " (off)"));
    return rows;
}

std::string MakeJpeg(const testsupport::TempDir& dir, const std::string& name, int width, int height) {
    imaging::Image photo;
    testsupport::MakePhoto(photo, width, height);
    const std::string path = dir.File(name);
    EXPECT_TRUE(photo.Save(path, imaging::kFormatJpeg));
    return path;
}

Recipe ChainRecipe(std::vector<std::string> files) {
    Recipe recipe = ProcessRecipe();
    for (auto& f : files) recipe.files.push_back(f);
    return recipe;
}

void ClearPresets() { QDir(PresetFolder()).removeRecursively(); }

} // namespace

TEST(StepsPage, TheButtonsAndTheMenuEditTheChain) {
    guitest::ResetSettings();
    Recipe recipe = ChainRecipe({});
    CStepsPage page(recipe);
    page.initializePage();
    EXPECT_EQ(ListOf(page), std::vector<std::string>{StepTitle(OrientStep::kType).toStdString()});
    // The menu offers every step the engine has.
    EXPECT_EQ(page.addMenu->actions().size(), qsizetype(StepTypes().size()));

    // A step is added after the one shown.
    AddFromMenu(page, "resize");
    AddFromMenu(page, "flip");
    page.SelectStep(0);
    AddFromMenu(page, "rotate");
    EXPECT_EQ(ChainOf(recipe), (std::vector<std::string>{"orient", "rotate", "resize", "flip"}));
    EXPECT_EQ(page.CurrentStep(), 1);

    struct Case {
        int select;
        bool up, down;
    } rules[] = {{0, false, true}, {1, true, true}, {3, true, false}};
    for (const Case& c : rules) {
        page.SelectStep(c.select);
        EXPECT_EQ(page.upButton->isEnabled(), c.up) << c.select;
        EXPECT_EQ(page.downButton->isEnabled(), c.down) << c.select;
        EXPECT_TRUE(page.removeButton->isEnabled());
    }

    // Moving keeps the step selected where it went.
    page.SelectStep(3);
    page.upButton->click();
    EXPECT_EQ(ChainOf(recipe), (std::vector<std::string>{"orient", "rotate", "flip", "resize"}));
    EXPECT_EQ(page.CurrentStep(), 2);
    page.SelectStep(0);
    page.downButton->click();
    EXPECT_EQ(ChainOf(recipe), (std::vector<std::string>{"rotate", "orient", "flip", "resize"}));

    // Switched off, a step keeps its options; switched on, it runs with them.
    page.SelectStep(3);
    auto* width = qobject_cast<QSpinBox*>(page.editor->EditorOf("width"));
    ASSERT_NE(width, nullptr);
    width->setValue(777);
    page.list->item(3)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(ChainOf(recipe).back(), "resize (off)");
    page.SelectStep(0);
    page.SelectStep(3);
    EXPECT_EQ(qobject_cast<QSpinBox*>(page.editor->EditorOf("width"))->value(), 777);
    page.list->item(3)->setCheckState(Qt::Checked);
    EXPECT_EQ(jobsupport::SizeOf(recipe)->width, 777);
    EXPECT_TRUE(recipe.steps.back().on);

    // Removing selects the step before; the last one removed leaves an empty chain that says so.
    page.SelectStep(1);
    page.removeButton->click();
    EXPECT_EQ(ChainOf(recipe), (std::vector<std::string>{"rotate", "flip", "resize"}));
    EXPECT_EQ(page.CurrentStep(), 0);
    for (int i = 0; i < 3; ++i) page.removeButton->click();
    EXPECT_TRUE(recipe.steps.empty());
    EXPECT_FALSE(page.removeButton->isEnabled());
    EXPECT_EQ(page.editorHeading->text(), "Add a step to the chain.");
}

/// What the command line makes of `--name value` alone: the field's value, or its refusal.
std::string OnTheLine(const StepType& type, const StepField& f, const std::string& value) {
    std::vector<std::string> args{std::string("--") + f.name};
    if (f.kind != FieldKind::Flag) args.push_back(value);
    args.push_back("a.jpg");
    ParseResult parsed = ParseBatchArguments("process", args, DefaultRequest("process"));
    if (!parsed.request) return "refused: " + parsed.error;
    for (const RecipeStep& s : parsed.request->recipe.steps)
        if (&s.step->Type() == &type) return FieldText(f, f.get(*s.step));
    return "no step";
}

/// What the editor made of the same edit.
std::string OnThePage(const CStepEditor& editor, const StepField& f, const Step& step) {
    if (!editor.Problem().isEmpty()) return "refused: " + editor.Problem().toStdString();
    return FieldText(f, f.get(step));
}

/// Each option of the step, as the command line would be given it, reads back as it is: what a
/// page sets of a step's stored values (a crop's width) can be typed as its option ("--crop").
void TypableOnTheLine(const StepType& type, const Step& step, const std::string& what) {
    for (const StepField& f : type.fields) {
        if (f.name[0] == '\0' || !f.help || !f.get || f.kind == FieldKind::Flag) continue;
        const std::string text = FieldText(f, f.get(step));
        if (text.empty()) continue; // a text left empty is no option given
        EXPECT_EQ(OnTheLine(type, f, text), text) << what << ": --" << f.name << " " << text;
    }
}

TEST(StepEditor, EveryStepsFieldsAreEditedAsTheCommandLineReadsThem) {
    // Every value a page sets has its editor with a label, numbers with the field's range,
    // every choice offered; what an edit of an option leaves in the step is what the option
    // alone on the command line gives (and what it refuses the line refuses with the same
    // words), and after any edit the step's options can be typed as they stand.
    for (const StepType* type : StepTypes()) {
        const auto fields = CStepEditor::PageFields(*type);
        // An option given a label is meant for the page.
        for (const StepField& f : type->fields)
            if (f.name[0] != '\0' && f.help && (f.label || f.langKey))
                EXPECT_NE(std::find(fields.begin(), fields.end(), &f), fields.end())
                    << type->name << " --" << f.name << " is not on the page";
        for (size_t at = 0; at < fields.size(); ++at) {
            const StepField& f = *fields[at];
            const std::string what = std::string(type->name) + " " + CStepEditor::LabelOf(f).toStdString();
            std::unique_ptr<Step> step = type->make();
            CStepEditor editor;
            editor.ShowStep(step.get());
            ASSERT_EQ(editor.Fields().size(), fields.size()) << type->name;
            QWidget* e = editor.Editors()[at];
            EXPECT_FALSE(CStepEditor::LabelOf(f).startsWith("--")) << what << " has no label";
            const auto same = [&](const std::string& typed) {
                if (f.name[0] == '\0') return TypableOnTheLine(*type, *step, what + " set to " + typed);
                const std::string line = OnTheLine(*type, f, typed);
                // A rule over several options may refuse one given alone on the line; the
                // page edits the stored step, where the others are set.
                size_t options = 0;
                for (size_t p = line.find("--"); p != std::string::npos; p = line.find("--", p + 2)) ++options;
                if (line.rfind("refused: ", 0) == 0 && editor.Problem().isEmpty() && options > 1) return;
                EXPECT_EQ(OnThePage(editor, f, *step), line) << what << " " << typed;
            };
            switch (f.kind) {
            case FieldKind::Number: {
                auto* spin = qobject_cast<QSpinBox*>(e);
                ASSERT_NE(spin, nullptr) << what;
                EXPECT_EQ(spin->minimum(), int(std::max<double>(f.low, INT_MIN))) << what;
                EXPECT_EQ(spin->maximum(), int(std::min<double>(f.high, INT_MAX))) << what;
                for (int v : {spin->maximum(), spin->minimum(), int((int64_t(spin->minimum()) + spin->maximum()) / 2)}) {
                    spin->setValue(v);
                    EXPECT_EQ(FieldText(f, f.get(*step)), std::to_string(v)) << what;
                    same(std::to_string(v));
                }
                break;
            }
            case FieldKind::Choice: {
                auto* combo = qobject_cast<QComboBox*>(e);
                ASSERT_NE(combo, nullptr) << what;
                ASSERT_EQ(combo->count(), int(f.choices.size())) << what;
                for (int i = combo->count() - 1; i >= 0; --i) {
                    combo->setCurrentIndex(i);
                    EXPECT_EQ(FieldText(f, f.get(*step)), f.choices[size_t(i)].word) << what;
                    same(f.choices[size_t(i)].word);
                }
                break;
            }
            case FieldKind::Text:
                for (const std::string typed : {"Holiday {w}", "12,34", "3:2", ""}) {
                    if (auto* lines = qobject_cast<QPlainTextEdit*>(e)) {
                        lines->setPlainText(QString::fromStdString(typed));
                    } else if (auto* line = qobject_cast<QLineEdit*>(e)) {
                        line->setText(QString::fromStdString(typed));
                    } else {
                        ADD_FAILURE() << what << " is no text box";
                    }
                    same(typed);
                }
                break;
            case FieldKind::Colour: {
                auto* button = qobject_cast<CColorButton*>(e);
                ASSERT_NE(button, nullptr) << what;
                button->SetColor(0x00336699);
                emit button->colorSet(0);
                EXPECT_EQ(FieldText(f, f.get(*step)), "996633") << what;
                same("996633");
                // A part the colour switches on is switched off and on again by its box, the
                // colour kept.
                if (QCheckBox* onBox = editor.SwitchOf(at)) {
                    EXPECT_TRUE(onBox->isChecked()) << what;
                    for (bool on : {false, true}) {
                        onBox->setChecked(on);
                        EXPECT_EQ(f.isOn(*step), on) << what;
                        EXPECT_EQ(FieldText(f, f.get(*step)), "996633") << what;
                    }
                    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(onBox);
                    EXPECT_FALSE(a && a->text(QAccessible::Name).isEmpty()) << what;
                } else {
                    EXPECT_FALSE(f.turn) << what << " switches a part on without a box to switch it off";
                }
                break;
            }
            case FieldKind::Flag: {
                auto* box = qobject_cast<QCheckBox*>(e);
                ASSERT_NE(box, nullptr) << what;
                for (bool on : {!box->isChecked(), box->isChecked()}) {
                    box->setChecked(on);
                    EXPECT_EQ(FieldText(f, f.get(*step)), on ? "on" : "off") << what;
                    if (on) same("");
                    else if (f.name[0] == '\0') TypableOnTheLine(*type, *step, what + " off");
                }
                break;
            }
            case FieldKind::Font: {
                auto* fonts = qobject_cast<QFontComboBox*>(e);
                ASSERT_NE(fonts, nullptr) << what;
                fonts->setCurrentFont(QFont("DejaVu Serif"));
                same(fonts->currentFont().family().toStdString());
                break;
            }
            case FieldKind::Real: {
                auto* spin = qobject_cast<QDoubleSpinBox*>(e);
                ASSERT_NE(spin, nullptr) << what;
                for (double v : {spin->maximum(), spin->minimum(), 1.5}) {
                    spin->setValue(v);
                    same(QString::number(spin->value(), 'g', 10).toStdString());
                }
                break;
            }
            }
        }
    }
}

TEST(RecipePreview, ShowsTheChainsResultOnTheListedPicturesWithTheOutputsSizes) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    const std::string a = MakeJpeg(dir, "a.jpg", 120, 80), b = MakeJpeg(dir, "b.jpg", 60, 90);
    const std::string broken = dir.File("broken.jpg");
    testsupport::WriteBytes(broken, {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F'});
    Recipe recipe = ChainRecipe({a, b, broken});
    recipe.output.formatRow = jobsupport::RowOf(imaging::kFormatPng);
    ResizeStep& size = static_cast<ResizeStep&>(recipe.Add(ResizeStep::kType));
    size.width = 30;
    size.byLongEdge = true;
    size.byWidth = size.byHeight = false;

    CRecipePreview preview;
    preview.resize(700, 400);
    preview.show();
    struct Case {
        int index;
        int width, height; ///< 0: none shown
        bool previous, next;
    } cases[] = {{0, 30, 20, false, true}, {1, 20, 30, true, true}, {2, 0, 0, true, false}};
    preview.SetRecipe(recipe);
    for (const Case& c : cases) {
        preview.ShowIndex(c.index);
        ASSERT_TRUE(guitest::WaitUntil([&] { return preview.Settled(); }, 60000)) << c.index;
        EXPECT_EQ(preview.positionLabel->text(), QString("%1 of 3").arg(c.index + 1));
        EXPECT_EQ(preview.previousButton->isEnabled(), c.previous);
        EXPECT_EQ(preview.nextButton->isEnabled(), c.next);
        if (c.width == 0) {
            EXPECT_TRUE(preview.After().isNull());
            EXPECT_TRUE(preview.Caption().startsWith("This picture cannot be shown:")) << preview.Caption().toStdString();
            continue;
        }
        EXPECT_EQ(preview.After().size(), QSize(c.width, c.height));
        // The picture as read, maybe read smaller where the chain shrinks it.
        const QSize source = c.index == 0 ? QSize(120, 80) : QSize(60, 90);
        EXPECT_LE(preview.Before().width(), source.width());
        EXPECT_EQ(preview.Before().width() * source.height(), preview.Before().height() * source.width());
        // The size the PNG would have, as the batch writes it.
        const std::string out = dir.File("out" + std::to_string(c.index));
        const auto run = testsupport::Batch("process --long-edge 30 -f png -o " + testsupport::ShellQuote(out) + " " +
                                            testsupport::ShellQuote(recipe.files[size_t(c.index)]));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string written = out + (c.index == 0 ? "/a.png" : "/b.png");
        const auto bytes = std::filesystem::file_size(written);
        EXPECT_EQ(preview.Caption(), QString("Output: %1 x %2 pixels, about %3 KB")
                                         .arg(c.width)
                                         .arg(c.height)
                                         .arg((bytes + 1023) / 1024));
        // The picture is the one the batch writes.
        const QString shownFile = QString::fromStdString(out + "/shown.png");
        ASSERT_TRUE(preview.After().save(shownFile));
        EXPECT_GT(testsupport::Psnr(testsupport::DecodeWithPillow(shownFile.toStdString()),
                                    testsupport::DecodeWithPillow(written)),
                  50.0);
    }
    // An empty list says so.
    preview.SetRecipe(ChainRecipe({}));
    ASSERT_TRUE(guitest::WaitUntil([&] { return preview.Settled(); }));
    EXPECT_EQ(preview.Caption(), "No picture in the list.");
}

TEST(RecipePreview, ALargePictureIsWorkedOutWhileTheWindowGoesOn) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    const std::string big = MakeJpeg(dir, "big.jpg", 6000, 4000); // 24 megapixels
    Recipe recipe = ChainRecipe({big});
    CRecipePreview preview;
    preview.resize(600, 400);
    preview.show();
    bool answered = false, answeredBeforeShown = false;
    QObject::connect(&preview, &CRecipePreview::shown, [&] { answeredBeforeShown = answered; });
    preview.SetRecipe(recipe);
    // The call hands the work on and returns: the window's own events go on meanwhile.
    EXPECT_FALSE(preview.Settled());
    QTimer::singleShot(0, [&] { answered = true; });
    ASSERT_TRUE(guitest::WaitUntil([&] { return preview.Settled(); }, 120000));
    EXPECT_TRUE(answeredBeforeShown);
    EXPECT_EQ(preview.After().size(), QSize(900, 600)); // shown at most 900 pixels a side
    EXPECT_TRUE(preview.Caption().startsWith("Output: 6000 x 4000 pixels")) << preview.Caption().toStdString();
    // A change while one is computed starts again; the picture of the last change is shown.
    auto& size = static_cast<ResizeStep&>(recipe.Add(ResizeStep::kType));
    size.width = 300;
    size.byWidth = true;
    size.byHeight = size.byLongEdge = false;
    preview.SetRecipe(recipe);
    size.width = 150;
    preview.SetRecipe(recipe);
    ASSERT_TRUE(guitest::WaitUntil([&] { return preview.Settled(); }, 120000));
    EXPECT_EQ(preview.After().size(), QSize(150, 100));
}

TEST(FormatPage, InARecipeOnlyTheFormatIsItsTheStepsAreTheChains) {
    guitest::ResetSettings();
    Recipe recipe = ChainRecipe({});
    recipe.Add(ResizeStep::kType, false);
    QWizard wizard;
    auto* steps = new CStepsPage(recipe);
    auto* format = new CFormatSizePage(recipe);
    wizard.addPage(steps);
    wizard.addPage(format);
    wizard.show();
    wizard.next();
    // The size and the turn upright are steps of the chain, not boxes of this page.
    for (QWidget* w : std::initializer_list<QWidget*>{format->resizeBox, format->widthEdit, format->autoOrientBox,
                                                      format->interpolationCombo})
        EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(format->formatCombo->isVisible());
    EXPECT_TRUE(format->srgbBox->isVisible());
    format->SelectFormatRow(jobsupport::RowOf(imaging::kFormatWebp));
    ASSERT_TRUE(format->validatePage());
    // The chain is as the steps page left it: the resize still off, the turn still on.
    EXPECT_EQ(ChainOf(recipe), (std::vector<std::string>{"orient", "resize (off)"}));
    EXPECT_EQ(recipe.output.formatRow, jobsupport::RowOf(imaging::kFormatWebp));
}

TEST(RecipePreset, ARecipeSavedOnScreenRunsFromTheCommandLineAndBack) {
    guitest::ResetSettings();
    ClearPresets();
    guitest::ScriptedDialogs dialogs;
    testsupport::TempDir dir;
    Recipe recipe = ChainRecipe({});
    QWizard wizard;
    auto* steps = new CStepsPage(recipe);
    auto* format = new CFormatSizePage(recipe);
    auto* output = new COutputOptionPage(recipe);
    wizard.addPage(steps);
    wizard.addPage(format);
    wizard.addPage(output);
    wizard.show();
    AddFromMenu(*steps, "flip");
    AddFromMenu(*steps, "resize");
    qobject_cast<QSpinBox*>(steps->editor->EditorOf("long-edge"))->setValue(640);
    steps->list->item(1)->setCheckState(Qt::Unchecked); // the flip is kept, switched off
    wizard.next();
    format->SelectFormatRow(jobsupport::RowOf(imaging::kFormatPng));
    dialogs.textAnswers = {"Web chain"};
    ASSERT_TRUE(format->SaveCurrentAsPreset());

    // The command line runs the chain as the pages hold it.
    BatchRequest cli = DefaultRequest("process");
    std::string warning;
    ASSERT_EQ(LoadPresetDefaults("Web chain", cli, warning), "");
    ParseResult parsed = ParseBatchArguments("process", {"a.jpg"}, cli);
    ASSERT_TRUE(parsed.request) << parsed.error;
    EXPECT_EQ(ChainOf(parsed.request->recipe), (std::vector<std::string>{"orient", "flip (off)", "resize"}));
    EXPECT_EQ(jobsupport::FieldsOf(parsed.request->recipe), jobsupport::FieldsOf(recipe));
    EXPECT_EQ(jobsupport::SizeOf(parsed.request->recipe)->width, 640);
    EXPECT_TRUE(jobsupport::SizeOf(parsed.request->recipe)->byLongEdge);

    // A chain saved by the command line opens in the pages when its preset is picked.
    const auto saved = testsupport::Run(testsupport::ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " process --angle 90 --long-edge 300 --flip vertical --save-preset 'Line chain' "
                                          "--dry-run " + testsupport::ShellQuote(MakeJpeg(dir, "x.jpg", 40, 30)));
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    wizard.back();
    Recipe fresh = ChainRecipe({});
    QWizard second;
    auto* steps2 = new CStepsPage(fresh);
    auto* format2 = new CFormatSizePage(fresh);
    second.addPage(steps2);
    second.addPage(format2);
    second.show();
    second.next();
    const int index = format2->presetCombo->findText("Line chain");
    ASSERT_GT(index, 0);
    format2->presetCombo->setCurrentIndex(index);
    emit format2->presetCombo->activated(index);
    second.back();
    EXPECT_EQ(ChainOf(fresh), (std::vector<std::string>{"orient", "rotate", "resize", "flip"}));
    std::vector<std::string> titles;
    for (const RecipeStep& s : fresh.steps) titles.push_back(StepTitle(s.step->Type()).toStdString());
    EXPECT_EQ(ListOf(*steps2), titles);
    ClearPresets();
}

TEST(StepsPage, EveryControlHasASpokenNameAndAPlaceInTheTabOrder) {
    guitest::ResetSettings();
    Recipe recipe = ChainRecipe({});
    CStepsPage page(recipe);
    page.resize(960, 600);
    page.show();
    page.initializePage();
    for (const StepType* type : StepTypes()) {
        page.AddStep(*type);
        for (QWidget* w : page.findChildren<QWidget*>()) {
            if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus) continue;
            if (qobject_cast<QLabel*>(w) || w->objectName().startsWith("qt_")) continue;
            // Parts of a composite control speak through their owner.
            if (qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
                continue;
            if (qobject_cast<QAbstractScrollArea*>(w) && !qobject_cast<QListWidget*>(w) && !qobject_cast<QPlainTextEdit*>(w))
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            const QString name = a ? a->text(QAccessible::Name) : QString();
            EXPECT_FALSE(name.trimmed().isEmpty()) << type->name << ": " << w->metaObject()->className() << " has no name";
            if (!w->objectName().isEmpty()) {
                EXPECT_NE(name, w->objectName()) << type->name;
            }
            EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << type->name << ": " << name.toStdString();
        }
    }
}

TEST(RecipeStore, TheWizardsChainIsItsOwnAndKeepsEachStepOfAKind) {
    guitest::ResetSettings();
    guitest::CreateSettings();
    // The resize wizard's own size, as a user left it.
    Recipe convert = ConvertRecipe();
    {
        auto store = settingsroot::Open();
        LoadStoredRecipe(*store, convert);
        jobsupport::Size(convert).width = 1024;
        SaveStep(*store, jobsupport::Size(convert));
    }
    // A chain of two resizes and two flips, the second flip switched off.
    Recipe recipe = ChainRecipe({});
    CStepsPage page(recipe);
    page.initializePage();
    const struct {
        const char* step;
        int width; ///< for a resize
        const char* direction; ///< for a flip
    } chain[] = {{"resize", 800, nullptr}, {"flip", 0, "vertical"}, {"resize", 300, nullptr}, {"flip", 0, "horizontal"}};
    for (const auto& c : chain) {
        AddFromMenu(page, c.step);
        if (c.width) qobject_cast<QSpinBox*>(page.editor->EditorOf("width"))->setValue(c.width);
        if (c.direction) {
            auto* combo = qobject_cast<QComboBox*>(page.editor->EditorOf("flip"));
            ASSERT_NE(combo, nullptr);
            combo->setCurrentIndex(combo->findData(c.direction));
        }
    }
    page.list->item(4)->setCheckState(Qt::Unchecked);
    {
        auto store = settingsroot::Open();
        page.StoreChoices(*store);
        store->sync();
    }
    auto store = settingsroot::Open();
    Recipe back = ProcessRecipe();
    LoadStoredRecipe(*store, back);
    EXPECT_EQ(ChainOf(back), (std::vector<std::string>{"orient", "resize", "flip", "resize", "flip (off)"}));
    EXPECT_EQ(jobsupport::FieldsOf(back), jobsupport::FieldsOf(recipe));
    EXPECT_EQ(static_cast<ResizeStep&>(*back.steps[3].step).width, 300);
    // The resize wizard keeps its own size.
    Recipe convertBack = ConvertRecipe();
    LoadStoredRecipe(*store, convertBack);
    EXPECT_EQ(jobsupport::Size(convertBack).width, 1024);
    // One resize left: the second's group goes, and a resize added later starts anew.
    page.SelectStep(3);
    page.RemoveCurrent();
    page.StoreChoices(*store);
    Recipe shorter = ProcessRecipe();
    LoadStoredRecipe(*store, shorter);
    EXPECT_EQ(ChainOf(shorter), (std::vector<std::string>{"orient", "resize", "flip", "flip (off)"}));
    store->beginGroup(kRecipeGroup);
    EXPECT_FALSE(store->childGroups().contains("resize 2"));
    EXPECT_TRUE(store->childGroups().contains("flip 2"));
    store->endGroup();
}

TEST(StepsPage, TheWatermarkFrameAndCropArePlacedByDraggingOnThePreview) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    const std::string photo = dir.File("photo.png");
    {
        imaging::Image image;
        testsupport::MakePhoto(image, 400, 300);
        ASSERT_TRUE(image.Save(photo, imaging::kFormatPng));
    }
    // The numbers of an option's value ("200x120+100+60").
    const auto numbers = [](const std::string& text) {
        std::vector<long> found;
        std::string digits;
        for (char ch : text + " ") {
            if (std::isdigit(static_cast<unsigned char>(ch)) || (ch == '-' && digits.empty())) {
                digits += ch;
            } else if (!digits.empty()) {
                if (digits != "-") found.push_back(std::stol(digits));
                digits.clear();
            }
        }
        return found;
    };
    struct Case {
        const char* step;
        bool onResult;                 ///< dragged on the After picture, else on the Before one
        QPointF from, to;              ///< in parts of the picture shown
        const char* option;            ///< the option that tells where the step was placed
        std::function<std::string(QSize)> expected; ///< its value, from the size the step is given
    } cases[] = {
        // The default text sits at the top left: taken by its first letters, moved right and down.
        {"watermark", true, {0.02, 0.02}, {0.27, 0.52}, "text-pos",
         [](QSize s) { return std::to_string(s.width() / 4) + "," + std::to_string(s.height() / 2); }},
        {"crop", false, {0.25, 0.2}, {0.75, 0.6}, "crop",
         [](QSize s) {
             return std::to_string(s.width() / 2) + "x" + std::to_string(s.height() * 2 / 5) + "+" +
                    std::to_string(s.width() / 4) + "+" + std::to_string(s.height() / 5);
         }},
        {"crop-aspect", false, {0.9, 0.9}, {0.9, 0.9}, "crop-aspect", [](QSize) { return "3:2,br"; }},
        {"frame", true, {0.5, 0.5}, {0.1, 0.5}, "frame", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Recipe recipe = ChainRecipe({photo});
        recipe.steps.clear();
        CStepsPage page(recipe);
        page.resize(900, 700);
        page.show();
        page.initializePage();
        AddFromMenu(page, c.step);
        ASSERT_TRUE(guitest::WaitUntil([&] { return page.preview->Settled() && !page.preview->StepSizes().empty(); }, 60000));
        ASSERT_FALSE(page.dragHint->isHidden());
        CPicturePane* pane = c.onResult ? page.preview->afterPane : page.preview->beforePane;
        const QRect shown = pane->ImageRect();
        ASSERT_FALSE(shown.isEmpty());
        const auto at = [&](QPointF f) {
            return QPoint(shown.left() + int(f.x() * shown.width()), shown.top() + int(f.y() * shown.height()));
        };
        const QSize given = c.onResult && std::string(c.step) == "frame" ? page.preview->ResultSize()
                                                                          : page.preview->StepSizes()[0];
        QTest::mousePress(pane, Qt::LeftButton, {}, at(c.from));
        QTest::mouseMove(pane, at((c.from + c.to) / 2));
        QTest::mouseMove(pane, at(c.to));
        QTest::mouseRelease(pane, Qt::LeftButton, {}, at(c.to));
        const Step& step = *recipe.steps[0].step;
        const StepField* field = FindField(step.Type(), c.option);
        ASSERT_NE(field, nullptr);
        const std::string placed = FieldText(*field, field->get(step));
        if (c.expected) {
            // Within the pixel a pane's point stands for.
            const std::string want = c.expected(given);
            if (placed != want) {
                const std::vector<long> got = numbers(placed), expected = numbers(want);
                ASSERT_EQ(got.size(), expected.size()) << placed << " against " << want;
                const long slack = 1 + given.width() / shown.width();
                for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], slack) << placed << " against " << want;
            }
        } else {
            // The outer band reaches from the edge of what the frame makes to the pointer.
            const long outer = std::stol(placed.substr(0, placed.find(',')));
            EXPECT_NEAR(outer, given.width() / 10, 1 + given.width() / shown.width()) << placed;
        }
        // The editor shows what the drag set.
        if (auto* line = qobject_cast<QLineEdit*>(page.editor->EditorOf(c.option)))
            EXPECT_EQ(line->text().toStdString(), placed);
    }
}

TEST(StepEditor, ATextsTokensAreWrittenInFromTheirMenu) {
    // Each step with tokens in its text offers them all, and each goes in at the cursor.
    for (const char* name : {"watermark", "frame"}) {
        SCOPED_TRACE(name);
        const StepType* type = StepTypeNamed(name);
        ASSERT_NE(type, nullptr);
        std::unique_ptr<Step> step = type->make();
        CStepEditor editor;
        editor.ShowStep(step.get());
        const StepField* text = nullptr;
        for (const StepField* f : editor.Fields())
            if (!f->tokens.empty()) text = f;
        ASSERT_NE(text, nullptr);
        auto* box = qobject_cast<QPlainTextEdit*>(editor.EditorOf(text->name));
        ASSERT_NE(box, nullptr);
        auto* button = box->parentWidget()->findChild<QToolButton*>();
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->accessibleName().isEmpty());
        const QList<QAction*> items = button->menu()->actions();
        ASSERT_EQ(items.size(), qsizetype(text->tokens.size()));
        box->setPlainText("Trip ");
        box->moveCursor(QTextCursor::End);
        std::string expected = "Trip ";
        for (int i = 0; i < items.size(); ++i) {
            items[i]->trigger();
            expected += text->tokens[size_t(i)].word;
            EXPECT_EQ(FieldText(*text, text->get(*step)), expected);
        }
    }
}
