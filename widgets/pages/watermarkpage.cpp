// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/watermarkpage.h"

#include "settings/presets.h"

#include "imaging/formattable.h"
#include "settings/store.h"
#include "widgets/controls/colorbutton.h"
#include "widgets/controls/numberedit.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/translate.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>
#include <QToolButton>
#include <QWizard>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

// Edits a watermark's settings beside a live preview: a text with font, colour, shadow and
// background, and a picture mark with its opacity, each with anchors and offsets. Controls sit at
// fixed places in dialog units, and their handlers write into the settings record and ask for a
// redraw. The other way round, ShowSettings and PushAll carry the record into the controls, with
// those same handlers firing on the way. Presses and moves on the preview shift the mark hit and
// bring its offset fields along. The font converters translate between Qt's fonts and the
// record's.
imaging::FontSpec FontSpecFromQFont(const QFont& font, int dpiY) {
    imaging::FontSpec record;
    record.faceName = font.family().toStdString();
    int pixels = font.pixelSize();
    // A font set in points reports no pixel size, so it is worked out from the resolution: 12
    // points at 96 dpi are 12 * 96 / 72 = 16 pixels.
    if (pixels <= 0) pixels = int(std::lround(font.pointSizeF() * dpiY / 72.0));
    // Stored negative and at least 1 in size, because QFontFromFontSpec takes a height of 0 as not
    // set.
    record.height = -std::max(1, pixels);
    record.weight = font.weight(); // Qt's weights are the 100-900 scale of the record
    record.italic = font.italic();
    record.underline = font.underline();
    record.strikeOut = font.strikeOut();
    return record;
}

QFont QFontFromFontSpec(const imaging::FontSpec& record) {
    QFont font(QString::fromStdString(record.faceName));
    // The sign is dropped, so a height of -16 and one of 16 both give 16 pixels. A height of 0
    // leaves the font's default size.
    if (record.height != 0) font.setPixelSize(std::abs(record.height));
    // Qt takes weights from 1 to 1000; a stored 0 or less leaves the default weight.
    if (record.weight > 0) font.setWeight(QFont::Weight(std::clamp(record.weight, 1, 1000)));
    font.setItalic(record.italic);
    font.setUnderline(record.underline);
    font.setStrikeOut(record.strikeOut);
    return font;
}

namespace {

// The page is laid out in dialog units, which follow the page's font so that the layout
// grows with it: a unit is a quarter of the average character width across and an eighth of
// the character height down.
class DialogUnits {
public:
    explicit DialogUnits(const QFontMetrics& fm) {
        const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        // The average width of the 52 letters, rounded to the nearest pixel by whole-number steps:
        // an advance of 390 gives 390 / 26 = 15, and (15 + 1) / 2 = 8 for an average of 7.5.
        baseX_ = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
        baseY_ = fm.height();
    }
    // The size is the difference of two converted edges, not a converted size, so neighbours meet
    // without gaps. At a base of 7, a control at 1 that is 1 wide runs from pixel 1 to pixel 3 and
    // is 2 wide, where converting the width alone would give 1.
    QRect Rect(int x, int y, int w, int h) const { return {X(x), Y(y), X(x + w) - X(x), Y(y + h) - Y(y)}; }
    // Multiplied before dividing to keep the fraction: 10 units at a base of 7 are 70 / 4 = 17
    // pixels, while 7 / 4 first would leave only 10.
    int X(int units) const { return units * baseX_ / 4; }
    int Y(int units) const { return units * baseY_ / 8; }

private:
    int baseX_;
    int baseY_;
};

QToolButton* IconButton(const char* icon, bool pushLike) {
    auto* b = new QToolButton;
    b->setIcon(QIcon(QString(":/icons/%1.png").arg(icon)));
    b->setIconSize(QSize(18, 18));
    // Checkable for the anchors, which stay pressed to show a choice; the font button only
    // triggers its dialog.
    b->setCheckable(pushLike);
    b->setAutoRaise(false);
    return b;
}

QSlider* PercentSlider() {
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(0, 100);
    s->setTickInterval(5);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
}

QString Percent(int value) { return QString::asprintf("%d%%", value); }

/// Each number field speaks as its caption reads, in the language the page speaks (the
/// captions are the page's, not the fields' own labels).
void NameNumberFields(CWatermarkPage& page) {
    const std::pair<const char*, CNumberEdit*> fields[] = {
        {"textXLabel", page.textX},     {"textYLabel", page.textY},     {"shadowXLabel", page.shadowX},
        {"shadowYLabel", page.shadowY}, {"pictureXLabel", page.imageX}, {"pictureYLabel", page.imageY}};
    // Captions are looked up by the object names given where the labels are built, so the two
    // lists of names must agree. A caption not found leaves its field without a spoken name, with
    // no error.
    for (const auto& [label, field] : fields)
        if (const auto* caption = page.findChild<QLabel*>(label))
            field->SetSpokenNames(SpokenName(caption->text()), LangTextOr(9000, 9082, "Step up"),
                                  LangTextOr(9000, 9083, "Step down"));
}

} // namespace

