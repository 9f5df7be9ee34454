// SPDX-License-Identifier: GPL-3.0-or-later
// The watermark page: the first start's watermark, the enabling rules, the anchors, dragging
// in the preview, the font and picture dialogs, what Next stores and Cancel keeps, and a batch
// whose outputs carry the text where the job puts it.
#include "gui/guitest.h"

#include "app/converterapp.h"
#include "widgets/controls/colorbutton.h"
#include "widgets/controls/numberedit.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "settings/store.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"
#include "widgets/batchwizard.h"
#include "widgets/pages/watermarkpage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QWizard>

#include <gtest/gtest.h>

namespace {

// The record a main window keeps from one watermark wizard to the next.
WatermarkStep gSession;

// A page in a wizard of its own over the session record, by default a fresh one (as in a
// newly opened window, whose wizard reads the record from the store).
struct Page {
    // With true, the record is rebuilt from defaults and the store, as for a new window. With
    // false, it is taken as the previous page left it, which is how tests look at edits that live
    // only in memory.
    explicit Page(bool freshSession = true) {
        if (freshSession) {
            // Only the WatermarkSettings part is put back to its defaults. This happens before
            // loading, so no setting from an earlier test can show through where the store has no
            // value.
            static_cast<WatermarkSettings&>(gSession) = WatermarkSettings{};
            auto store = settingsroot::Open();
            LoadStep(*store, gSession);
        }
        // The page works on gSession itself, not on a copy, so tests can read the effect of a
        // click from the record straight away. The wizard takes ownership of the page in addPage.
        page = new CWatermarkPage(gSession);
        wizard.addPage(page);
        // An empty second page gives Next somewhere to go. Without it the watermark page would be
        // the last one and next() could not leave it.
        wizard.addPage(new QWizardPage);
        // Starts the wizard at its first page without showing a window, so the page is current and
        // set up before a test uses it.
        wizard.restart();
    }
    QWizard wizard;
    // Not owned here: it is valid for as long as the wizard above lives.
    CWatermarkPage* page;
};

struct Box {
    int left, top, right, bottom; // inclusive
};

// Where pixels of exactly `rgb` lie in an image, or nothing found (left > right).
Box FindColor(const QImage& image, QRgb rgb) {
    // The start values are an impossible box, so the first hit replaces all four edges. With no
    // hit, left stays at the width and right at -1, which callers test for before using the edges.
    Box b{image.width(), image.height(), -1, -1};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) {
                // Hits in columns 3 and 9 give left 3 and right 9. Blended pixels at glyph edges
                // differ in colour and are not counted, so the box can be slightly smaller than
                // the drawn text.
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            }
    return b;
}

// The stored form has red in its low byte: 0x00A032FF is red FF, green 32, blue A0, which reads
// 0xFF32A0 in Qt's order.
constexpr QRgb kPink = 0xFF32A0; // the default text colour 0x00A032FF as RGB

// Expected positions are worked out from this measurement instead of fixed numbers, so the tests
// do not depend on which font the machine supplies.
imaging::TextExtent Measure(const WatermarkSettings& s) {
    imaging::TextExtent e;
    EXPECT_TRUE(imaging::Image::MeasureText(s.text, s.font, e));
    return e;
}

// Writes a plain blue picture of the given size with ImageMagick. The file name is fixed, so a
// second call with the same folder replaces the first picture.
std::string MakeMark(const testsupport::TempDir& dir, int w, int h) {
    const std::string path = dir.File("mark.png");
    // The error output is joined to the normal output so that a failed command explains itself in
    // the test message.
    const auto made = testsupport::Run("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                       " xc:blue " + testsupport::ShellQuote(path) + " 2>&1");
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
}

} // namespace

