// SPDX-License-Identifier: GPL-3.0-or-later
// Every control of each wizard page reaches the job: one table a page of what the user does to
// a control (at the ends of its range where it has one) and the field of the recipe that must
// then hold the value, in the wizard's recipe when the page is left forwards and in the recipe
// the next wizard reads from what the finished one stored.
#include "gui/guitest.h"

#include "engine/steps/orientstep.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/rotatestep.h"
#include "engine/steps/watermarkstep.h"
#include "imaging/formattable.h"
#include "settings/store.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"
#include "widgets/controls/colorbutton.h"
#include "widgets/controls/numberedit.h"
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
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QWizard>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

/// A control, what is done to it, and the field of the recipe it must reach with the value
/// written as the field would be typed.
template <typename P> struct ControlRow {
    // The three labels (control, done, field) only build the SCOPED_TRACE line in CheckRows, so
    // they can be reworded freely; nothing looks a control up by them.
    const char* control;
    const char* done;
    // Works the page as a user would. It runs once, after any preparation and before validatePage,
    // so it may overwrite what the preparation set.
    std::function<void(P&)> act;
    const char* field;
    // One reader serves both checks: it is applied first to the wizard's own recipe and then to
    // the one loaded back from the store.
    std::function<std::string(const Recipe&)> get;
    // Kept as text so that numbers, flags, paths and pairs of values all fit one table. A flag
    // reads "1" or "0", a pair reads like "1,0".
    std::string expected;
    /// What the next wizard reads of it from the store; null: the same as `expected`.
    const char* stored = nullptr;
};

// Taking a long long lets flags, ints and unscoped constants convert on the way in: true becomes
// "1", and the colour 0x563412 becomes "5649426". Both sides of a comparison go through here, so
// the form matches.
std::string N(long long v) { return std::to_string(v); }

/// A store of its own for what a finished wizard stores.
struct ScratchStore {
    // Must stay above the store: members are built in this order, and the store's path comes from
    // it. It is also destroyed last, after QSettings has written its pending changes into the
    // directory.
    testsupport::TempDir dir;
    // An explicit file path keeps what a row stores apart from the application's own settings, and
    // gives each row a store that starts empty.
    QSettings store{QString::fromStdString(dir.File("Lumenstack.ini")), QSettings::IniFormat};
};

// The pointer found is dereferenced without a check, so the recipe must hold a size step. The
// jobsupport qualifier is needed too: without it the function would call itself.
const ResizeStep& SizeOf(const Recipe& r) { return *jobsupport::SizeOf(r); }
const WatermarkStep& MarkOf(const Recipe& r) { return *jobsupport::MarkOf(r); }

/// A page in a wizard of its own over a first start's recipe, shown.
template <typename P> struct Sheet {
    // The start recipe is taken by value and moved into the member before the body runs, so the
    // page can be bound to the member and not to the caller's temporary. Any further arguments are
    // handed on to the page's constructor.
    template <typename... Args> explicit Sheet(Recipe start, Args&&... args) : recipe(std::move(start)) {
        // Never deleted here: addPage below makes the wizard the owner, and the wizard destroys
        // it.
        page = new P(recipe, std::forward<Args>(args)...);
        // A blank page goes in first so that the page under test is entered through next(), as in
        // the middle of a real wizard.
        wizard.addPage(new QWizardPage);
        wizard.addPage(page);
        // This makes the blank page current without showing the window. Without a current page
        // next() does nothing, and the page under test would never have its initializePage called
        // by the wizard.
        wizard.restart();
        wizard.next();
    }
    // Declared before the wizard so that it is destroyed after it: the page works on this recipe
    // for as long as the wizard keeps the page alive.
    Recipe recipe;
    QWizard wizard;
    // A plain pointer for the rows to work with; it is valid only while the wizard lives.
    P* page;
};

