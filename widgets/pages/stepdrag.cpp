// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/stepdrag.h"

#include "engine/step.h"
#include "engine/steps/watermarkstep.h"
#include "widgets/pages/recipepreview.h"

#include <algorithm>
#include <cstring>

namespace {

/// The field of `step` kept under this store key, set to a value (a number, a choice or a
/// switch), as the step's own table sets it.
void SetStored(Step& step, const char* key, long long value) {
    // The first field whose key matches and which has a setter takes the value, and the search
    // ends there. A key the step's table does not hold changes nothing. The null test has to come
    // before strcmp, which needs two real strings.
    for (const StepField& f : step.Type().fields)
        if (f.storeKey && std::strcmp(f.storeKey, key) == 0 && f.set) {
            f.set(step, value);
            return;
        }
}

// Compares the text, because two equal names need not share one address.
bool Named(const Step& step, const char* name) { return std::strcmp(step.Type().name, name) == 0; }

} // namespace

// Both panes are wired to the same three handlers, so the preview must already have its panes when
// this runs.
CStepDrag::CStepDrag(CRecipePreview* preview, std::function<std::pair<Step*, int>()> current, QObject* parent)
    : QObject(parent), preview_(preview), current_(std::move(current)) {
    // The flag is captured by value, so a handler still knows which pane it belongs to after the
    // loop has ended.
    for (bool result : {false, true}) {
        CPicturePane* pane = result ? preview_->afterPane : preview_->beforePane;
        connect(pane, &CPicturePane::pressed, this, [this, result](QPoint at) { Press(result, at); });
        connect(pane, &CPicturePane::dragged, this, [this, result](QPoint at) { Drag(result, at); });
        connect(pane, &CPicturePane::released, this, [this, result] { Release(result); });
    }
}

// The flag is written for a step that cannot be placed too, as false, so callers have to look at
// the return value first.
bool CStepDrag::Placeable(const Step& step, bool* onResult) {
    const bool result = Named(step, "watermark") || Named(step, "frame");
    if (onResult) *onResult = result;
    return result || Named(step, "crop") || Named(step, "crop-aspect");
}

// Scales from the rectangle drawn to the picture's own pixels. With 4000 pixels shown 400 wide,
// 100 from the left edge becomes 100 * 4000 / 400 = 1000, and the last column, 399, becomes 3990,
// so the result stays below the size. The product is 64 bits wide because a large picture can take
// it past an int.
std::optional<QPoint> CStepDrag::InPicture(const CPicturePane* pane, QPoint at, QSize size, bool clamp) const {
    const QRect shown = pane->ImageRect();
    if (shown.isEmpty() || size.isEmpty()) return std::nullopt;
    if (!clamp && !shown.contains(at)) return std::nullopt;
    const int x = std::clamp(at.x() - shown.left(), 0, shown.width() - 1);
    const int y = std::clamp(at.y() - shown.top(), 0, shown.height() - 1);
    return QPoint(int(int64_t(x) * size.width() / shown.width()), int(int64_t(y) * size.height() / shown.height()));
}

// The path is remembered before loading, so a file that gave no valid picture is not tried again
// at the next press, only once the path changes.
const imaging::Image* CStepDrag::MarkImage(const std::string& path) {
    if (path != markPath_) {
        markPath_ = path;
        mark_.Clear();
        WatermarkSettings only;
        only.imageMark = path;
        if (!path.empty()) LoadPictureMark(only, mark_);
    }
    return mark_.IsValid() ? &mark_ : nullptr;
}