TEST(WatermarkPage, FirstStartShowsCopyrightTopLeft) {
    guitest::ResetSettings();
    Page p;
    // A reference to the live record, so later clicks on the page show up in it too.
    const WatermarkSettings& s = gSession;
    EXPECT_EQ(s.text, "Copyright");
    EXPECT_EQ(p.page->textEdit->toPlainText(), "Copyright");
    EXPECT_EQ(s.font.height, 22);
    // With nothing stored, the face comes from the page's own font instead of a fixed name.
    EXPECT_EQ(QString::fromStdString(s.font.faceName), p.page->font().family());
    EXPECT_EQ(s.horzAlign, 0);
    EXPECT_EQ(s.vertAlign, 0);
    EXPECT_TRUE(s.hasShadow);
    EXPECT_EQ(s.shadowColor, 0xFFFFFF);
    EXPECT_EQ(s.shadowOffsetX, 1);
    EXPECT_EQ(s.shadowOffsetY, 1);
    EXPECT_FALSE(s.hasBackground);
    EXPECT_FALSE(s.hasImage);
    // For the vertical anchors 0 is top and 1 is bottom; for the horizontal ones 0 is left and 1
    // is right. So the picture starts at the bottom left while the text starts at the top left.
    EXPECT_EQ(s.imageVertAlign, 1);
    EXPECT_TRUE(p.page->textLeft->isChecked() && p.page->textTop->isChecked());
    EXPECT_FALSE(p.page->textRight->isChecked() || p.page->textBottom->isChecked());
    EXPECT_TRUE(p.page->imageBottom->isChecked() && p.page->imageLeft->isChecked());
    EXPECT_TRUE(p.page->sampleBox->isChecked());
    EXPECT_EQ(p.page->boxOpacityLabel->text(), QString("%1%").arg(s.boxOpacity));

    // On the white canvas one canvas pixel is one preview pixel: the text sits in the
    // measured box at the top-left corner.
    p.page->sampleBox->click();
    // The click just before turned the sample photo off, so this renders the plain white canvas.
    const QImage shown = p.page->RenderPreview();
    const Box pink = FindColor(shown, kPink);
    const imaging::TextExtent e = Measure(s);
    ASSERT_LE(pink.left, pink.right) << "no text drawn";
    EXPECT_GE(pink.left, 0);
    EXPECT_GE(pink.top, 0);
    // The found edges are inclusive, so a box of width e.width starting at 0 ends at column
    // e.width - 1 at the latest, hence the strict comparison.
    EXPECT_LT(pink.right, e.width);
    EXPECT_LT(pink.bottom, e.height);
    // A few columns of slack, because a glyph's ink may begin a little to the right of the box's
    // edge.
    EXPECT_LT(pink.left, 4);
}

TEST(WatermarkPage, EnablingFollowsTheCheckBoxes) {
    guitest::ResetSettings();
    Page p;
    CWatermarkPage& w = *p.page;
    struct Case {
        QCheckBox* click;
        std::vector<std::pair<QWidget*, bool>> expect;
    };
    // The cases build on one another: each click acts on the state the earlier ones left, so their
    // order matters. Turning the text off greys the box colour although the box stays ticked.
    // Turning it on again brings the box colour back, but not the shadow fields, since the shadow
    // was unticked in between.
    const Case cases[] = {
        {nullptr, {{w.textEdit, true}, {w.shadowX, true}, {w.boxColorButton, false}, {w.imagePathEdit, false}, {w.imageX, true}}},
        {w.boxBox, {{w.boxColorButton, true}, {w.boxOpacitySlider, true}}},
        {w.shadowBox, {{w.shadowX, false}, {w.shadowColorButton, false}, {w.textEdit, true}}},
        {w.textBox, {{w.textEdit, false}, {w.boxColorButton, false}, {w.shadowBox, false}, {w.textX, true}, {w.textRight, false}}},
        {w.imageBox, {{w.imagePathEdit, true}, {w.browseButton, true}, {w.imageOpacitySlider, true}, {w.imageTop, true}}},
        {w.textBox, {{w.textEdit, true}, {w.boxColorButton, true}, {w.shadowX, false}}},
    };
    for (const Case& c : cases) {
        // The first case has no click and checks the state the page opens in.
        if (c.click) c.click->click();
        for (const auto& [control, enabled] : c.expect)
            EXPECT_EQ(control->isEnabled(), enabled) << control->objectName().toStdString() << " after "
                                                      << (c.click ? c.click->objectName().toStdString() : "start");
    }
    const WatermarkSettings& s = gSession;
    // The text box was clicked twice and so is on again. Background and picture were clicked once
    // from off, and the shadow once from on.
    EXPECT_TRUE(s.hasText && s.hasBackground && s.hasImage);
    EXPECT_FALSE(s.hasShadow);
}

