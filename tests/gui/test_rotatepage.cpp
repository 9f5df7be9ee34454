// SPDX-License-Identifier: GPL-3.0-or-later
// The rotate page: angle buttons set (not add), typing and the preview's drag set the current
// entry, apply-to-all takes the shown values and every change made while it is ticked,
// navigation keeps each image's own values.
#include "gui/guitest.h"

#include "app/converterapp.h"
#include "widgets/controls/colorbutton.h"
#include "widgets/mainwnd/previewwnd.h"
#include "widgets/pages/batchrotatepage.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/recipepreview.h"
#include "support/testsupport.h"
#include "widgets/batchwizard.h"
#include "engine/steps/rotatestep.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWizard>

#include <functional>
#include <gtest/gtest.h>

namespace {

/// The rotate step as the rotate wizard makes it: an entry for each picture, none applied to all.
std::unique_ptr<RotateStep> MakeJob(int n) {
    // Start with apply-to-all off so that edits land in the entries and not in the common values
    // until a test ticks the box.
    auto job = std::make_unique<RotateStep>();
    job->applyToAll = false;
    // The values are the keep-size flag, the fill colour, the angle and the path. Tests rely on
    // these starting points (keep size off, white, 0) to tell an untouched entry from an edited
    // one.
    for (int i = 0; i < n; ++i) job->entries.push_back(RotateEntry{false, 0x00FFFFFF, 0, "/nonexistent/" + std::to_string(i) + ".png"});
    return job;
}

// Hosts the rotate page in a real QWizard without showing it. The page writes its edits into the
// job passed in, so the job has to outlive this object; the tests declare it first for that
// reason.
struct Page {
    explicit Page(RotateStep* job) : page(new CBatchRotatePage(*job)) {
        // addPage() hands ownership to the wizard, so the raw pointer is never deleted here and is
        // valid only as long as the wizard is.
        wizard.addPage(page);
        // A following page keeps the rotate page from being the wizard's final one.
        wizard.addPage(new QWizardPage);
        // A wizard that is not shown has no current page until restart() enters the start page and
        // initializes it.
        wizard.restart();
    }
    QWizard wizard;
    CBatchRotatePage* page;
};

} // namespace

// A lone picture is both the first and the last, so there is nowhere to go in either direction.
TEST(RotatePage, OneEntryDisablesNavigation) {
    auto job = MakeJob(1);
    Page p(job.get());
    EXPECT_EQ(p.page->positionEdit->text(), "1 of 1");
    for (QPushButton* b : {p.page->firstButton, p.page->previousButton, p.page->nextButton, p.page->lastButton})
        EXPECT_FALSE(b->isEnabled());
}

TEST(RotatePage, ButtonsSetTheAngleAndTypingTurnsTheFrame) {
    auto job = MakeJob(3);
    Page p(job.get());
    p.page->cw90->click();
    // The second click is what tells setting from adding: adding would give 180.
    p.page->cw90->click();
    EXPECT_EQ(job->entries[0].angle, 90.f); // set, not added
    EXPECT_EQ(p.page->angleEdit->text(), "90");
    p.page->ccw180->click();
    EXPECT_EQ(p.page->angleEdit->text(), "-180");
    // setText() emits textChanged but not textEdited, so the entry and the preview follow only if
    // the page reacts to the former.
    p.page->angleEdit->setText("45");
    EXPECT_EQ(job->entries[0].angle, 45.f);
    EXPECT_EQ(p.page->preview->Angle(), 45.f);
    p.page->angleEdit->setText("4x"); // not a number: nothing changes
    EXPECT_EQ(job->entries[0].angle, 45.f);
    p.page->angleEdit->setText("12.5");
    EXPECT_EQ(job->entries[0].angle, 12.5f);
    // A fraction is kept, while a whole angle is written without a decimal point.
    EXPECT_EQ(FormatAngle(12.5f), "12.5");
    EXPECT_EQ(FormatAngle(-180.f), "-180");
}

