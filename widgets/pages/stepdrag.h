// SPDX-License-Identifier: GPL-3.0-or-later
// Placing a chain's step by dragging on the recipe page's preview: the watermark's text or
// picture mark moved on the result, a crop's rectangle drawn on the picture, a crop to a ratio
// anchored where it is pressed, a frame's outer band reaching where it is dragged to.
#pragma once

#include "imaging/image.h"

#include <QObject>
#include <QPoint>
#include <QSize>

#include <functional>
#include <optional>
#include <string>

class CPicturePane;
class CRecipePreview;
class Step;

class CStepDrag : public QObject {
    Q_OBJECT
public:
    /// Drags on `preview`'s panes edit the step `current` gives (null: none) at its place in the
    /// chain, the preview's step sizes telling the pixels of the picture it is given.
    CStepDrag(CRecipePreview* preview, std::function<std::pair<Step*, int>()> current, QObject* parent = nullptr);

    /// Whether the step can be placed by dragging, and on which pane (the result or the
    /// picture as read).
    static bool Placeable(const Step& step, bool* onResult = nullptr);

signals:
    /// A drag changed the step.
    void edited();

private:
    enum class Kind { None, Mark, Crop, Ratio, Frame };
    void Press(bool result, QPoint at);
    void Drag(bool result, QPoint at);
    void Release(bool result);
    /// The point of a pane in the pixels of a picture of `size`, or none outside the picture.
    std::optional<QPoint> InPicture(const CPicturePane* pane, QPoint at, QSize size, bool clamp = false) const;
    /// The picture mark the watermark names, read once per file.
    const imaging::Image* MarkImage(const std::string& path);

    CRecipePreview* preview_;
    std::function<std::pair<Step*, int>()> current_;
    Kind kind_ = Kind::None;
    int part_ = 0;      ///< the watermark's part dragged
    QSize size_;        ///< the pixels of the picture the step is given (or makes, for a frame)
    QPoint start_, last_;
    imaging::Image mark_;
    std::string markPath_;
};