TEST(WatermarkPage, AnchorButtonsPressOneAndKeepTheOtherAxis) {
    guitest::ResetSettings();
    Page p;
    WatermarkSettings& s = gSession;
    // The four buttons share one pressed state, although they set two separate values. After Right
    // and then Bottom, only Bottom shows pressed, while the record holds both right and bottom.
    p.page->textRight->click();
    EXPECT_EQ(s.horzAlign, 1);
    p.page->textBottom->click();
    EXPECT_EQ(s.vertAlign, 1);
    EXPECT_EQ(s.horzAlign, 1); // kept, though neither horizontal button shows pressed
    EXPECT_FALSE(p.page->textLeft->isChecked());
    EXPECT_FALSE(p.page->textRight->isChecked());
    EXPECT_TRUE(p.page->textBottom->isChecked());
    p.page->textBottom->click(); // pressing the pressed one keeps it pressed
    EXPECT_TRUE(p.page->textBottom->isChecked());
    p.page->imageTop->click();
    p.page->imageRight->click();
    EXPECT_EQ(s.imageVertAlign, 0);
    // The picture's buttons follow the same rule: Right is pressed last, and the top anchor set
    // before it stays in the record although its button is up.
    EXPECT_EQ(s.imageHorzAlign, 1);
    EXPECT_FALSE(p.page->imageTop->isChecked());
}

TEST(WatermarkPage, NumberFieldsTakeOnlyWholeNumbers) {
    guitest::ResetSettings();
    Page p;
    WatermarkSettings& s = gSession;
    // Pairs each field with the record member it writes, so one loop can cover all six.
    const std::pair<CNumberEdit*, int WatermarkSettings::*> fields[] = {
        {p.page->textX, &WatermarkSettings::textPosX},         {p.page->textY, &WatermarkSettings::textPosY},
        {p.page->shadowX, &WatermarkSettings::shadowOffsetX},  {p.page->shadowY, &WatermarkSettings::shadowOffsetY},
        {p.page->imageX, &WatermarkSettings::imagePosX},       {p.page->imageY, &WatermarkSettings::imagePosY}};
    for (const auto& [field, member] : fields) {
        field->edit->setText("12");
        EXPECT_EQ(s.*member, 12) << field->objectName().toStdString();
        // An empty field, a lone minus and a number with a letter are what passes by while someone
        // types. None of them may reach the record, which keeps the last whole number, 12.
        for (const char* typing : {"", "-", "1x"}) {
            field->edit->setText(typing);
            EXPECT_EQ(s.*member, 12) << field->objectName().toStdString() << " '" << typing << "'";
        }
        // Typing is not limited to the stepper's range, so the record takes the value as it
        // stands.
        field->edit->setText("-40000"); // any whole number may be typed
        EXPECT_EQ(s.*member, -40000);
    }
    // The stepper brings a typed value back into its range.
    p.page->shadowX->up->click();
    // The step is applied first and the result is then limited: -40000 + 1 = -39999, which is
    // below the lower end and becomes -200, not -199.
    EXPECT_EQ(s.shadowOffsetX, -200);
    p.page->textX->down->click();
    // The text position has a wider range of its own: one step down from -40000 is brought up to
    // its lower end, -31073.
    EXPECT_EQ(s.textPosX, -31073);
}