/// Runs each row on a fresh page: the value must be in the recipe once the page is left
/// forwards, and in the next wizard's once the page's choices are stored.
template <typename P>
void CheckRows(const std::vector<ControlRow<P>>& rows, const std::function<Recipe()>& start,
               const std::function<void(Sheet<P>&)>& prepare = nullptr) {
    // Settings, dialogs, wizard and store are all made anew for each row, so rows do not depend on
    // their order and one can be added anywhere in a table.
    for (const ControlRow<P>& row : rows) {
        SCOPED_TRACE(std::string(row.control) + " " + row.done + " -> " + row.field);
        // Has to come before start() is called, since the start recipes used with this helper go
        // through guitest::FromStore and must not pick up what an earlier row left.
        guitest::ResetSettings();
        // Lives for the whole row, so a message raised while the page is worked or validated is
        // collected and no real dialog waits for an answer. The font row of the watermark page
        // also reaches it through Dialogs().
        guitest::ScriptedDialogs dialogs;
        Sheet<P> sheet(start());
        // Meant for what validatePage needs on every row, such as an output folder; it comes
        // before the row's own action so that the action has the last word.
        if (prepare) prepare(sheet);
        row.act(*sheet.page);
        // Stands in for leaving the page forwards; the recipe is read only after it. If the page
        // refuses, the collected messages say why. An ASSERT returns from this helper, so the rows
        // after a refused one are not run.
        ASSERT_TRUE(sheet.page->validatePage()) << dialogs.messages.join("; ").toStdString();
        EXPECT_EQ(row.get(sheet.recipe), row.expected) << "in the wizard's recipe";
        ScratchStore scratch;
        sheet.page->StoreChoices(scratch.store);
        // Begins from the same start as the wizard did, not from the wizard's recipe: a changed
        // value can then have come only through the store.
        Recipe next = start();
        LoadRecipe(scratch.store, next);
        // Only a row that sets `stored` expects a difference here. The overwrite row, for one,
        // wants "1" in the wizard's recipe and "0" in this one.
        EXPECT_EQ(row.get(next), row.stored ? std::string(row.stored) : row.expected) << "in the next wizard's recipe";
    }
}

// Turns a format id into its row of the format table. Rows, not ids, are what the recipe's
// formatRow holds and what the format list carries as item data.
int Row(int formatId) { return jobsupport::RowOf(formatId); }

} // namespace