TEST(RotatePage, PerImageValuesStayWithTheirImage) {
    auto job = MakeJob(5);
    Page p(job.get());
    p.page->keepBox->click();
    p.page->cw90->click();
    // This is the page's own button for moving between pictures, not the wizard's Next.
    p.page->nextButton->click();
    EXPECT_EQ(p.page->positionEdit->text(), "2 of 5");
    // Picture 1 was left ticked and at 90, so an unticked box and "0" show that the widgets were
    // reloaded from entry 1.
    EXPECT_FALSE(p.page->keepBox->isChecked());
    EXPECT_EQ(p.page->angleEdit->text(), "0");
    p.page->previousButton->click();
    EXPECT_TRUE(p.page->keepBox->isChecked());
    EXPECT_EQ(p.page->angleEdit->text(), "90");
    // The entries are checked as well as the widgets, since moving back and forth must not write
    // one picture's values into the other.
    EXPECT_TRUE(job->entries[0].keepOriginalSize);
    EXPECT_FALSE(job->entries[1].keepOriginalSize);
    p.page->lastButton->click();
    EXPECT_EQ(p.page->positionEdit->text(), "5 of 5");
    EXPECT_FALSE(p.page->nextButton->isEnabled());
}

TEST(RotatePage, ApplyToAllTakesTheShownValuesAndEveryChangeAfter) {
    auto job = MakeJob(5);
    Page p(job.get());
    // Work on the second picture, so that a snapshot wrongly taken from the first would show up as
    // angle 0, white and keep size off.
    p.page->nextButton->click();
    // Every value the page shows, each away from its default, before the box is ticked.
    p.page->cw90->click();
    p.page->keepBox->click();
    p.page->colorButton->SetColor(0x0000FF);
    // The signal's argument is not the colour that gets stored: the checks below expect 0x0000FF,
    // not 0.
    emit p.page->colorButton->colorSet(0);
    p.page->applyBox->click();
    EXPECT_TRUE(job->applyToAll);
    EXPECT_EQ(job->common.angle, 90.f);
    EXPECT_TRUE(job->common.keepOriginalSize);
    EXPECT_EQ(job->common.backgroundColor, 0x0000FF);
    // The snapshot is of the picture shown: the first one kept its own values.
    EXPECT_EQ(job->entries[0].angle, 0.f);
    EXPECT_FALSE(job->entries[0].keepOriginalSize);
    EXPECT_EQ(job->entries[0].backgroundColor, 0xFFFFFF);
    // Unticking sends edits back to the shown picture's entry. Its keep-size flag was turned on
    // before the first tick, so the next click clears it there, and the third click on the apply
    // box copies that false into the common values.
    p.page->applyBox->click();
    p.page->keepBox->click(); // off again on the shown picture's own entry only
    p.page->applyBox->click();
    EXPECT_FALSE(job->common.keepOriginalSize) << "each tick takes a new snapshot";
    EXPECT_EQ(job->common.backgroundColor, 0x0000FF);
    // Every way of changing the page while the box is ticked reaches what all pictures get.
    const struct {
        // The rows run in order on one page and build on each other. Each sets a value that
        // differs from the one before (angle 90, then -180, 33 and 45; colour red, then green;
        // keep size off, then on), so a change that fails to arrive cannot pass on an old value.
        const char* what;
        std::function<void()> change;
        std::function<bool()> common;
    } changes[] = {
        {"a turn button", [&] { p.page->ccw180->click(); }, [&] { return job->common.angle == -180.f; }},
        {"the angle field", [&] { p.page->angleEdit->setText("33"); }, [&] { return job->common.angle == 33.f; }},
        {"the preview's drag", [&] { emit p.page->preview->angleChanged(45000); }, [&] { return job->common.angle == 45.f; }},
        {"the fill colour", [&] { p.page->colorButton->SetColor(0x00FF00); }, [&] { return job->common.backgroundColor == 0x00FF00; }},
        {"keep size", [&] { p.page->keepBox->click(); }, [&] { return job->common.keepOriginalSize; }},
    };
    for (const auto& c : changes) {
        c.change();
        EXPECT_TRUE(c.common()) << c.what;
    }
    // The fifth picture was made with angle 0 and keep size off, so "45" and a ticked box can only
    // come from the common values.
    p.page->lastButton->click();
    EXPECT_EQ(p.page->angleEdit->text(), "45"); // the common values are shown
    EXPECT_TRUE(p.page->keepBox->isChecked());
    p.page->applyBox->click();
    EXPECT_FALSE(job->applyToAll);
}