TEST(WatermarkPage, DraggingMovesTextAndPictureWithTheirAnchors) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    guitest::ScriptedDialogs dialogs;
    Page p;
    CWatermarkPage& w = *p.page;
    WatermarkSettings& s = gSession;
    w.sampleBox->click(); // white canvas
    // With the right and bottom anchors, offsets count inward from those edges, so they grow when
    // the text is dragged left or up.
    w.textRight->click();
    w.textBottom->click();
    w.textX->SetValue(10);
    w.textY->SetValue(10);
    const QSize r = w.preview->size();
    const imaging::TextExtent e = Measure(s);
    // The middle of the text box: its right edge lies 10 pixels in from the preview's, and half
    // the text's width further left is the centre. The same holds for the height.
    const QPoint inText(r.width() - 10 - e.width / 2, r.height() - 10 - e.height / 2);

    w.PressAt(inText);
    ASSERT_EQ(w.Dragging(), CWatermarkPage::DragTarget::Text);
    // Seven pixels left gives 10 + 7 = 17 and five up gives 10 + 5 = 15. The number fields must
    // show the new values as well as the record.
    w.MoveTo(inText + QPoint(-7, -5)); // left and up
    EXPECT_EQ(s.textPosX, 17);
    EXPECT_EQ(s.textPosY, 15);
    EXPECT_EQ(w.textX->edit->text(), "17");
    EXPECT_EQ(w.textY->edit->text(), "15");
    w.MoveTo(QPoint(-5, 3)); // outside the preview: ignored
    EXPECT_EQ(s.textPosX, 17);
    // Measured from the press this is six pixels left, so the offset is 16. The ignored point
    // outside the preview must not have shifted the reference for the drag.
    w.MoveTo(inText + QPoint(-6, -5)); // one pixel back to the right
    EXPECT_EQ(s.textPosX, 16);
    w.Release();
    EXPECT_EQ(w.Dragging(), CWatermarkPage::DragTarget::None);
    // The drawn text follows: its right edge is 16 pixels in from the preview's.
    const Box pink = FindColor(w.RenderPreview(), kPink);
    EXPECT_LE(pink.right, r.width() - 16);
    // Four pixels of slack for the blank space a glyph may leave at its right side and for blended
    // edge pixels.
    EXPECT_GE(pink.right, r.width() - 16 - 4);

    // A chosen picture resets its offsets and keeps its anchors (bottom-left on a first start).
    s.imagePosX = 30;
    // This is the path the scripted file dialog will return when the browse button is clicked.
    dialogs.fileToOpen = QString::fromStdString(MakeMark(dir, 20, 16));
    // The picture has to be switched on first, since the browse button is disabled until then.
    w.imageBox->click();
    w.browseButton->click();
    EXPECT_EQ(s.imageMark, dialogs.fileToOpen.toStdString());
    EXPECT_EQ(w.imagePathEdit->text(), dialogs.fileToOpen);
    EXPECT_EQ(s.imagePosX, 0);
    EXPECT_EQ(w.imageX->edit->text(), "0");
    EXPECT_EQ(s.imageVertAlign, 1);
    // A mark of 20 by 16 at the bottom left covers columns 0 to 19 and the lowest 16 rows, so this
    // point is near its middle.
    const QPoint inMark(10, r.height() - 8);
    w.PressAt(inMark);
    ASSERT_EQ(w.Dragging(), CWatermarkPage::DragTarget::Picture);
    // Four to the right with the left anchor adds 4, and three up with the bottom anchor adds 3.
    // The picture's signs follow its own anchors, not the text's.
    w.MoveTo(inMark + QPoint(4, -3));
    w.Release();
    EXPECT_EQ(s.imagePosX, 4);
    EXPECT_EQ(s.imagePosY, 3);
    // A press on neither starts no drag.
    w.PressAt(QPoint(r.width() / 2, r.height() / 2));
    EXPECT_EQ(w.Dragging(), CWatermarkPage::DragTarget::None);
}

TEST(WatermarkPage, PictureOpacityHundredHidesTheMark) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    Page p;
    CWatermarkPage& w = *p.page;
    // The text is turned off so that the mark is the one thing added to the preview.
    w.textBox->click();
    w.imageBox->click();
    w.imagePathEdit->setText(QString::fromStdString(MakeMark(dir, 30, 30)));
    // The scale runs towards transparency: 0 draws the mark solid and 100 makes it vanish.
    w.imageOpacitySlider->setValue(0);
    EXPECT_EQ(w.imageOpacityLabel->text(), "0%");
    // FindColor reports -1 as the right edge when it finds nothing, so any other value means that
    // blue was drawn.
    EXPECT_NE(FindColor(w.RenderPreview(), 0x0000FF).right, -1) << "the opaque mark shows";
    w.imageOpacitySlider->setValue(100);
    EXPECT_EQ(w.imageOpacityLabel->text(), "100%");
    EXPECT_EQ(gSession.imageOpacity, 100);
    w.imageBox->click();
    // The preview with the picture switched off is the yardstick. At 100 the rendering with the
    // picture on must match it pixel for pixel.
    const QImage without = w.RenderPreview();
    w.imageBox->click();
    EXPECT_EQ(w.RenderPreview(), without);
}