/// Puts the page's controls at their places in dialog units.
class CWatermarkPage::Placer {
public:
    // The font is measured once, here; the places handed out later all rest on that measurement.
    explicit Placer(QWidget* page) : page_(page), du_(page->fontMetrics()) {}
    template <typename W>
    W* Place(W* w, int x, int y, int width, int height) const {
        // The parent comes first, because setting it moves a widget to the parent's corner and
        // would undo the geometry. It also makes the page the widget's owner.
        w->setParent(page_);
        w->setGeometry(du_.Rect(x, y, width, height));
        return w;
    }
    QLabel* Label(int id, const char* name, const char* text, int x, int y, int width, int height) const {
        return Place(Numbered(new QLabel(QString::fromUtf8(text)), id, name), x, y, width, height);
    }
    const DialogUnits& Units() const { return du_; }

private:
    QWidget* page_;
    DialogUnits du_;
};

// Building comes before connecting, since the connections use the control pointers, and the number
// fields are named last, when their captions exist.
CWatermarkPage::CWatermarkPage(WatermarkStep& step, QWidget* parent) : QWizardPage(parent), step_(step), s_(step) {
    const Placer at(this);
    // The group frames first, so every control lies above them.
    for (QRect r : {QRect(14, 7, 284, 189), QRect(20, 65, 169, 53), QRect(21, 128, 167, 62), QRect(15, 205, 281, 111)})
        at.Place(new QGroupBox, r.x(), r.y(), r.width(), r.height());
    BuildTextControls(at);
    BuildPictureControls(at);
    preview = Numbered(new CWatermarkPreview(s_), 1075, "watermarkPreview");
    at.Place(preview, 306, 7, 211, 281);
    sampleBox = Numbered(new QCheckBox(QString::fromUtf8("显示样本图片?")), 1101, "sampleBox");
    at.Place(sampleBox, 307, 297, 201, 10);
    // The controls are placed by hand without a layout, so Qt cannot work out a minimum itself.
    // The preview ends at 306 + 211 = 517 units across and the lower group at 205 + 111 = 316
    // down, which leaves margins of 10 and 7.
    setMinimumSize(at.Units().X(527), at.Units().Y(323));
    ConnectControls();
    NameNumberFields(*this);
}

/// A row of the four anchor buttons (top, bottom, left, right) at y.
void CWatermarkPage::AnchorRow(const Placer& at, std::array<QToolButton**, 4> buttons, std::array<int, 4> ids,
                               const std::string& group, int y) {
    // The icons, sides, names, ids and button pointers are matched by index, so the order top,
    // bottom, left, right has to be the same in each of them and in the callers.
    const char* icons[] = {"anchor-up", "anchor-down", "anchor-left", "anchor-right"};
    const char* sides[] = {"Top", "Bottom", "Left", "Right"};
    const std::pair<int, const char*> names[] = {
        {9017, "Anchor at the top"}, {9018, "Anchor at the bottom"}, {9019, "Anchor at the left"}, {9020, "Anchor at the right"}};
    // Creates the buttons and stores them in the page's own members through the pointers given.
    // They stand at 217, 236, 255 and 274 units, 17 wide with 2 between them.
    for (int i = 0; i < 4; ++i) {
        *buttons[i] = Numbered(IconButton(icons[i], true), ids[i], (group + sides[i] + "Button").c_str());
        Describe(*buttons[i], names[i].first, names[i].second);
        at.Place(*buttons[i], 217 + 19 * i, y, 17, 17);
    }
}