TEST(RotatePage, BoxesTakeEffectHoweverTheyAreToggled) {
    auto job = MakeJob(2);
    Page p(job.get());
    // As a screen reader does it, through the accessibility Toggle action.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(p.page->applyBox);
    // The query returns null when a widget has no accessible interface, so both pointers are
    // checked before use.
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->actionInterface(), nullptr);
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(job->applyToAll);
    p.page->applyBox->setChecked(false);
    EXPECT_FALSE(job->applyToAll);
    // As the keyboard or code does it: a state change without a click.
    p.page->applyBox->setChecked(true);
    EXPECT_TRUE(job->applyToAll);
    // setChecked() emits toggled but not clicked, so a page listening for clicks alone would miss
    // this change.
    p.page->keepBox->setChecked(true);
    EXPECT_TRUE(job->common.keepOriginalSize);
    // While the box is ticked, an edit reaches the shown picture's own entry as well as the common
    // values, so it is still there after unticking.
    EXPECT_TRUE(job->entries[0].keepOriginalSize);
    p.page->applyBox->setChecked(false);
    EXPECT_FALSE(job->applyToAll);
    // Showing another picture sets the box without editing anything.
    p.page->nextButton->click();
    // Loading picture 2 unticks the box from code, which emits toggled just as an edit would. Were
    // that taken for an edit of the picture being left, entry 0 would lose its flag, which the
    // last check rules out.
    EXPECT_FALSE(p.page->keepBox->isChecked());
    EXPECT_FALSE(job->entries[1].keepOriginalSize);
    EXPECT_TRUE(job->entries[0].keepOriginalSize);
}

TEST(RotatePage, ThePreviewsDragSetsTheAngle) {
    auto job = MakeJob(2);
    Page p(job.get());
    // The signal carries thousandths of a degree: 270000 becomes 270, and it is kept as 270, not
    // folded to -90.
    emit p.page->preview->angleChanged(270000);
    EXPECT_EQ(job->entries[0].angle, 270.f);
    EXPECT_EQ(p.page->angleEdit->text(), "270");
    p.page->colorButton->SetColor(0x0000FF);
    EXPECT_EQ(job->entries[0].backgroundColor, 0x0000FF);
    EXPECT_EQ(job->entries[1].backgroundColor, 0xFFFFFF);
}

TEST(RotatePage, ApplyToAllEndToEnd) {
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    CConverterApp app;
    testsupport::TempDir dir;
    QStringList files;
    for (const char* name : {"a.png", "b.png"}) {
        // The sides differ, so a quarter turn is visible in the size alone: 64x48 becomes 48x64.
        const auto made =
            testsupport::Run("convert -size 64x48 gradient:red-blue " + testsupport::ShellQuote(dir.File(name)) + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << name << ": " << made.output;
        files << QString::fromStdString(dir.File(name));
    }
    const QString out = QString::fromStdString(dir.File("out"));
    // RunRotateWizard() blocks in the wizard's modal loop, so the steps have to be queued
    // beforehand; the timer fires once that loop runs and the wizard is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<QWizard*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        auto* rotate = qobject_cast<CBatchRotatePage*>(w->currentPage());
        ASSERT_NE(rotate, nullptr);
        // Only the first picture is shown and turned. Ticking the box afterwards is what carries
        // the 90 degrees over to b.png.
        rotate->cw90->click();
        rotate->applyBox->click();
        w->next();
        auto* size = qobject_cast<CFormatSizePage*>(w->currentPage());
        ASSERT_NE(size, nullptr);
        size->SelectFormatRow(3);
        w->next();
        auto* output = qobject_cast<COutputOptionPage*>(w->currentPage());
        ASSERT_NE(output, nullptr);
        output->folderEdit->setText(out);
        w->button(QWizard::FinishButton)->click();
    });
    RunRotateWizard(nullptr, files);
    // Both outputs are read as soon as the wizard call returns, so the files must be written by
    // then.
    for (const char* name : {"/a.png", "/b.png"}) {
        auto px = testsupport::DecodeWithPillow((out + name).toStdString());
        EXPECT_EQ(px.width, 48) << name;
        EXPECT_EQ(px.height, 64) << name;
    }
}