TEST(WatermarkPage, FontDialogReplacesTheFontAndCancelKeepsIt) {
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    Page p;
    WatermarkSettings& s = gSession;
    // A copy, because s refers to the live record and would change together with the page.
    const imaging::FontSpec before = s.font;
    // No font has been given to the scripted dialog yet, so it acts as if it had been cancelled.
    p.page->fontButton->click(); // cancelled
    EXPECT_EQ(s.font.faceName, before.faceName);
    EXPECT_EQ(s.font.height, before.height);
    EXPECT_EQ(dialogs.fontDialogOpenedOn.family().toStdString(), before.faceName);

    QFont chosen("DejaVu Serif");
    chosen.setPixelSize(30);
    chosen.setWeight(QFont::Bold);
    chosen.setItalic(true);
    chosen.setStrikeOut(true);
    dialogs.fontToPick = chosen;
    p.page->fontButton->click();
    EXPECT_EQ(s.font.faceName, "DejaVu Serif");
    // A font picked with a pixel size is stored as a negative height, here -30, whereas the first
    // start's default is a positive 22. Code that reads the height has to handle both signs.
    EXPECT_EQ(s.font.height, -30);
    EXPECT_EQ(s.font.weight, 700);
    EXPECT_TRUE(s.font.italic);
    EXPECT_FALSE(s.font.underline);
    EXPECT_TRUE(s.font.strikeOut);
}

TEST(WatermarkPage, AFinishedWizardStoresEverythingAndCancelKeepsEditsInMemoryOnly) {
    guitest::ResetSettings();
    {
        Page p;
        p.page->textEdit->setPlainText("Hello");
        p.page->textX->SetValue(5);
        p.page->boxOpacitySlider->setValue(300); // clamped by the slider to 100
        p.wizard.next();
        // Going on stores nothing; the finished wizard stores the page's choices.
        EXPECT_FALSE(settingsroot::Open()->contains("watermark/text"));
        auto store = settingsroot::Open();
        // The test calls this directly, since the wizard here is not run to its finish. The store
        // passed in is written when it goes out of scope at the latest, before the next block
        // reads it.
        p.page->StoreChoices(*store);
    }
    const QStringList keys = {"hasText", "vert align", "horz align", "font name", "font height", "font bold",
                              "font italic", "font underline", "font strikeout", "text color", "text",
                              "hasBackground", "opacity", "back color", "has shadow", "shadow offset x",
                              "shadow offset y", "shadow color", "text pos x", "text pos y", "has image",
                              "image horz align", "image vert align", "image mark", "image opacity",
                              "image pos x", "image pos y"};
    {
        auto store = settingsroot::Open();
        store->beginGroup("watermark");
        for (const QString& key : keys) EXPECT_TRUE(store->contains(key)) << key.toStdString();
        EXPECT_EQ(store->value("text").toString(), "Hello");
        EXPECT_EQ(store->value("text pos x").toInt(), 5);
        // The plain "opacity" key is the text box's opacity. The picture has its own key, and 100
        // is the limited value of the 300 set above.
        EXPECT_EQ(store->value("opacity").toInt(), 100);
        EXPECT_EQ(store->value("font height").toInt(), 22);
        // Despite its name, "font bold" holds the numeric weight, not a yes or no.
        EXPECT_EQ(store->value("font bold").toInt(), gSession.font.weight);
    }
    {
        Page p(false); // the same window: its record, not the store's
        EXPECT_EQ(p.page->textEdit->toPlainText(), "Hello");
        p.page->textEdit->setPlainText("Draft");
        // Rejecting the wizard does not undo anything in the record, because the page wrote
        // "Draft" there as it was typed. The store is untouched and still holds "Hello".
        p.wizard.reject();
    }
    EXPECT_EQ(gSession.text, "Draft");
    {
        Page again(false);
        EXPECT_EQ(again.page->textEdit->toPlainText(), "Draft");
    }
    EXPECT_EQ(settingsroot::Open()->value("watermark/text").toString(), "Hello");
    // A fresh session drops the draft from memory and loads the stored record, so "Hello" and the
    // position 5 come back.
    Page nextStart; // a new window reads what the last Next stored
    EXPECT_EQ(nextStart.page->textEdit->toPlainText(), "Hello");
    EXPECT_EQ(gSession.textPosX, 5);
}

TEST(WatermarkPage, NextRefusesAPictureThatCannotBeRead) {
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    testsupport::TempDir dir;
    Page p;
    p.page->imageBox->click();
    p.page->imagePathEdit->setText(QString::fromStdString(dir.File("missing.png")));
    EXPECT_EQ(gSession.imageMark, dir.File("missing.png")); // typed paths count
    // Next must be refused: the wizard stays on this page and one message names the file. With a
    // readable picture in its place, the same call goes through.
    p.wizard.next();
    EXPECT_EQ(p.wizard.currentPage(), p.page);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains("missing.png"));
    p.page->imagePathEdit->setText(QString::fromStdString(MakeMark(dir, 8, 8)));
    p.wizard.next();
    EXPECT_NE(p.wizard.currentPage(), p.page);
}