void CStepDrag::Press(bool result, QPoint at) {
    kind_ = Kind::None;
    const auto [step, place] = current_();
    bool onResult = false;
    if (!step || !Placeable(*step, &onResult) || onResult != result) return;
    // The preview's sizes lag behind the chain while it computes, so the place is checked against
    // them. An empty size, as for a step switched off, makes InPicture return nothing and the
    // press is dropped.
    const auto& sizes = preview_->StepSizes();
    // A frame is dragged on what it makes; the others on the picture they are given.
    size_ = Named(*step, "frame") ? preview_->ResultSize()
                                  : (place >= 0 && size_t(place) < sizes.size() ? sizes[size_t(place)] : QSize());
    const CPicturePane* pane = result ? preview_->afterPane : preview_->beforePane;
    const auto point = InPicture(pane, at, size_);
    if (!point) return;
    start_ = last_ = *point;
    if (auto* mark = dynamic_cast<WatermarkStep*>(step)) {
        const MarkPart part = MarkAt(*mark, mark->hasImage ? MarkImage(mark->imageMark) : nullptr, size_.width(),
                                     size_.height(), point->x(), point->y());
        if (part == MarkPart::None) return;
        StartMarkDrag(*mark, part, size_.width(), size_.height());
        part_ = int(part);
        kind_ = Kind::Mark;
    } else if (Named(*step, "crop")) {
        // Nothing is written yet: a click without a move leaves the crop as it was.
        kind_ = Kind::Crop;
    } else if (Named(*step, "crop-aspect")) {
        // The third of the picture pressed in, across and down: one of the nine anchors.
        const int column = std::min(2, point->x() * 3 / std::max(1, size_.width()));
        // In a picture 600 by 600, a press at 450, 250 gives column 2 and row 1, hence anchor 1 *
        // 3 + 2 = 5. The kind stays None, so moving on does nothing more.
        const int row = std::min(2, point->y() * 3 / std::max(1, size_.height()));
        SetStored(*step, "anchor", row * 3 + column);
        emit edited();
    } else if (Named(*step, "frame")) {
        kind_ = Kind::Frame;
        // The press itself already sets the band; the kind must be set before, or Drag would
        // return at once.
        Drag(result, at);
    }
}

void CStepDrag::Drag(bool result, QPoint at) {
    if (kind_ == Kind::None) return;
    const auto [step, place] = current_();
    if (!step) return;
    const CPicturePane* pane = result ? preview_->afterPane : preview_->beforePane;
    // Clamped, so a drag that leaves the picture goes on along its edge.
    const auto point = InPicture(pane, at, size_, true);
    if (!point) return;
    switch (kind_) {
    case Kind::Mark:
        DragMark(*static_cast<WatermarkStep*>(step), MarkPart(part_), point->x() - last_.x(), point->y() - last_.y());
        // The mark moves by the distance since the last event, so the point must advance after
        // each one or earlier movement would be added again.
        last_ = *point;
        emit edited();
        break;
    case Kind::Crop: {
        last_ = *point;
        const QRect area = QRect(start_, last_).normalized();
        SetStored(*step, "width", std::max(1, area.width()));
        SetStored(*step, "height", std::max(1, area.height()));
        SetStored(*step, "offset", 1);
        SetStored(*step, "left", area.left());
        SetStored(*step, "top", area.top());
        // The rectangle drawn where the picture is shown.
        const QRect shown = pane->ImageRect();
        // The reverse of InPicture's scaling. The size cannot be zero here, as InPicture gives no
        // point for an empty one.
        const auto toPane = [&](QPoint p) {
            return QPoint(shown.left() + int(int64_t(p.x()) * shown.width() / size_.width()),
                          shown.top() + int(int64_t(p.y()) * shown.height() / size_.height()));
        };
        preview_->beforePane->SetOverlay(QRect(toPane(area.topLeft()), toPane(area.bottomRight())));
        emit edited();
        break;
    }
    case Kind::Frame: {
        // The outer band reaches from the edges to where the pointer is.
        const int band = std::min({point->x(), point->y(), size_.width() - 1 - point->x(), size_.height() - 1 - point->y()});
        // The nearest edge decides: in 1000 by 800 pixels, a pointer at 960, 300 is 960, 300, 39
        // and 499 away from the four edges, so the band is 39.
        SetStored(*step, "outer", std::max(0, band));
        emit edited();
        break;
    }
    default: break;
    }
}

void CStepDrag::Release(bool) {
    if (kind_ == Kind::Crop) preview_->beforePane->SetOverlay({});
    kind_ = Kind::None;
}