TEST(RotatePage, TheResultIsThePictureAsTheBatchTurnsIt) {
    // Each way of turning on the page shows, beside the frame, what the rotate command writes
    // for the same angle, size rule and colour.
    testsupport::TempDir dir;
    const std::string photo = dir.File("photo.png");
    // The gradient runs from top to bottom and looks the same mirrored left to right; the yellow
    // block near the top left corner breaks that symmetry, so a wrong direction of turn cannot
    // match.
    auto made = testsupport::Run("/usr/bin/convert -size 60x40 gradient:red-blue -fill yellow -draw 'rectangle 2,2 12,8' "
                                 "-depth 8 " + testsupport::ShellQuote(photo) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // A job of its own is needed because MakeJob()'s paths lead to no file, and this test compares
    // real pixels.
    RotateStep job;
    job.applyToAll = false;
    job.entries.push_back(RotateEntry{false, 0x00FFFFFF, 0, photo});
    Page p(&job);
    p.page->result->resize(400, 300);
    // Each case starts from the state the previous one left, so the order matters: the 30 degrees
    // typed in the fourth stay for the last two, and keep size stays on for the final one. Their
    // options repeat those settings for that reason.
    const struct {
        std::function<void(CBatchRotatePage&)> act;
        const char* options;
    } cases[] = {
        {[](CBatchRotatePage& page) { page.cw90->click(); }, "--angle 90"},
        {[](CBatchRotatePage& page) { page.ccw90->click(); }, "--angle -90"},
        {[](CBatchRotatePage& page) { page.cw180->click(); }, "--angle 180"},
        {[](CBatchRotatePage& page) { page.angleEdit->setText("30"); }, "--angle 30"},
        {[](CBatchRotatePage& page) { page.keepBox->click(); }, "--angle 30 --keep-size"},
        {[](CBatchRotatePage& page) {
             // Green has the same digits with red and blue swapped, so 0x0000FF00 here and 00FF00
             // on the command line name one colour.
             page.colorButton->SetColor(0x0000FF00);
             emit page.colorButton->colorSet(0);
         },
         "--angle 30 --keep-size --fill 00FF00"},
    };
    int n = 0;
    for (const auto& c : cases) {
        c.act(*p.page);
        // The result is worked out after the edit returns. Until nothing is pending and the view
        // has settled, After() could still hold the previous case's picture.
        ASSERT_TRUE(guitest::WaitUntil([&] { return !p.page->ResultPending() && p.page->result->Settled(); }, 60000));
        // Each case gets its own folder (out0, out1 and so on), so photo.png from an earlier case
        // cannot be compared by mistake.
        const std::string out = dir.File("out" + std::to_string(n++));
        auto run = testsupport::Batch(std::string("rotate ") + c.options + " -f png -o " + testsupport::ShellQuote(out) +
                                      " " + testsupport::ShellQuote(photo));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const QString shown = QString::fromStdString(out + "/shown.png");
        // This goes into the folder the command has just written to, so it has to follow the run.
        // Saving as PNG loses nothing and lets one decoder read both pictures.
        ASSERT_TRUE(p.page->result->After().save(shown));
        const auto written = testsupport::DecodeWithPillow(out + "/photo.png");
        const auto seen = testsupport::DecodeWithPillow(shown.toStdString());
        ASSERT_EQ(seen.width, written.width) << c.options;
        ASSERT_EQ(seen.height, written.height) << c.options;
        EXPECT_EQ(testsupport::MaxDifference(seen, written, false), 0) << c.options;
        // The caption gives the output's size, not the source's: the 60x40 photo turned by 90
        // reads 40 x 60.
        EXPECT_EQ(p.page->result->Caption(), QString("Output: %1 x %2 pixels").arg(written.width).arg(written.height));
    }
}

// A picture turned by an angle in the rotate wizard, with no colour chosen, has its new corners
// filled white, as the page's colour button shows; a colour chosen on one picture fills only
// that one's.
TEST(RotatePage, TheWizardFillsNewCornersWhiteUnlessAColourIsChosen) {
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    CConverterApp app;
    testsupport::TempDir dir;
    QStringList files;
    for (const char* name : {"a.png", "b.png"}) {
        // A flat gray differs from both expected fills, so a corner pixel shows at once whether it
        // was filled.
        const auto made =
            testsupport::Run("convert -size 64x48 xc:gray50 " + testsupport::ShellQuote(dir.File(name)) + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << name << ": " << made.output;
        files << QString::fromStdString(dir.File(name));
    }
    const QString out = QString::fromStdString(dir.File("out"));
    // No colour is -1, so the checks after the wizard fail if the queued steps stop before reading
    // the button.
    int shownFirst = -1, shownSecond = -1;
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<QWizard*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        auto* rotate = qobject_cast<CBatchRotatePage*>(w->currentPage());
        ASSERT_NE(rotate, nullptr);
        // Read before any edit, so this is the colour offered when nothing has been chosen.
        shownFirst = rotate->colorButton->GetColor();
        rotate->angleEdit->setText("30");
        rotate->nextButton->click();
        shownSecond = rotate->colorButton->GetColor();
        rotate->angleEdit->setText("30");
        rotate->colorButton->SetColor(0x0000FF); // red, as 0x00BBGGRR
        w->next();
        ASSERT_NE(qobject_cast<CFormatSizePage*>(w->currentPage()), nullptr); // each keeps its PNG
        w->next();
        auto* output = qobject_cast<COutputOptionPage*>(w->currentPage());
        ASSERT_NE(output, nullptr);
        output->folderEdit->setText(out);
        w->button(QWizard::FinishButton)->click();
    });
    RunRotateWizard(nullptr, files);
    EXPECT_EQ(shownFirst, 0xFFFFFF);
    EXPECT_EQ(shownSecond, 0xFFFFFF);
    // The second row is the chosen 0x0000FF split up: the low byte is red, giving 255, 0, 0.
    const struct {
        const char* name;
        int r, g, b;
    } corners[] = {{"/a.png", 255, 255, 255}, {"/b.png", 255, 0, 0}};
    for (const auto& c : corners) {
        SCOPED_TRACE(c.name);
        const auto px = testsupport::DecodeWithPillow((out + c.name).toStdString());
        ASSERT_TRUE(px.Valid());
        // At 30 degrees the width grows to about 64 * 0.87 + 48 * 0.5 = 79. The growth also
        // ensures that the first pixel lies in a new corner and not in the picture.
        ASSERT_GT(px.width, 64); // turned by 30 degrees onto a larger canvas
        EXPECT_EQ(int(px.data[0]), c.r);
        EXPECT_EQ(int(px.data[1]), c.g);
        EXPECT_EQ(int(px.data[2]), c.b);
        // The middle is the picture's own gray.
        const size_t middle = (size_t(px.height / 2) * px.width + px.width / 2) * 4;
        // Pixels are stored row by row at four bytes each, so an 80x66 picture would give (33 * 80
        // + 40) * 4 = 10720. The tolerance allows for rounding of the half-way gray.
        EXPECT_NEAR(int(px.data[middle]), 127, 2);
    }
}