TEST(WatermarkPage, BatchStampsTheTextWhereTheJobPutsIt) {
    guitest::ResetSettings();
    // No Page is built here, so the record is put back to its defaults by hand before the real
    // wizard gets it.
    static_cast<WatermarkSettings&>(gSession) = WatermarkSettings{};
    guitest::ScriptedDialogs dialogs;
    CConverterApp app;
    testsupport::TempDir dir;
    QStringList files;
    for (const char* name : {"one.png", "two.png", "three.png"}) {
        imaging::Image photo;
        // The width grows with the number of files so far: 160, 200 and 240. Different sizes show
        // that the text's place does not depend on the picture's width.
        testsupport::MakePhoto(photo, 160 + 40 * int(files.size()), 120);
        ASSERT_TRUE(photo.Save(dir.File(name), imaging::kFormatPng));
        files << QString::fromStdString(dir.File(name));
    }
    const QString out = QString::fromStdString(dir.File("out"));
    // Queued before the wizard opens, because RunWatermarkWizard blocks in a modal loop. The timer
    // fires inside that loop and walks through the pages: watermark, format, output folder,
    // Finish.
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<QWizard*>(QApplication::activeModalWidget());
        ASSERT_NE(w, nullptr);
        ASSERT_NE(qobject_cast<CWatermarkPage*>(w->currentPage()), nullptr);
        w->next();
        auto* size = qobject_cast<CFormatSizePage*>(w->currentPage());
        ASSERT_NE(size, nullptr);
        size->SelectFormatRow(3); // PNG, lossless, so colours compare exactly
        w->next();
        auto* output = qobject_cast<COutputOptionPage*>(w->currentPage());
        ASSERT_NE(output, nullptr);
        output->folderEdit->setText(out);
        w->button(QWizard::FinishButton)->click();
    });
    // Returns after the lambda has pressed Finish. The outputs are read straight afterwards, so
    // the batch must be complete by then.
    RunWatermarkWizard(nullptr, files, gSession);
    const WatermarkSettings& s = gSession;
    const imaging::TextExtent e = Measure(s);
    for (const QString& f : files) {
        const std::string name = QFileInfo(f).fileName().toStdString();
        // Both files are decoded by Pillow instead of the program's own image code, so a fault
        // shared by its reading and writing cannot hide. The data has four bytes per pixel, row by
        // row.
        auto before = testsupport::DecodeWithPillow(f.toStdString());
        auto after = testsupport::DecodeWithPillow(out.toStdString() + "/" + name);
        ASSERT_EQ(after.width, before.width) << name;
        int pink = 0, changedOutside = 0;
        for (int y = 0; y < after.height; ++y)
            for (int x = 0; x < after.width; ++x) {
                const uint8_t* a = &after.data[(size_t(y) * after.width + x) * 4];
                const uint8_t* b = &before.data[(size_t(y) * before.width + x) * 4];
                // The text sits at the top left with no offset, so its area is the measured box,
                // enlarged by the shadow's shift to the right and downwards.
                const bool inBox = x <= e.width + s.shadowOffsetX && y <= e.height + s.shadowOffsetY;
                // Adds 1 for a pixel of exactly the text colour inside the area and 0 for one
                // outside. Blended edge pixels are not counted, so the limit below is a modest 30.
                if (a[0] == 0xFF && a[1] == 0x32 && a[2] == 0xA0) pink += inBox;
                if (!inBox && (a[0] != b[0] || a[1] != b[1] || a[2] != b[2])) ++changedOutside;
            }
        EXPECT_GT(pink, 30) << name << ": the text is in the top-left corner";
        EXPECT_EQ(changedOutside, 0) << name << ": nothing outside the text and its shadow changed";
    }
}