TEST(PageControls, EveryControlOfTheFormatPageReachesTheJob) {
    using P = CFormatSizePage;
    // A click toggles, so this relies on the box starting unticked, which the "resize box" row
    // confirms by expecting 1 after a single click. The width and height rows leave it out: their
    // values must reach the recipe without it.
    auto resizing = [](P& p) { p.resizeBox->click(); };
    const std::vector<ControlRow<P>> rows = {
        {"format list", "JPEG",
         [](P& p) { p.formatCombo->setCurrentIndex(p.formatCombo->findData(Row(imaging::kFormatJpeg))); },
         "output format row", [](const Recipe& r) { return N(r.output.formatRow); }, N(Row(imaging::kFormatJpeg))},
        // The list's ends: "the source's own format" first, then the rows in the order the help
        // names them.
        {"format list", "its first item", [](P& p) { p.formatCombo->setCurrentIndex(0); }, "output format row",
         [](const Recipe& r) { return N(r.output.formatRow); }, N(imaging::kSourceFormatRow)},
        {"format list", "its last item", [](P& p) { p.formatCombo->setCurrentIndex(p.formatCombo->count() - 1); },
         "output format row", [](const Recipe& r) { return N(r.output.formatRow); },
         N(imaging::OutputRowsOffered().back())},
        {"interpolation list", "its last method",
         [](P& p) { p.interpolationCombo->setCurrentIndex(p.interpolationCombo->count() - 1); }, "size filter",
         [](const Recipe& r) { return N(SizeOf(r).filter); }, N(imaging::kPageResampleChoices - 1)},
        {"interpolation list", "its first method", [](P& p) { p.interpolationCombo->setCurrentIndex(0); },
         "size filter", [](const Recipe& r) { return N(SizeOf(r).filter); }, "0"},
        {"resize box", "ticked", resizing, "size step on",
         [](const Recipe& r) { return N(r.IsOn(ResizeStep::kType)); }, "1"},
        {"width field", "30000", [](P& p) { p.widthEdit->setText("30000"); }, "size width",
         [](const Recipe& r) { return N(SizeOf(r).width); }, "30000"},
        {"width field", "1", [](P& p) { p.widthEdit->setText("1"); }, "size width",
         [](const Recipe& r) { return N(SizeOf(r).width); }, "1"},
        {"height field", "30000", [](P& p) { p.heightEdit->setText("30000"); }, "size height",
         [](const Recipe& r) { return N(SizeOf(r).height); }, "30000"},
        {"height field", "1", [](P& p) { p.heightEdit->setText("1"); }, "size height",
         [](const Recipe& r) { return N(SizeOf(r).height); }, "1"},
        {"height first", "clicked",
         [&](P& p) {
             // The resize box is ticked first because this choice belongs to resizing. Both flags
             // are read together, so "1,0" also shows that choosing the height has switched the
             // width off.
             resizing(p);
             p.byHeightBox->click();
         },
         "size by height, by width",
         [](const Recipe& r) { return N(SizeOf(r).byHeight) + "," + N(SizeOf(r).byWidth); }, "1,0"},
        {"width first", "clicked after height first",
         [&](P& p) {
             // Height first is clicked before width first, so the pair has to go from "1,0" to
             // "0,1" and both flags must change.
             resizing(p);
             p.byHeightBox->click();
             p.byWidthBox->click();
         },
         "size by height, by width",
         [](const Recipe& r) { return N(SizeOf(r).byHeight) + "," + N(SizeOf(r).byWidth); }, "0,1"},
        {"long edge first", "clicked",
         [&](P& p) {
             resizing(p);
             p.longEdgeBox->click();
         },
         "size by the long edge", [](const Recipe& r) { return N(SizeOf(r).byLongEdge); }, "1"},
        {"background box", "ticked",
         [&](P& p) {
             resizing(p);
             p.backgroundBox->click();
         },
         "size fill", [](const Recipe& r) { return N(SizeOf(r).fill); }, "1"},
        {"background colour", "123456",
         [&](P& p) {
             resizing(p);
             p.backgroundBox->click();
             // The label gives the colour as red, green, blue, while the number keeps red in its
             // lowest byte: 12 34 56 becomes 0x563412.
             p.colorButton->SetColor(0x563412);
         },
         "size fill colour", [](const Recipe& r) { return N(SizeOf(r).fillColor); }, N(0x563412)},
        {"only shrink", "ticked",
         [&](P& p) {
             resizing(p);
             p.shrinkOnlyBox->click();
         },
         "size shrink only", [](const Recipe& r) { return N(SizeOf(r).shrinkOnly); }, "1"},
        {"turn photos upright", "unticked", [](P& p) { p.autoOrientBox->click(); }, "orient step on",
         [](const Recipe& r) { return N(r.IsOn(OrientStep::kType)); }, "0"},
        {"convert to sRGB", "ticked", [](P& p) { p.srgbBox->click(); }, "output to sRGB",
         [](const Recipe& r) { return N(r.output.toSrgb); }, "1"},
        {"largest file (KB)", "1000000",
         [](P& p) {
             p.formatCombo->setCurrentIndex(Row(imaging::kFormatJpeg));
             // QSpinBox clamps a value outside its range, so getting 1000000 back also shows that
             // the field's maximum is not below it.
             p.maxSizeSpin->setValue(1'000'000);
         },
         "size target", [](const Recipe& r) { return N(r.output.codec.maxKilobytes); }, "1000000"},
        {"largest file (KB)", "1",
         [](P& p) {
             p.formatCombo->setCurrentIndex(Row(imaging::kFormatJpeg));
             // The same check at the low end: a higher minimum would turn the 1 into something
             // else.
             p.maxSizeSpin->setValue(1);
         },
         "size target", [](const Recipe& r) { return N(r.output.codec.maxKilobytes); }, "1"},
    };
    // The start is passed as a function because CheckRows needs it twice a row, for the wizard and
    // for the recipe loaded from the store.
    CheckRows<P>(rows, [] { return guitest::FromStore(ConvertRecipe()); });
}