// The order of creation is the stacking order, and the places are in dialog units. The value
// captions set here are only initial; PushAll writes the real percentages.
void CWatermarkPage::BuildTextControls(const Placer& at) {
    textBox = Numbered(new QCheckBox(QString::fromUtf8("文本")), 1086, "textBox");
    at.Place(textBox, 17, 5, 79, 10);
    fontButton = Numbered(IconButton("font", false), 1063, "fontButton");
    at.Place(fontButton, 114, 16, 17, 17);
    Describe(fontButton, 9016, "Font");
    textColorButton = Numbered(new CColorButton, 1062, "textColorButton");
    at.Place(textColorButton, 140, 16, 17, 17);
    Describe(textColorButton, 9014, "Text colour");
    AnchorRow(at, {&textTop, &textBottom, &textLeft, &textRight}, {1104, 1105, 1106, 1107}, "text", 15);
    textEdit = Numbered(new QPlainTextEdit, 1067, "textEdit");
    // Tab moves on to the next control instead of putting a tab into the watermark's text, so the
    // page stays usable from the keyboard.
    textEdit->setTabChangesFocus(true);
    at.Place(textEdit, 22, 35, 168, 24);
    Describe(textEdit, 9021, "Watermark text");
    at.Label(1036, "textXLabel", "X偏移:", 197, 48, 38, 8);
    textX = at.Place(Numbered(new CNumberEdit(-31073, 31073), 1089, "textXEdit"), 246, 47, 40, 14);
    at.Label(1037, "textYLabel", "Y偏移:", 197, 73, 43, 8);
    textY = at.Place(Numbered(new CNumberEdit(-31073, 31073), 1093, "textYEdit"), 246, 71, 40, 14);

    // Lies across the top edge of its group's frame, at 64 against the frame's 65, and so serves
    // as the frame's title. This works because the frames are created first and lie beneath.
    boxBox = at.Place(Numbered(new QCheckBox(QString::fromUtf8("背景颜色")), 1077, "backgroundBox"), 24, 64, 127, 10);
    QLabel* boxOpacityCaption = at.Label(1082, "backgroundOpacityLabel", "透明度:", 30, 81, 46, 8);
    boxOpacitySlider = at.Place(Numbered(PercentSlider(), 1078, "backgroundOpacitySlider"), 25, 92, 92, 19);
    boxOpacityLabel = at.Label(1080, "backgroundOpacityValue", "60%", 126, 92, 21, 11);
    boxColorButton = at.Place(Numbered(new CColorButton, 1079, "backgroundColorButton"), 155, 85, 26, 26);
    Describe(boxColorButton, 9013, "Background colour");
    // The slider has no text of its own; as its buddy, the caption stands for it.
    boxOpacityCaption->setBuddy(boxOpacitySlider);

    shadowBox = at.Place(Numbered(new QCheckBox(QString::fromUtf8("阴影")), 1069, "shadowBox"), 25, 127, 73, 10);
    QLabel* shadowXLabel = at.Label(1083, "shadowXLabel", "X-偏移:", 29, 146, 39, 8);
    shadowX = at.Place(Numbered(new CNumberEdit(-200, 200), 1070, "shadowXEdit"), 71, 144, 40, 14);
    QLabel* shadowYLabel = at.Label(1084, "shadowYLabel", "Y-偏移:", 29, 167, 40, 8);
    shadowY = at.Place(Numbered(new CNumberEdit(-200, 200), 1072, "shadowYEdit"), 71, 166, 40, 14);
    QLabel* shadowColorLabel = at.Label(1074, "shadowColorLabel", "颜色:", 139, 142, 31, 8);
    shadowColorButton = at.Place(Numbered(new CColorButton, 1076, "shadowColorButton"), 140, 153, 31, 29);
    Describe(shadowColorButton, 9015, "Shadow colour");

    // When each group of the text's controls is enabled.
    enabling_.push_back({[this] { return s_.hasText; },
                         {textTop, textBottom, textLeft, textRight, fontButton, textColorButton, textEdit, shadowBox, boxBox}});
    // The condition reads the record when it is called, not now, so ApplyEnabling sees the current
    // switches. The shadow's details need both switches: turning the text off greys them without
    // clearing the shadow's own flag.
    enabling_.push_back({[this] { return s_.hasText && s_.hasShadow; },
                         {shadowXLabel, shadowYLabel, shadowX, shadowY, shadowColorLabel, shadowColorButton}});
    enabling_.push_back({[this] { return s_.hasText && s_.hasBackground; },
                         {boxColorButton, boxOpacityLabel, boxOpacitySlider, boxOpacityCaption}});
}

