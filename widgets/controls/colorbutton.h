// SPDX-License-Identifier: GPL-3.0-or-later
// The colour swatch button and its pop-up palette: a grid of grays and web colours, a probe
// that reads the colour under the pointer anywhere on the screen, and a button to the full
// colour dialog.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QCursor>
#include <QPointer>

#include <functional>

class CColorPalette;

/// Colours are 0x00BBGGRR values, as the settings store keeps them.
class CColorButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CColorButton(QWidget* parent = nullptr);
    ~CColorButton() override;

    int GetColor() const { return color_; }
    /// Stores the colour, notifies (colorSet, also when code sets it) and repaints.
    void SetColor(int color);
    bool PaletteOpen() const { return palette_ != nullptr; }
    CColorPalette* Palette() const { return palette_; }

    /// The full colour dialog; replaceable so tests never block. Returns false on Cancel.
    using ColorDialogHook = std::function<bool(QWidget* parent, QColor& chosen)>;
    static void SetColorDialogHook(ColorDialogHook hook);

    /// The probe cursor drawn from its masks; null where the platform's cursor size does not
    /// allow it.
    static QCursor PickCursor();

    /// Where the palette of a button occupying `button` (screen coordinates) opens on a
    /// screen of `screen` geometry.
    static QPoint PalettePosition(const QRect& button, const QRect& screen);

    /// 0x00BBGGRR <-> QColor.
    static QColor ToQColor(int color);
    static int FromQColor(const QColor& c);

signals:
    /// The colour was set (by the user or by code), with the button's control number.
    void colorSet(int ctrlId);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    QSize sizeHint() const override { return {26, 26}; }

private:
    friend class CColorPalette;
    void OpenPalette(const QPoint& pressGlobal);
    void OnPicked(int color);
    void OnMoreColors();

    int color_;
    QPointer<CColorPalette> palette_;
};

/// The floating palette window ("ColorPalette"). It holds the mouse while open.
class CColorPalette : public QWidget {
    Q_OBJECT
public:
    CColorPalette(CColorButton* owner, int startColor);

    static constexpr int kWidth = 191;
    static constexpr int kHeight = 150;
    /// The colour of grid cell (row 0-11, column 0-18), 0x00BBGGRR.
    static int CellColor(int row, int column);
    /// The grid cell under a palette point, or -1 (grid lines, outside).
    static int CellAt(const QPoint& p);
    /// "#RRGGBB" of a colour.
    static QString ColorText(int color);
    static QRect MoreColorsRect() { return {167, 126, 16, 16}; }

    int CurrentColor() const { return current_; }
    int HoveredCell() const { return hovered_; }

    /// Where a press that opened the palette happened (screen coordinates).
    void BeginPress(const QPoint& globalPos, bool insidePalette);
    /// Pointer movement and release, in screen coordinates (the palette holds the mouse).
    void TrackTo(const QPoint& globalPos);
    void ReleaseAt(const QPoint& globalPos);

    /// Reads a screen pixel's colour; replaceable for tests and platforms without access.
    using ScreenProbe = std::function<bool(const QPoint& global, int& color)>;
    static void SetScreenProbe(ScreenProbe probe);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    CColorButton* owner_;
    int current_;
    int start_;
    int hovered_ = -1;
    QPoint pressPoint_;
    bool pressInside_ = false;
    bool moved_ = false;
    bool morePressed_ = false;
};