TEST(PageControls, EveryControlOfTheOutputPageReachesTheJob) {
    using P = COutputOptionPage;
    testsupport::TempDir dir;
    // Only a path: the folder is not created here, and the page must let the user go on all the
    // same.
    const std::string folder = dir.File("out");
    // The arrows are told apart only by their place among the stepper's child buttons, 0 for up
    // and 1 for down. Building them in another order would swap these two helpers.
    const auto up = [](P& p) { p.digitsStepper->findChildren<QToolButton*>().at(0)->click(); };
    const auto down = [](P& p) { p.digitsStepper->findChildren<QToolButton*>().at(1)->click(); };
    // The prefix and the digits belong to numbered naming, so the rows for them choose it before
    // they touch the field.
    const auto numbered = [](P& p) { p.sequenceRadio->click(); };
    const std::vector<ControlRow<P>> rows = {
        {"folder field", "a folder", [&](P& p) { p.folderEdit->setText(QString::fromStdString(folder)); },
         "output folder", [](const Recipe& r) { return r.output.outputDir; }, folder},
        {"title radio", "clicked after numbered",
         [&](P& p) {
             // Numbered is chosen first so that the click on the title has something to change,
             // whichever naming the page starts with.
             numbered(p);
             p.titleRadio->click();
         },
         "naming", [](const Recipe& r) { return N(r.output.nameOption); }, N(kNameAfterTitle)},
        {"full name radio", "clicked", [](P& p) { p.fullNameRadio->click(); }, "naming",
         [](const Recipe& r) { return N(r.output.nameOption); }, N(kNameAfterFullName)},
        {"numbered radio", "clicked", numbered, "naming", [](const Recipe& r) { return N(r.output.nameOption); },
         N(kNameNumbered)},
        {"pattern radio", "clicked", [](P& p) { p.patternRadio->click(); }, "naming",
         [](const Recipe& r) { return N(r.output.nameOption); }, N(kNamePattern)},
        {"prefix field", "Trip_",
         [&](P& p) {
             numbered(p);
             p.prefixEdit->setText("Trip_");
         },
         "prefix", [](const Recipe& r) { return r.output.prefix; }, "Trip_"},
        {"digits field", "20",
         [&](P& p) {
             numbered(p);
             p.digitsEdit->setText("20");
         },
         "digits", [](const Recipe& r) { return N(r.output.digits); }, "20"},
        {"digits field", "1",
         [&](P& p) {
             numbered(p);
             p.digitsEdit->setText("1");
         },
         "digits", [](const Recipe& r) { return N(r.output.digits); }, "1"},
        {"digits up arrow", "from 18, three times",
         [&](P& p) {
             numbered(p);
             p.digitsEdit->setText("18");
             // The steps are 19, 20 and 20 again: the third press must stop at the upper end and
             // neither go on to 21 nor wrap round.
             for (int i = 0; i < 3; ++i) up(p);
         },
         "digits", [](const Recipe& r) { return N(r.output.digits); }, "20"},
        {"digits up key", "from 19",
         [&](P& p) {
             numbered(p);
             p.digitsEdit->setText("19");
             // The key is sent to the field itself, so this covers the keyboard's way of stepping,
             // apart from the arrow buttons above.
             QTest::keyClick(p.digitsEdit, Qt::Key_Up);
         },
         "digits", [](const Recipe& r) { return N(r.output.digits); }, "20"},
        {"digits down arrow", "from 2, twice",
         [&](P& p) {
             numbered(p);
             p.digitsEdit->setText("2");
             // The first press gives 1 and the second must leave it there, so the digits never
             // reach 0.
             down(p);
             down(p);
         },
         "digits", [](const Recipe& r) { return N(r.output.digits); }, "1"},
        {"pattern field", "{date:%Y}/{n:20}",
         [](P& p) {
             p.patternRadio->click();
             // The pattern is kept as typed, with its tokens unexpanded; the braces, the percent
             // sign and the slash must all survive the trip through the ini file.
             p.patternEdit->setText("{date:%Y}/{n:20}");
         },
         "pattern", [](const Recipe& r) { return r.output.pattern; }, "{date:%Y}/{n:20}"},
        {"counter start", "its largest",
         [](P& p) {
             p.patternRadio->click();
             // The maximum is taken from the control and compared with kMaxPatternStart, so the
             // row fails if the field's range and the constant drift apart.
             p.startSpin->setValue(p.startSpin->maximum());
         },
         "pattern start", [](const Recipe& r) { return N(r.output.patternStart); }, N(kMaxPatternStart)},
        {"counter start", "0",
         [](P& p) {
             p.patternRadio->click();
             // Zero is a proper start for the counter and must not be taken for "not set".
             p.startSpin->setValue(0);
         },
         "pattern start", [](const Recipe& r) { return N(r.output.patternStart); }, "0"},
        // Writing over the sources reaches the batch, never the store (a later batch must not
        // replace originals by surprise).
        {"overwrite the originals", "ticked", [](P& p) { p.overwriteBox->click(); }, "over the sources",
         [](const Recipe& r) { return N(r.output.overSources); }, "1", "0"},
    };
    // The preparation types the output folder on every fresh page, so that validatePage is not
    // held up by an empty one while a row is about another control.
    CheckRows<P>(rows, [] { return guitest::FromStore(ConvertRecipe()); },
                 [&](Sheet<P>& s) { s.page->folderEdit->setText(QString::fromStdString(folder)); });
}