// Follows the same scheme as the text's controls, with anchors and offsets of its own, so the two
// marks are placed independently.
void CWatermarkPage::BuildPictureControls(const Placer& at) {
    imageBox = at.Place(Numbered(new QCheckBox(QString::fromUtf8("请使图片(建议小于200 x 200）")), 1085, "pictureBox"),
                        18, 204, 184, 10);
    QLabel* imageFileLabel = at.Label(1111, "pictureFileLabel", "水印图像文件名:", 23, 221, 139, 13);
    imagePathEdit = at.Place(Numbered(new QLineEdit, 1064, "pictureFileEdit"), 23, 237, 144, 14);
    imageFileLabel->setBuddy(imagePathEdit);
    browseButton = Numbered(new QToolButton, 1068, "pictureBrowseButton");
    browseButton->setText("...");
    at.Place(browseButton, 169, 238, 17, 14);
    QLabel* imageOpacityCaption = at.Label(1088, "pictureOpacityLabel", "透明度:", 23, 269, 68, 8);
    imageOpacitySlider = at.Place(Numbered(PercentSlider(), 1065, "pictureOpacitySlider"), 21, 283, 143, 20);
    imageOpacityLabel = at.Label(1066, "pictureOpacityValue", "50%", 169, 284, 23, 18);
    imageOpacityCaption->setBuddy(imageOpacitySlider);
    imageOpacityLabel->setAlignment(Qt::AlignCenter);
    AnchorRow(at, {&imageTop, &imageBottom, &imageLeft, &imageRight}, {1108, 1109, 1110, 1112}, "picture", 215);
    at.Label(1099, "pictureXLabel", "X偏移:", 198, 266, 44, 8);
    imageX = at.Place(Numbered(new CNumberEdit(-31073, 31073), 1095, "pictureXEdit"), 243, 265, 40, 14);
    at.Label(1100, "pictureYLabel", "Y偏移:", 198, 291, 43, 8);
    imageY = at.Place(Numbered(new CNumberEdit(-31073, 31073), 1097, "pictureYEdit"), 243, 289, 40, 14);

    // The picture's check box is left out of its own group, or once switched off it could never be
    // switched on again.
    enabling_.push_back({[this] { return s_.hasImage; },
                         {imageOpacityCaption, imageOpacityLabel, imagePathEdit, browseButton, imageOpacitySlider,
                          imageFileLabel}});
}

