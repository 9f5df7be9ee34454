// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/controls/colorbutton.h"

#include "widgets/translate.h"

#include <QApplication>
#include <QBitmap>
#include <QColorDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

// Draws a button that shows one colour and lets the user pick another from a popup grid, the
// screen or a colour dialog. A press opens the palette, which grabs the mouse; both widgets then
// feed moves and releases into the palette's tracking, which keeps a current colour and hands it
// back to the button. Colours travel as ints with red in the low byte, then green, then blue. The
// dialog hook and the screen probe are function-local statics, so one setting serves all buttons
// and palettes.
CColorButton::ColorDialogHook& DialogHook() {
    static CColorButton::ColorDialogHook hook;
    return hook;
}

CColorPalette::ScreenProbe& Probe() {
    static CColorPalette::ScreenProbe probe;
    return probe;
}

bool ReadScreenPixel(const QPoint& global, int& color) {
    if (Probe()) return Probe()(global, color);
    QScreen* screen = QGuiApplication::screenAt(global);
    // grabWindow counts from the screen's own corner, so the global point is shifted by its
    // origin: x 2000 on a screen starting at 1920 becomes 80.
    if (!screen) return false;
    // Reads the framebuffer where the platform allows it (X11); elsewhere the pixmap is null
    // and the palette keeps its colour.
    QPixmap px = screen->grabWindow(0, global.x() - screen->geometry().x(), global.y() - screen->geometry().y(), 1, 1);
    if (px.isNull()) return false;
    QImage img = px.toImage();
    if (img.isNull() || img.width() < 1) return false;
    color = CColorButton::FromQColor(img.pixelColor(0, 0));
    return true;
}

// The probe cursor, two bytes a row from the top, most significant bit leftmost.
constexpr uint8_t kAndMask[32] = {0xFF, 0xF1, 0xFF, 0xE0, 0xFF, 0xC0, 0xFF, 0x00, 0xFF, 0x81, 0xFF,
                                  0x03, 0xFE, 0x07, 0xFC, 0x17, 0xF8, 0x3F, 0xF0, 0x7F, 0xE0, 0xFF,
                                  0xC1, 0xFF, 0x83, 0xFF, 0x87, 0xFF, 0x0F, 0xFF, 0x3F, 0xFF};
constexpr uint8_t kXorMask[32] = {0x00, 0x00, 0x00, 0x0C, 0x00, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00,
                                  0x40, 0x00, 0xE0, 0x01, 0xC0, 0x03, 0x80, 0x07, 0x00, 0x0E, 0x00,
                                  0x1C, 0x00, 0x38, 0x00, 0x30, 0x00, 0x40, 0x00, 0x00, 0x00};

} // namespace

// ---------------------------------------------------------------- button

CColorButton::CColorButton(QWidget* parent)
    : QAbstractButton(parent), color_(FromQColor(QApplication::palette().color(QPalette::Button))) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

CColorButton::~CColorButton() {
    if (palette_) palette_->deleteLater();
}

void CColorButton::SetColorDialogHook(ColorDialogHook hook) { DialogHook() = std::move(hook); }