TEST(PageControls, EveryControlOfTheWatermarkPageReachesTheJob) {
    using P = CWatermarkPage;
    using W = WatermarkSettings;
    testsupport::TempDir dir;
    const std::string mark = dir.File("mark.png");
    // The picture file row needs a real image on disk. The error stream is folded into the output
    // so that the assertion below can print why the tool failed.
    auto made = testsupport::Run("/usr/bin/convert -size 8x8 xc:blue " + testsupport::ShellQuote(mark) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Builds a reader from a pointer to a member. The pointer is captured by value, so the
    // returned function stays good after this call has ended.
    const auto field = [](int W::*m) { return [m](const Recipe& r) { return N(MarkOf(r).*m); }; };
    const auto flag = [](bool W::*m) { return [m](const Recipe& r) { return N(MarkOf(r).*m); }; };
    // Goes through SetValue and not through typed text. The edit is named by a pointer to a member
    // because the page does not exist yet when the table is built.
    const auto number = [](CNumberEdit* P::*edit, int v) { return [edit, v](P& p) { (p.*edit)->SetValue(v); }; };
    const auto colour = [](CColorButton* P::*button, int v) {
        return [button, v](P& p) {
            (p.*button)->SetColor(v);
            // Emitted after SetColor, so that a listener on the page finds the new colour in the
            // button. The brackets are needed, as -> binds tighter than .* does.
            emit(p.*button)->colorSet(0);
        };
    };
    const std::vector<ControlRow<P>> rows = {
        {"text", "Hello", [](P& p) { p.textEdit->setPlainText("Hello"); }, "text",
         [](const Recipe& r) { return MarkOf(r).text; }, "Hello"},
        {"text box", "unticked", [](P& p) { p.textBox->click(); }, "has text", flag(&W::hasText), "0"},
        {"picture box", "ticked", [](P& p) { p.imageBox->click(); }, "has picture", flag(&W::hasImage), "1"},
        {"shadow box", "unticked", [](P& p) { p.shadowBox->click(); }, "has shadow", flag(&W::hasShadow), "0"},
        {"box box", "ticked", [](P& p) { p.boxBox->click(); }, "has box", flag(&W::hasBackground), "1"},
        {"text colour", "123456", colour(&P::textColorButton, 0x563412), "text colour", field(&W::textColor),
         N(0x563412)},
        {"shadow colour", "abcdef", colour(&P::shadowColorButton, 0xEFCDAB), "shadow colour", field(&W::shadowColor),
         N(0xEFCDAB)},
        {"box colour", "010203", colour(&P::boxColorButton, 0x030201), "box colour", field(&W::boxColor),
         N(0x030201)},
        {"box transparency", "100", [](P& p) { p.boxOpacitySlider->setValue(100); }, "box opacity",
         field(&W::boxOpacity), "100"},
        {"box transparency", "0", [](P& p) { p.boxOpacitySlider->setValue(0); }, "box opacity",
         field(&W::boxOpacity), "0"},
        {"picture transparency", "100", [](P& p) { p.imageOpacitySlider->setValue(100); }, "picture opacity",
         field(&W::imageOpacity), "100"},
        {"picture transparency", "0", [](P& p) { p.imageOpacitySlider->setValue(0); }, "picture opacity",
         field(&W::imageOpacity), "0"},
        {"text X", "31073", number(&P::textX, 31073), "text x", field(&W::textPosX), "31073"},
        {"text X", "-31073", number(&P::textX, -31073), "text x", field(&W::textPosX), "-31073"},
        {"text Y", "31073", number(&P::textY, 31073), "text y", field(&W::textPosY), "31073"},
        {"text Y", "-31073", number(&P::textY, -31073), "text y", field(&W::textPosY), "-31073"},
        {"shadow X", "200", number(&P::shadowX, 200), "shadow x", field(&W::shadowOffsetX), "200"},
        {"shadow X", "-200", number(&P::shadowX, -200), "shadow x", field(&W::shadowOffsetX), "-200"},
        {"shadow Y", "200", number(&P::shadowY, 200), "shadow y", field(&W::shadowOffsetY), "200"},
        {"shadow Y", "-200", number(&P::shadowY, -200), "shadow y", field(&W::shadowOffsetY), "-200"},
        {"picture X", "31073", number(&P::imageX, 31073), "picture x", field(&W::imagePosX), "31073"},
        {"picture X", "-31073", number(&P::imageX, -31073), "picture x", field(&W::imagePosX), "-31073"},
        {"picture Y", "31073", number(&P::imageY, 31073), "picture y", field(&W::imagePosY), "31073"},
        {"picture Y", "-31073", number(&P::imageY, -31073), "picture y", field(&W::imagePosY), "-31073"},
        {"text right", "clicked", [](P& p) { p.textRight->click(); }, "text horizontal, vertical",
         [](const Recipe& r) { return N(MarkOf(r).horzAlign) + "," + N(MarkOf(r).vertAlign); }, "1,0"},
        {"text bottom", "clicked", [](P& p) { p.textBottom->click(); }, "text horizontal, vertical",
         [](const Recipe& r) { return N(MarkOf(r).horzAlign) + "," + N(MarkOf(r).vertAlign); }, "0,1"},
        {"text left and top", "clicked after right and bottom",
         [](P& p) {
             // The text starts at the left and top: right alone gives "1,0" and bottom alone
             // "0,1". It is moved away first, or clicking left and top would change nothing and
             // prove nothing.
             p.textRight->click();
             p.textBottom->click();
             p.textLeft->click();
             p.textTop->click();
         },
         "text horizontal, vertical",
         [](const Recipe& r) { return N(MarkOf(r).horzAlign) + "," + N(MarkOf(r).vertAlign); }, "0,0"},
        {"picture right", "clicked", [](P& p) { p.imageRight->click(); }, "picture horizontal, vertical",
         [](const Recipe& r) { return N(MarkOf(r).imageHorzAlign) + "," + N(MarkOf(r).imageVertAlign); }, "1,1"},
        {"picture top", "clicked", [](P& p) { p.imageTop->click(); }, "picture horizontal, vertical",
         [](const Recipe& r) { return N(MarkOf(r).imageHorzAlign) + "," + N(MarkOf(r).imageVertAlign); }, "0,0"},
        {"picture left and bottom", "clicked after right and top",
         [](P& p) {
             // The picture starts at the left and bottom, unlike the text: right alone gives "1,1"
             // and top alone "0,0". So the detour here is by right and top, and "0,1" is the way
             // back.
             p.imageRight->click();
             p.imageTop->click();
             p.imageLeft->click();
             p.imageBottom->click();
         },
         "picture horizontal, vertical",
         [](const Recipe& r) { return N(MarkOf(r).imageHorzAlign) + "," + N(MarkOf(r).imageVertAlign); }, "0,1"},
        {"picture file", "typed",
         [&](P& p) {
             p.imageBox->click();
             p.imagePathEdit->setText(QString::fromStdString(mark));
         },
         "picture mark", [](const Recipe& r) { return MarkOf(r).imageMark; }, mark},
        {"font", "DejaVu Serif, 40 pixels",
         [](P& p) {
             QFont font("DejaVu Serif");
             // The row compares the absolute value of the stored height, so a height kept as 40 or
             // as -40 passes.
             font.setPixelSize(40);
             // The cast is unchecked and relies on the ScriptedDialogs that CheckRows holds during
             // each row being the one Dialogs() returns.
             auto* dialogs = static_cast<guitest::ScriptedDialogs*>(&Dialogs());
             // Has to be set before the click, because the page asks for the font while click() is
             // still running.
             dialogs->fontToPick = font;
             p.fontButton->click();
         },
         "font face, height",
         [](const Recipe& r) { return MarkOf(r).font.faceName + "," + N(std::abs(MarkOf(r).font.height)); },
         "DejaVu Serif,40"},
    };
    // The watermark wizard's page edits the recipe's watermark step.
    struct Page : CWatermarkPage {
        // Sheet builds its page from a whole recipe, while the watermark page wants the step
        // alone; this adapts one to the other. The recipe must hold a watermark step, as Find's
        // result is dereferenced unchecked.
        Page(Recipe& recipe) : CWatermarkPage(*recipe.Find<WatermarkStep>()) {}
    };
    // A ControlRow of the derived page is a type unrelated to one of the base page, so the table
    // is rebuilt row by row. Each action is copied into a lambda that passes the derived page on
    // as its base.
    std::vector<ControlRow<Page>> onPage;
    for (const auto& row : rows)
        onPage.push_back({row.control, row.done, [act = row.act](Page& p) { act(p); }, row.field, row.get,
                          row.expected, row.stored});
    CheckRows<Page>(onPage, [] { return guitest::FromStore(WatermarkRecipe()); });
}

// The rotate page edits the pictures' own entries and what all of them get: each control
// reaches the shown picture's entry, and the one every picture gets when the page is left.
TEST(PageControls, EveryControlOfTheRotatePageReachesTheJob) {
    // Each row states all three values, not just the one it changes, so a control that also
    // disturbs another value is caught.
    const struct {
        const char* control;
        const char* done;
        std::function<void(CBatchRotatePage&)> act;
        float angle;
        bool keep;
        int colour;
    } rows[] = {
        {"90 clockwise", "clicked", [](CBatchRotatePage& p) { p.cw90->click(); }, 90.f, false, 0xFFFFFF},
        {"180 clockwise", "clicked", [](CBatchRotatePage& p) { p.cw180->click(); }, 180.f, false, 0xFFFFFF},
        {"90 anticlockwise", "clicked", [](CBatchRotatePage& p) { p.ccw90->click(); }, -90.f, false, 0xFFFFFF},
        {"180 anticlockwise", "clicked", [](CBatchRotatePage& p) { p.ccw180->click(); }, -180.f, false, 0xFFFFFF},
        {"angle field", "3600", [](CBatchRotatePage& p) { p.angleEdit->setText("3600"); }, 3600.f, false, 0xFFFFFF},
        {"angle field", "-3600", [](CBatchRotatePage& p) { p.angleEdit->setText("-3600"); }, -3600.f, false,
         0xFFFFFF},
        {"angle field", "12.5", [](CBatchRotatePage& p) { p.angleEdit->setText("12.5"); }, 12.5f, false, 0xFFFFFF},
        {"keep original size", "ticked", [](CBatchRotatePage& p) { p.keepBox->click(); }, 0.f, true, 0xFFFFFF},
        {"background colour", "00FF00",
         [](CBatchRotatePage& p) {
             p.colorButton->SetColor(0x00FF00);
             emit p.colorButton->colorSet(0);
         },
         0.f, false, 0x00FF00},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.control) + " " + row.done);
        // Apply to all ticked before the change (which then goes to all), after it (a snapshot
        // of what the page shows), or not at all (the shown picture's own values go to all when
        // the page is left).
        enum class ToAll { Before, After, Never };
        for (const ToAll toAll : {ToAll::Before, ToAll::After, ToAll::Never}) {
            SCOPED_TRACE(toAll == ToAll::Before ? "apply to all ticked before"
                         : toAll == ToAll::After ? "apply to all ticked after"
                                                 : "this picture's");
            Recipe recipe = RotateRecipe();
            // A reference into the recipe: the page edits this step in place, and the checks below
            // read it directly.
            RotateStep& turn = *recipe.Find<RotateStep>();
            // Switched off beforehand so that the single click on the apply box further down ticks
            // it.
            turn.applyToAll = false;
            // Two entries are needed, one to be shown and changed and one to stay as it was. The
            // files do not exist, so the page has to work without being able to load them.
            for (const char* path : {"/nonexistent/a.png", "/nonexistent/b.png"})
                turn.entries.push_back(RotateEntry{false, 0x00FFFFFF, 0, path});
            QWizard wizard;
            // Added first, so restart() enters it at once; the blank page behind it keeps it from
            // being the wizard's last page. The wizard owns it.
            auto* page = new CBatchRotatePage(turn);
            wizard.addPage(page);
            wizard.addPage(new QWizardPage);
            wizard.restart();
            if (toAll == ToAll::Before) page->applyBox->click();
            row.act(*page);
            if (toAll == ToAll::After) page->applyBox->click();
            ASSERT_TRUE(page->validatePage());
            ASSERT_TRUE(page->ReadIntoRecipe());
            // What every picture gets, and the shown picture's own entry.
            for (const RotateEntry* e : {&turn.common, &turn.entries[0]}) {
                // Angles are kept as entered, not brought into one turn: 3600 stays 3600 although
                // it comes to 0, and 90 anticlockwise is -90, not 270.
                EXPECT_FLOAT_EQ(e->angle, row.angle);
                EXPECT_EQ(e->keepOriginalSize, row.keep);
                EXPECT_EQ(e->backgroundColor, row.colour);
            }
            // The other picture keeps its own.
            EXPECT_FLOAT_EQ(turn.entries[1].angle, 0.f);
            // This holds with apply to all ticked as well: the shared values live in the step's
            // common entry and are not copied over each picture's own.
            EXPECT_FALSE(turn.entries[1].keepOriginalSize);
            EXPECT_EQ(turn.entries[1].backgroundColor, 0xFFFFFF);
        }
    }
}