// Handlers that listen for a changed value also run when the page sets that value itself, and
// PushAll has to allow for that. Those that listen for a click run only for the user.
void CWatermarkPage::ConnectControls() {
    connect(textEdit, &QPlainTextEdit::textChanged, this, [this] {
        s_.text = textEdit->toPlainText().toStdString();
        Redraw();
    });
    // One handler serves the six number fields, told apart by the settings member it writes.
    NumberChanged(textX, &WatermarkSettings::textPosX);
    NumberChanged(textY, &WatermarkSettings::textPosY);
    NumberChanged(shadowX, &WatermarkSettings::shadowOffsetX);
    NumberChanged(shadowY, &WatermarkSettings::shadowOffsetY);
    NumberChanged(imageX, &WatermarkSettings::imagePosX);
    NumberChanged(imageY, &WatermarkSettings::imagePosY);

    const std::pair<QCheckBox*, bool WatermarkSettings::*> switches[] = {
        {textBox, &WatermarkSettings::hasText},
        {imageBox, &WatermarkSettings::hasImage},
        {shadowBox, &WatermarkSettings::hasShadow},
        {boxBox, &WatermarkSettings::hasBackground}};
    // Uses clicked, which setChecked does not send, so ShowSettings can set the boxes without
    // running this. The flag is copied under a name of its own for the handler to keep after the
    // loop.
    for (const auto& [box, flag] : switches)
        connect(box, &QCheckBox::clicked, this, [this, f = flag](bool on) {
            s_.*f = on;
            // Switching the text on takes over what the field shows, so the record and the field
            // agree from the first redraw.
            if (f == &WatermarkSettings::hasText && on) s_.text = textEdit->toPlainText().toStdString();
            ApplyEnabling();
            Redraw();
        });
    const std::pair<CColorButton*, int WatermarkSettings::*> colors[] = {
        {textColorButton, &WatermarkSettings::textColor},
        {shadowColorButton, &WatermarkSettings::shadowColor},
        {boxColorButton, &WatermarkSettings::boxColor}};
    // Button and member are copied into the handler, because the table they come from is gone once
    // this method returns.
    for (const auto& [button, member] : colors)
        connect(button, &CColorButton::colorSet, this, [this, b = button, m = member] {
            s_.*m = b->GetColor();
            Redraw();
        });
    // Setting the slider from code runs this too, but only when the value really changes.
    connect(imageOpacitySlider, &QSlider::valueChanged, this, [this](int v) {
        s_.imageOpacity = v;
        imageOpacityLabel->setText(Percent(v));
        Redraw();
    });
    connect(boxOpacitySlider, &QSlider::valueChanged, this, [this](int v) {
        s_.boxOpacity = v;
        boxOpacityLabel->setText(Percent(v));
        Redraw();
    });

    struct Anchor {
        QToolButton* button;
        int WatermarkSettings::*member;
        int value;
        bool text; // of the text's group, else of the picture's
    };
    // The value 0 stands for top or left and 1 for bottom or right, the same coding ShowAlignment
    // reads back.
    const Anchor anchors[] = {
        {textTop, &WatermarkSettings::vertAlign, 0, true},
        {textBottom, &WatermarkSettings::vertAlign, 1, true},
        {textLeft, &WatermarkSettings::horzAlign, 0, true},
        {textRight, &WatermarkSettings::horzAlign, 1, true},
        {imageTop, &WatermarkSettings::imageVertAlign, 0, false},
        {imageBottom, &WatermarkSettings::imageVertAlign, 1, false},
        {imageLeft, &WatermarkSettings::imageHorzAlign, 0, false},
        {imageRight, &WatermarkSettings::imageHorzAlign, 1, false},
    };
    for (const Anchor& a : anchors) {
        // The group is copied into the handler along with the anchor, as both are locals of this
        // method.
        const QList<QToolButton*> group = a.text ? QList<QToolButton*>{textTop, textBottom, textLeft, textRight}
                                                 : QList<QToolButton*>{imageTop, imageBottom, imageLeft, imageRight};
        connect(a.button, &QToolButton::clicked, this, [this, a, group] {
            s_.*(a.member) = a.value;
            // Only the clicked button shows pressed, even though the other axis keeps its value.
            for (QToolButton* b : group) b->setChecked(b == a.button);
            Redraw();
        });
    }

    connect(fontButton, &QToolButton::clicked, this, [this] {
        QFont font = QFontFromFontSpec(s_.font);
        // A cancelled dialog returns before anything is written, so the record keeps its font and
        // its relative size.
        if (!Dialogs().PickFont(this, font)) return;
        s_.font = FontSpecFromQFont(font, logicalDpiY());
        s_.fontSizePercent = 0; // the size picked stands over one relative to the picture
        Redraw();
    });
    connect(browseButton, &QToolButton::clicked, this, [this] {
        const QString path = Dialogs().OpenImageFile(this, ImageNameFilters());
        // Cancelling gives an empty path and leaves the present mark and its offsets as they are.
        if (path.isEmpty()) return;
        imagePathEdit->setText(path);
        s_.imageMark = path.toStdString();
        // A newly chosen picture starts at its anchor with no offset, since the old offsets
        // belonged to another picture. The fields are set to match.
        s_.imagePosX = s_.imagePosY = 0;
        imageX->SetValue(0);
        imageY->SetValue(0);
        Redraw();
    });
    // A typed path is the mark as soon as it is typed, the same as a chosen one, so that what
    // the field shows is what the preview draws and the batch stamps.
    connect(imagePathEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        s_.imageMark = text.toStdString();
        Redraw();
    });
    connect(sampleBox, &QCheckBox::clicked, this, [this](bool on) { preview->SetShowSample(on); });
    // A drag runs through these three in turn: PressAt picks the mark, MoveTo shifts it, and
    // Release ends it. MoveTo does nothing unless a press has hit a mark.
    connect(preview, &CWatermarkPreview::pressed, this, &CWatermarkPage::PressAt);
    connect(preview, &CWatermarkPreview::moved, this, &CWatermarkPage::MoveTo);
    connect(preview, &CWatermarkPreview::released, this, &CWatermarkPage::Release);
}