// Red is the low byte: 0x00A032FF gives red 255, green 50, blue 160. The top byte is ignored.
QColor CColorButton::ToQColor(int color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

int CColorButton::FromQColor(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

// Emits even when the colour is unchanged; OnPicked compares first to avoid that. The colour is
// stored before the signal, so a slot already reads the new one. Without a ctrlId property the
// signal carries 0.
void CColorButton::SetColor(int color) {
    color_ = color & 0x00FFFFFF;
    emit colorSet(property("ctrlId").toInt());
    update();
}

QCursor CColorButton::PickCursor() {
    // AND 1 / XOR 0 is transparent, AND 0 / XOR 0 black, AND 0 / XOR 1 white; Qt's bitmap
    // marks black pixels and its mask the visible ones.
    QImage bitmap(32, 32, QImage::Format_Mono), mask(32, 32, QImage::Format_Mono);
    bitmap.fill(0);
    mask.fill(0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            int byte = y * 2 + x / 8, bit = 7 - x % 8;
            bool andBit = (kAndMask[byte] >> bit) & 1, xorBit = (kXorMask[byte] >> bit) & 1;
            mask.setPixel(x, y, !andBit || xorBit);
            bitmap.setPixel(x, y, !andBit && !xorBit);
        }
    }
    return QCursor(QBitmap::fromImage(bitmap), QBitmap::fromImage(mask), 0, 15);
}

// QRect's right() and bottom() are the last pixels inside, hence the + 1 for the first one
// outside. With the button's bottom at 1070 on a screen ending at 1079, y starts as 1069; a
// palette too tall for that moves up to 919.
QPoint CColorButton::PalettePosition(const QRect& button, const QRect& screen) {
    int x = button.left();
    int y = button.bottom() - 1;
    if (x + CColorPalette::kWidth > screen.right() + 1) x = screen.right() + 1 - CColorPalette::kWidth;
    else if (x < screen.left()) x = screen.left();
    if (y + CColorPalette::kHeight > screen.bottom() + 1) y = button.bottom() - 151;
    return {x, y};
}

void CColorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    QRect r = rect();
    p.fillRect(r, pal.color(QPalette::Button));
    // The raised edge is drawn only while no palette is open, so opening or closing one must be
    // followed by update().
    if (!palette_) {
        // raised frame
        p.setPen(Qt::white);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(pal.color(QPalette::Shadow));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }
    QRect swatch = r.adjusted(3, 3, -3, -3);
    p.fillRect(swatch, ToQColor(color_));
    p.setPen(pal.color(QPalette::Shadow));
    p.drawLine(swatch.left() - 1, swatch.top() - 1, swatch.right() + 1, swatch.top() - 1);
    p.drawLine(swatch.left() - 1, swatch.top() - 1, swatch.left() - 1, swatch.bottom() + 1);
    p.setPen(Qt::white);
    p.drawLine(swatch.left() - 1, swatch.bottom() + 1, swatch.right() + 1, swatch.bottom() + 1);
    p.drawLine(swatch.right() + 1, swatch.top() - 1, swatch.right() + 1, swatch.bottom() + 1);
    // the drop-down mark in the bottom-right corner
    QRect mark(swatch.right() - 5, swatch.bottom() - 3, 6, 4);
    p.fillRect(mark, pal.color(QPalette::Button));
    p.setPen(Qt::black);
    for (int row = 0; row < 3; ++row)
        p.drawLine(mark.left() + row, mark.top() + row, mark.left() + 4 - row, mark.top() + row);
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = r.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

void CColorButton::mousePressEvent(QMouseEvent* event) {
    // Left presses bypass the base class, so a mouse click neither sets its down state nor emits
    // clicked().
    if (event->button() != Qt::LeftButton) return QAbstractButton::mousePressEvent(event);
    if (!palette_) OpenPalette(event->globalPosition().toPoint());
    else palette_->BeginPress(event->globalPosition().toPoint(), false);
    update();
}

void CColorButton::mouseMoveEvent(QMouseEvent* event) {
    if (palette_) palette_->TrackTo(event->globalPosition().toPoint());
    else QAbstractButton::mouseMoveEvent(event);
}

void CColorButton::mouseReleaseEvent(QMouseEvent* event) {
    if (palette_) palette_->ReleaseAt(event->globalPosition().toPoint());
    else QAbstractButton::mouseReleaseEvent(event);
}

void CColorButton::OpenPalette(const QPoint& pressGlobal) {
    QRect global(mapToGlobal(QPoint(0, 0)), size());
    QScreen* screen = this->screen();
    QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    auto* palette = new CColorPalette(this, color_);
    palette->move(PalettePosition(global, screenRect));
    palette_ = palette;
    palette->show();
    // Only a visible widget can grab the mouse, so this must follow show(). The grab brings in
    // moves made outside the palette.
    palette->grabMouse(PickCursor());
    // The opening press counts as outside the palette, so releasing it without a move leaves the
    // palette open.
    palette->BeginPress(pressGlobal, false);
}

// Called from the palette's own event handlers, so the palette is only scheduled for deletion;
// deleting it here would destroy an object whose method is still running. palette_ is cleared
// before SetColor, so slots and repaints already see the palette as closed.
void CColorButton::OnPicked(int color) {
    if (palette_) {
        palette_->releaseMouse();
        palette_->hide();
        palette_->deleteLater();
        palette_ = nullptr;
    }
    if (color == color_) update();
    else SetColor(color);
}

void CColorButton::OnMoreColors() {
    if (palette_) {
        // The grab has to end before the modal dialog opens, or the dialog would not get the
        // mouse.
        palette_->releaseMouse();
        palette_->hide();
        palette_->deleteLater();
        palette_ = nullptr;
    }
    update();
    QColor chosen = ToQColor(color_);
    bool ok;
    if (DialogHook()) {
        ok = DialogHook()(window(), chosen);
    } else {
        QColor c = QColorDialog::getColor(chosen, window(), QString(), QColorDialog::DontUseNativeDialog);
        // A cancelled dialog returns an invalid colour; ok is then false and the button keeps its
        // colour.
        ok = c.isValid();
        chosen = c;
    }
    if (ok) SetColor(FromQColor(chosen));
}

// ---------------------------------------------------------------- palette

CColorPalette::CColorPalette(CColorButton* owner, int startColor)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      owner_(owner), current_(startColor), start_(startColor) {
    setObjectName("ColorPalette");
    setWindowTitle(LangTextOr(9000, 9029, "Palatte"));
    setFixedSize(kWidth, kHeight);
    // After the opening click no button is held, and without tracking Qt would then send no moves
    // to follow.
    setMouseTracking(true);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
}

void CColorPalette::SetScreenProbe(ScreenProbe probe) { Probe() = std::move(probe); }

// Expects row 0-11 and column 0-18. Column 0 is a gray ramp from white to black; the rest are six
// 6 x 6 blocks, one red level each, with green growing across and blue down in steps of 51. Row 7,
// column 9 gives k 8, blue 51, green 102 and red 51 * (3 + 1) = 204, that is 0x003366CC.
int CColorPalette::CellColor(int row, int column) {
    if (column == 0) {
        static constexpr int kGrays[12] = {255, 232, 209, 186, 163, 140, 117, 94, 71, 48, 23, 0};
        int g = kGrays[row];
        return g | (g << 8) | (g << 16);
    }
    int k = column - 1;
    int blue = 51 * (row % 6), green = 51 * (k % 6), red = 51 * (3 * (row / 6) + k / 6);
    return red | (green << 8) | (blue << 16);
}

// Cells are numbered row by row, 19 to a row, so callers get the row with / 19 and the column with
// % 19: point (25, 31) is cell 3 * 19 + 2 = 59. Negative coordinates are rejected first, since -5
// / 10 would round to 0.
int CColorPalette::CellAt(const QPoint& p) {
    if (p.x() < 0 || p.y() < 0 || p.y() >= 120 || p.x() >= 190) return -1;
    if (p.x() % 10 == 9 || p.y() % 10 == 9) return -1; // on a grid line
    return (p.y() / 10) * 19 + p.x() / 10;
}

QString CColorPalette::ColorText(int color) {
    return QString::asprintf("#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void CColorPalette::BeginPress(const QPoint& globalPos, bool insidePalette) {
    pressPoint_ = globalPos;
    pressInside_ = insidePalette;
    moved_ = false;
}

void CColorPalette::TrackTo(const QPoint& globalPos) {
    // A move event at the press point is no drag. Once moved_ is set it stays set until the next
    // BeginPress, even if the mouse comes back here.
    if (globalPos == pressPoint_) {
        setCursor(CColorButton::PickCursor());
        return;
    }
    moved_ = true;
    QPoint local = mapFromGlobal(globalPos);
    int sampled = current_;
    bool haveSample = ReadScreenPixel(globalPos, sampled);
    if (rect().contains(local) && local.y() < 120) {
        int cell = CellAt(local);
        // The colour changes only on entering another cell; on a grid line the cell is -1 and the
        // last colour stays.
        if (cell != hovered_) {
            hovered_ = cell;
            // the grid's own colours are known exactly; the screen read is not needed here
            if (cell >= 0) current_ = CellColor(cell / 19, cell % 19);
        }
        setCursor(CColorButton::PickCursor());
    } else if (rect().contains(local)) {
        current_ = start_;
        hovered_ = -1;
        if (MoreColorsRect().contains(local)) releaseMouse();
        setCursor(Qt::ArrowCursor);
    } else {
        // Forgetting the cell makes a return to the same one count as new, so its colour replaces
        // the sampled one. A failed read keeps the last colour.
        hovered_ = -1;
        if (haveSample) current_ = sampled;
        setCursor(CColorButton::PickCursor());
    }
    update();
}

void CColorPalette::ReleaseAt(const QPoint& globalPos) {
    QPoint local = mapFromGlobal(globalPos);
    // A press on the more-colours button counts only if released there too. OnMoreColors drops
    // this palette, so nothing may pick afterwards, hence the return.
    if (morePressed_) {
        morePressed_ = false;
        if (MoreColorsRect().contains(local)) {
            owner_->OnMoreColors();
            return;
        }
    }
    // A click that does not move leaves the palette open for a second click; a drag, or a
    // click made inside the palette, picks.
    if (moved_ || (pressInside_ && globalPos == pressPoint_)) {
        if (rect().contains(local) && local.y() >= 120) {
            current_ = start_; // the bottom strip holds no colour
        }
        owner_->OnPicked(current_);
    }
}

void CColorPalette::mousePressEvent(QMouseEvent* event) {
    QPoint local = event->position().toPoint();
    if (MoreColorsRect().contains(local)) {
        morePressed_ = true;
        update();
        return;
    }
    // The grab also brings presses made outside the palette here; released without a move, such a
    // press picks nothing.
    BeginPress(event->globalPosition().toPoint(), rect().contains(local));
    if (rect().contains(local) && local.y() < 120) {
        int cell = CellAt(local);
        hovered_ = cell;
        if (cell >= 0) current_ = CellColor(cell / 19, cell % 19);
        update();
    }
}

void CColorPalette::mouseMoveEvent(QMouseEvent* event) { TrackTo(event->globalPosition().toPoint()); }

void CColorPalette::mouseReleaseEvent(QMouseEvent* event) { ReleaseAt(event->globalPosition().toPoint()); }

void CColorPalette::changeEvent(QEvent* event) {
    // Losing activation after a move, for instance by a click in another window, takes the current
    // colour and closes the palette. The isVisible() test keeps a palette already hidden from
    // picking again.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && moved_ && isVisible())
        owner_->OnPicked(current_);
    QWidget::changeEvent(event);
}

void CColorPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 19; ++col)
            p.fillRect(col * 10, row * 10, 9, 9, CColorButton::ToQColor(CellColor(row, col)));
    p.setPen(Qt::black);
    for (int x = 9; x <= 179; x += 10) p.drawLine(x, 0, x, 120);
    for (int y = 9; y <= 119; y += 10) p.drawLine(0, y, 190, y);
    if (hovered_ >= 0) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        // One pixel larger than the cell on each side, so it lies on the grid lines: cell 59 gives
        // left 19, top 29.
        opt.rect = QRect((hovered_ % 19) * 10 - 1, (hovered_ / 19) * 10 - 1, 11, 11);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
    // bottom strip: preview, colour text, more-colours button
    p.fillRect(0, 120, kWidth, 30, QColor(192, 192, 192));
    p.fillRect(QRect(QPoint(5, 125), QPoint(40, 143)), CColorButton::ToQColor(current_));
    p.setPen(Qt::black);
    p.drawRect(QRect(QPoint(5, 125), QPoint(40, 143)));
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    p.setFont(font);
    // drawText places the baseline, so the ascent is added to put the text's top at 127.
    p.drawText(80, 127 + QFontMetrics(font).ascent(), ColorText(current_));
    QRect more = MoreColorsRect();
    p.fillRect(more, QColor(192, 192, 192));
    int shift = morePressed_ ? 1 : 0;
    p.setPen(morePressed_ ? palette().color(QPalette::Shadow) : Qt::white);
    p.drawLine(more.topLeft(), more.topRight());
    p.drawLine(more.topLeft(), more.bottomLeft());
    p.setPen(morePressed_ ? Qt::white : palette().color(QPalette::Shadow));
    p.drawLine(more.bottomLeft(), more.bottomRight());
    p.drawLine(more.topRight(), more.bottomRight());
    const QColor squares[3] = {Qt::red, Qt::green, Qt::yellow};
    for (int i = 0; i < 3; ++i) {
        QRect sq(more.left() + 3 + 2 * i + shift, more.top() + 3 + 2 * i + shift, 6, 6);
        p.fillRect(sq, squares[i]);
        p.setPen(Qt::black);
        p.drawRect(sq);
    }
}