// The text box stays inside the preview at its anchor corner, for every corner and a positive
// offset, on the white canvas and on the sample photo (fitted to the pane, whatever its size).
TEST(WatermarkPage, PreviewShowsTheTextAtEveryAnchor) {
    guitest::ResetSettings();
    Page p;
    WatermarkSettings& s = gSession;
    // Set straight in the record, which the preview reads when it renders. Without a shadow the
    // text is drawn alone.
    s.hasShadow = false;
    p.page->textX->edit->setText("10");
    p.page->textY->edit->setText("12");
    p.page->preview->resize(420, 500); // larger than the sample photo
    const imaging::TextExtent e = Measure(s);
    const struct {
        QToolButton* horizontal;
        QToolButton* vertical;
        bool right, bottom;
    } anchors[] = {{p.page->textLeft, p.page->textTop, false, false},
                   {p.page->textRight, p.page->textTop, true, false},
                   {p.page->textLeft, p.page->textBottom, false, true},
                   {p.page->textRight, p.page->textBottom, true, true}};
    for (bool sample : {false, true}) {
        // The sample starts ticked, so the first round clicks it off and the second clicks it on.
        // Clicking without this test could leave the wrong background.
        if (p.page->sampleBox->isChecked() != sample) p.page->sampleBox->click();
        for (const auto& a : anchors) {
            SCOPED_TRACE(std::string(sample ? "sample " : "white ") + (a.bottom ? "bottom " : "top ") +
                         (a.right ? "right" : "left"));
            // One click sets the horizontal anchor and the next the vertical one. The second
            // leaves the first axis as it was, so the pair selects a corner.
            a.horizontal->click();
            a.vertical->click();
            const QImage shown = p.page->RenderPreview();
            const Box pink = FindColor(shown, kPink);
            ASSERT_LE(pink.left, pink.right) << "no text drawn";
            // For a right anchor in an image 420 wide with a text 100 wide, the box starts at 420
            // - 10 - 100 = 310. For a left anchor it starts at the offset, 10.
            const int left = a.right ? shown.width() - 10 - e.width : 10;
            const int top = a.bottom ? shown.height() - 12 - e.height : 12;
            EXPECT_GE(pink.left, left);
            EXPECT_LE(pink.right, left + e.width);
            EXPECT_GE(pink.top, top);
            EXPECT_LE(pink.bottom, top + e.height);
        }
    }
}

TEST(WatermarkPagePicture, ThePreviewShowsTheFirstListedPictureUprightElseTheSample) {
    testsupport::TempDir dir;
    // Red on the left, blue on the right as stored; the camera says to turn it a quarter
    // clockwise, so upright it is red above blue.
    const std::string photo = dir.File("turned.jpg");
    // The two squares are joined side by side into 400 by 200, and exiftool then writes the raw
    // orientation value 6 without touching the pixels.
    auto made = testsupport::Run("/usr/bin/convert -size 200x200 xc:red -size 200x200 xc:blue +append -quality 95 " +
                                 testsupport::ShellQuote(photo) + " && exiftool -q -overwrite_original -Orientation#=6 " +
                                 testsupport::ShellQuote(photo) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Page p;
    p.page->preview->resize(300, 300);
    // Taken after the resize, so that it has the same size as the later renderings and can be
    // compared with them directly.
    const QImage sample = p.page->RenderPreview();
    // The limits are loose because JPEG compression and scaling shift the colours a little.
    const auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; };
    const auto blue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; };
    const struct {
        std::string path;
        bool shown;
    } cases[] = {{"/nonexistent/photo.jpg", false}, {photo, true}};
    for (const auto& c : cases) {
        p.page->ShowPicture(QString::fromStdString(c.path));
        // The picture is loaded in the background. Settled covers failure as well as success, so
        // this wait ends for the missing file too.
        ASSERT_TRUE(guitest::WaitUntil([&] { return p.page->preview->PictureSettled(); }, 60000));
        EXPECT_EQ(p.page->preview->ShowsPicture(), c.shown) << c.path;
        const QImage shown = p.page->RenderPreview();
        if (!c.shown) {
            EXPECT_EQ(shown, sample) << "a picture that cannot be read leaves the sample";
            continue;
        }
        // Upright and covering the pane: red above, blue below, whatever the corner.
        EXPECT_TRUE(red(shown.pixel(240, 60))) << std::hex << shown.pixel(240, 60);
        EXPECT_TRUE(red(shown.pixel(60, 60)));
        EXPECT_TRUE(blue(shown.pixel(60, 240))) << std::hex << shown.pixel(60, 240);
        EXPECT_TRUE(blue(shown.pixel(240, 240)));
        // The white canvas stays white.
        p.page->sampleBox->click();
        // This point is far from the text in the top-left corner, so plain white shows that the
        // photo does not shine through when the sample is off.
        EXPECT_EQ(p.page->RenderPreview().pixel(240, 240), qRgb(255, 255, 255));
        p.page->sampleBox->click();
    }
}