void CWatermarkPage::NumberChanged(CNumberEdit* field, int WatermarkSettings::*member) {
    connect(field, &CNumberEdit::textChanged, this, [this, field, member] {
        // Holds back changes that arrive before PushAll has run for the first time, so that a
        // field's initial content cannot overwrite the stored settings.
        if (!editsReady_) return;
        bool ok = false;
        int v = field->Value(&ok);
        if (!ok) return; // an empty field or a lone minus sign waits for a whole number
        s_.*member = v;
        // An offset typed in pixels stands over one kept in percent of the picture.
        if (member == &WatermarkSettings::textPosX || member == &WatermarkSettings::textPosY)
            s_.textPosRelative = false;
        if (member == &WatermarkSettings::imagePosX || member == &WatermarkSettings::imagePosY)
            s_.imagePosRelative = false;
        Redraw();
    });
}

// Evaluates the conditions anew and sets both states, so it can be called after any change of the
// switches, in any order.
void CWatermarkPage::ApplyEnabling() {
    for (const auto& [enabled, controls] : enabling_) {
        const bool on = enabled();
        for (QWidget* w : controls) w->setEnabled(on);
    }
}

void CWatermarkPage::initializePage() {
    ShowSettings();
    sampleBox->setChecked(true);
    // Set directly, because checking the box from code does not send the click its handler waits
    // for.
    preview->SetShowSample(true);
    // Pairs a control's number with a text's number. Captions that read alike share a text: 1082
    // and 1088 both take 6004.
    TranslateControls(this, 6000, {{1086, 6002}, {1077, 6003}, {1082, 6004}, {1088, 6004}, {1069, 6005},
                                   {1074, 6006}, {1036, 6007}, {1083, 6007}, {1099, 6007}, {1037, 6008},
                                   {1084, 6008}, {1100, 6008}, {1085, 6009}, {1111, 6010}, {1101, 6011}});
    // Repeated after the translation, because the spoken names are taken from the captions, which
    // have just changed.
    NameNumberFields(*this);
}

void CWatermarkPage::ShowSettings() {
    if (s_.font.faceName.empty()) { // nothing was ever stored: the page's own font, 22 high
        s_.font = FontSpecFromQFont(font(), logicalDpiY());
        s_.font.height = 22;
    }
    textBox->setChecked(s_.hasText);
    imageBox->setChecked(s_.hasImage);
    shadowBox->setChecked(s_.hasShadow);
    boxBox->setChecked(s_.hasBackground);
    // Needed here because setChecked does not run the click handlers that otherwise do this.
    ApplyEnabling();
    PushAll();
}

void CWatermarkPage::ShowRecipe() { ShowSettings(); }

bool CWatermarkPage::ReadIntoRecipe() { return true; } // every control edits the record as it goes

void CWatermarkPage::StoreChoices(QSettings& store) const { SaveStep(store, step_); }

void CWatermarkPage::PushAll() {
    // Pushing a value calls the control's handler, which stores it again; the copy keeps any
    // value a control would change on the way (a text's line breaks, for one).
    const WatermarkSettings values = s_;
    // Set before the first field is filled, so from here on the number handlers store what they
    // are given.
    editsReady_ = true;
    shadowX->SetValue(values.shadowOffsetX);
    shadowY->SetValue(values.shadowOffsetY);
    textX->SetValue(values.textPosX);
    textY->SetValue(values.textPosY);
    imageX->SetValue(values.imagePosX);
    imageY->SetValue(values.imagePosY);
    textEdit->setPlainText(QString::fromStdString(values.text));
    textColorButton->SetColor(values.textColor);
    shadowColorButton->SetColor(values.shadowColor);
    boxColorButton->SetColor(values.boxColor);
    imageOpacitySlider->setValue(values.imageOpacity);
    boxOpacitySlider->setValue(values.boxOpacity);
    imagePathEdit->setText(QString::fromStdString(values.imageMark));
    // Written directly too: a slider already at the stored value sends no change, and its caption
    // would keep the text it was built with.
    imageOpacityLabel->setText(Percent(values.imageOpacity));
    boxOpacityLabel->setText(Percent(values.boxOpacity));
    // Puts back what the handlers altered. Filling an offset field, for one, clears the flag that
    // says the offset is kept in percent, although nobody typed anything.
    s_ = values;
    ShowAlignment();
    Redraw();
}

// Shows both axes, so after loading two buttons of a group can be pressed, one for each axis. A
// value other than 0 or 1 leaves both buttons of that axis released.
void CWatermarkPage::ShowAlignment() {
    textLeft->setChecked(s_.horzAlign == 0);
    textRight->setChecked(s_.horzAlign == 1);
    textTop->setChecked(s_.vertAlign == 0);
    textBottom->setChecked(s_.vertAlign == 1);
    imageLeft->setChecked(s_.imageHorzAlign == 0);
    imageRight->setChecked(s_.imageHorzAlign == 1);
    imageTop->setChecked(s_.imageVertAlign == 0);
    imageBottom->setChecked(s_.imageVertAlign == 1);
}

bool CWatermarkPage::validatePage() {
    // A picture that cannot be read would leave every output without it, silently.
    if (s_.hasImage && !s_.imageMark.empty()) {
        imaging::Image mark;
        // Only the header is read, which is enough to tell an unreadable file and stays quick for
        // a large picture.
        mark.SetHeaderOnly(true);
        if (!mark.Load(s_.imageMark, imaging::FormatFromPath(s_.imageMark))) {
            // Staying on the page lets the user correct the path or switch the picture off, either
            // of which gets past this check.
            Dialogs().Inform(this, LangTextOr(9000, 9034, "The watermark picture cannot be read:\n%1").arg(QString::fromStdString(s_.imageMark)));
            return false;
        }
    }
    return true;
}

// Only schedules a repaint, so the many calls made while PushAll runs are merged into one drawing
// once control is back in the event loop.
void CWatermarkPage::Redraw() { preview->update(); }

QImage CWatermarkPage::RenderPreview() const { return preview->Render(); }

void CWatermarkPage::ShowPicture(const QString& path) { preview->SetPicture(path); }

void CWatermarkPage::paintEvent(QPaintEvent*) {
    // A sunken frame one pixel outside the preview.
    QPainter painter(this);
    const QRect p = preview->geometry().adjusted(-1, -1, 0, 0);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(p.topLeft(), p.topRight());
    painter.drawLine(p.topLeft(), p.bottomLeft());
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(p.bottomLeft(), p.bottomRight());
    painter.drawLine(p.topRight(), p.bottomRight());
}

void CWatermarkPage::PressAt(QPoint pt) {
    // Points arrive in the preview's own coordinates, so the rectangle starts at 0, 0 and not at
    // the preview's place on the page.
    const QRect p(QPoint(0, 0), preview->size());
    if (!p.contains(pt)) return;
    // The marks where the preview draws them; a drag moves them in pixels from there.
    const MarkPart part = MarkAt(s_, s_.hasImage ? preview->Mark() : nullptr, p.width(), p.height(), pt.x(), pt.y());
    // A press beside the marks starts no drag, and the moves that follow are ignored.
    if (part == MarkPart::None) return;
    dragging_ = part == MarkPart::Text ? DragTarget::Text : DragTarget::Picture;
    // The first move is measured from the press, so the mark does not jump to the pointer.
    lastPoint_ = pt;
    StartMarkDrag(s_, part, p.width(), p.height());
}

void CWatermarkPage::MoveTo(QPoint pt) {
    // Points outside the preview are skipped without updating the last point. A drag that leaves
    // at 100, 100 and returns at 120, 90 therefore moves the mark by 20 and -10 in one go.
    if (!QRect(QPoint(0, 0), preview->size()).contains(pt) || dragging_ == DragTarget::None) return;
    preview->setCursor(Qt::SizeAllCursor);
    const int dx = pt.x() - lastPoint_.x();
    const int dy = pt.y() - lastPoint_.y();
    // Advanced only after the distances are taken; done earlier, both would be 0.
    lastPoint_ = pt;
    if (dragging_ == DragTarget::Text) {
        DragMark(s_, MarkPart::Text, dx, dy);
        // The record is already moved; this brings the fields along, and their handler merely
        // stores the same numbers again.
        textX->SetValue(s_.textPosX);
        textY->SetValue(s_.textPosY);
    } else {
        DragMark(s_, MarkPart::Picture, dx, dy);
        imageX->SetValue(s_.imagePosX);
        imageY->SetValue(s_.imagePosY);
    }
    Redraw();
}

void CWatermarkPage::Release() {
    // A release without a drag has no cursor to restore, as only MoveTo changes it.
    if (dragging_ == DragTarget::None) return;
    dragging_ = DragTarget::None;
    preview->unsetCursor();
}
