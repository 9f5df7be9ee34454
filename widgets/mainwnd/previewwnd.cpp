// SPDX-License-Identifier: GPL-3.0-or-later
// Preview pane.
#include "widgets/mainwnd/previewwnd.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "widgets/mainwnd/filedetails.h"
#include "widgets/controls/qimageconvert.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <chrono>
#include <cmath>

namespace {

// Decodes a picture on a worker thread and paints it fitted into a pane, plays it when it holds
// several frames, and in mode 1 lets the mouse turn a red outline over it. ShowFile stops the
// previous worker, reads the header on the GUI thread and starts Work, which fills the frames and
// may go on into Animate on the same thread. The worker hands pictures over through current_,
// guarded by mutex_, and asks for paints and signals with queued calls that carry a generation
// number. Stop has to join the worker before the loader, the frames or the generation change.
constexpr int kMargin = 5;
constexpr int kSquare = 320;

// Photos stored sideways with an EXIF orientation are shown upright.
bool LoadFromFile(imaging::Image& image, const std::string& path) {
    // Orientation is applied only after a successful load, and a failure there counts as a failed
    // load.
    return image.Load(path, imaging::FormatFromPath(path)) && image.ApplyOrientation();
}

// A round arrow with its head at the top right, drawn here rather than shipped as a file.
QCursor RotateCursor() {
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arc;
    arc.arcMoveTo(QRectF(6, 6, 20, 20), 60);
    arc.arcTo(QRectF(6, 6, 20, 20), 60, 280);
    // The wide white stroke goes down first, so the black one keeps a light edge on dark
    // backgrounds.
    for (auto [color, width] : {std::pair{QColor(Qt::white), 5.0}, std::pair{QColor(Qt::black), 2.5}}) {
        p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(arc);
    }
    QPolygonF head({QPointF(16, 1), QPointF(26, 7), QPointF(16, 13)});
    // The arrow head sits at the arc's start (60 degrees), pointing along the turn.
    QTransform t;
    // The last call acts first: the head's middle (21, 7) moves to the origin, is turned there and
    // lands on (21, 7.5). The arc has radius 10 about (16, 16), so its 60 degree start has x = 16
    // + 10 * 0.5 = 21.
    t.translate(21, 7.5);
    t.rotate(-30);
    t.translate(-21, -7);
    head = t.map(head);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    p.drawPolygon(head);
    p.end();
    // The hot spot (16, 16) is the centre of the 32 pixel pixmap.
    return QCursor(pix, 16, 16);
}

} // namespace

CPreviewWnd::CPreviewWnd(QWidget* parent)
    : QWidget(parent), background_(palette().color(QPalette::Button)), loader_(LoadFromFile) {
    // Qt no longer clears the background before a paint, so paintEvent must fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Destroying a std::thread that is still joinable ends the program, and the worker uses this
// object's members, so it is joined first.
CPreviewWnd::~CPreviewWnd() { Stop(); }

void CPreviewWnd::SetLoader(Loader loader) {
    // The worker calls loader_ from its own thread, so it must have ended before the function is
    // replaced. An empty loader brings back LoadFromFile.
    Stop();
    loader_ = loader ? std::move(loader) : Loader(LoadFromFile);
}

void CPreviewWnd::SetMode(int mode) {
    mode_ = mode;
    if (mode_ == 1)
        setCursor(RotateCursor());
    else
        unsetCursor();
}

void CPreviewWnd::SetPlaceholder(const QString& text) {
    if (text == placeholder_) return;
    placeholder_ = text;
    setAccessibleDescription(text);
    update();
}

void CPreviewWnd::SetBackColor(imaging::ColorRef color) {
    imaging::Rgba c = imaging::FromColorRef(color);
    background_ = QColor(c.r, c.g, c.b);
}

int CPreviewWnd::ReductionFactor(int w, int h, int cw, int ch) {
    // A pane not laid out yet has no size; count it as one pixel rather than divide by zero.
    cw = std::max(cw, 1);
    ch = std::max(ch, 1);
    // Whole-number division, then odd factors step down to even ones, so the decoded picture errs
    // on the large side. A 4000x3000 file in an 800x600 pane gives 5, hence 4, and decodes to
    // about 1000x750; a 1500x1000 one gives 1, then 0, and is returned as 1.
    int f = std::max(w / cw, h / ch);
    if (f % 2 == 1) --f;
    if (f <= 1) return 1;
    return std::min(f, 255);
}

QRect CPreviewWnd::FitRect(int w, int h, const QRect& box) {
    if (w <= 0 || h <= 0 || box.width() <= 0 || box.height() <= 0) return {};
    const int bw = box.width();
    const int bh = box.height();
    int dw = w;
    int dh = h;
    // A picture smaller than the box both ways keeps its size and is only centred. Otherwise the
    // tighter side decides: 1600x1200 in a 400x200 box has ratios 4 and 6, so the height becomes
    // 200 and the width int(200 * 1.333) = 266, placed 67 pixels from the left.
    if (!(w < bw && h < bh)) {
        float ratio = float(w) / float(h);
        if (float(w) / float(bw) > float(h) / float(bh)) {
            dw = bw;
            dh = int(float(bw) / ratio);
        } else {
            dh = bh;
            dw = int(float(bh) * ratio);
        }
    }
    return QRect(box.left() + (bw - dw) / 2, box.top() + (bh - dh) / 2, dw, dh);
}

QRect CPreviewWnd::TargetBox() const {
    if (mode_ == 1) {
        int cx = width() / 2;
        int cy = height() / 2;
        return QRect(cx - kSquare / 2, cy - kSquare / 2, kSquare, kSquare);
    }
    return rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

QRect CPreviewWnd::DrawRect() const {
    QImage image = CurrentImage();
    if (image.isNull()) return {};
    return FitRect(image.width(), image.height(), TargetBox());
}

QSize CPreviewWnd::MainImageSize() const { return QSize(mainWidth_.load(), mainHeight_.load()); }

int CPreviewWnd::FrameCount() const {
    std::lock_guard lock(mutex_);
    return int(frames_.size());
}

QImage CPreviewWnd::CurrentImage() const {
    std::lock_guard lock(mutex_);
    // QImage shares its pixels on copy, so the lock is held only briefly and the caller's copy
    // stays intact when the worker replaces current_.
    return current_;
}

void CPreviewWnd::SetCurrent(QImage image) {
    std::lock_guard lock(mutex_);
    current_ = std::move(image);
}

void CPreviewWnd::Stop() {
    // Read before the join, because Animate clears the flag on its way out.
    const bool wasAnimating = animatorRunning_.load();
    {
        // Raising stop_ under the mutex keeps Animate from missing the wake-up between testing its
        // condition and falling asleep. The same lock keeps decoding_ pointing at a live image
        // while the abort is set.
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (decoding_) decoding_->SetAbort(true);
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    // Lowered again only after the join, so the old worker cannot miss it and the next one can
    // run.
    stop_ = false;
    if (wasAnimating) emit animationStopped();
}

void CPreviewWnd::ShowFile(const QString& pathIn) {
    const QString path = pathIn; // may be path_ itself, which is cleared below
    Stop();
    {
        std::lock_guard lock(mutex_);
        current_ = QImage();
        frames_.clear();
    }
    mainWidth_ = 0;
    mainHeight_ = 0;
    frameDelay_ = 0;
    scale_ = 0;
    path_.clear();
    caption_.clear();
    // Calls the old worker queued may still arrive after it was joined; the new number makes their
    // handlers drop them.
    ++generation_;

    if (!path.isEmpty()) {
        // The header alone gives the size, so the reduction is known before the decode.
        const std::string file = path.toStdString();
        imaging::Image header;
        header.SetHeaderOnly(true);
        // Stays 0 when no reduction is needed or the header cannot be read; the worker is started
        // even then, and reports the failure itself.
        int scale = 0;
        if (loader_(header, file)) {
            int f = ReductionFactor(header.Width(), header.Height(), width(), height());
            if (f > 1) scale = f;
            // An animation or a document says how many pictures it holds: the pane shows the
            // first (or plays them), and a batch to a still format keeps only that one.
            // (A GIF counts its frames only when it is read: the decode says them later.)
            const imaging::Codec* row = imaging::CodecForId(header.FormatId());
            if (row && row->sequence != imaging::Sequence::None)
                caption_ = PicturesText(header.FrameCount(), row->sequence == imaging::Sequence::Pages);
        }
        setAccessibleDescription(caption_);
        scale_ = scale;
        path_ = path;
        // Raised before the thread starts, so there is no moment when a load is under way but the
        // flag says otherwise.
        loaderRunning_ = true;
        // Path, scale, pane size and generation are passed by value, so the worker need not read
        // members that belong to the GUI thread.
        worker_ = std::thread(&CPreviewWnd::Work, this, file, scale, size(), generation_);
        return;
    }
    setAccessibleDescription(caption_);
    repaint();
}

void CPreviewWnd::Work(std::string path, int scale, QSize client, int generation) {
    // Decode the main image (the first frame).
    auto main = std::make_unique<imaging::Image>();
    if (scale > 1) main->SetJpegScale(scale);
    main->SetPreviewDecode(true); // a camera's embedded preview will do for a look
    {
        std::lock_guard lock(mutex_);
        decoding_ = main.get();
    }
    // A Stop that came before decoding_ was set had nothing to abort, so stop_ is tested again
    // here; one that comes later aborts the image directly.
    bool ok = !stop_ && loader_(*main, path);
    {
        std::lock_guard lock(mutex_);
        decoding_ = nullptr;
    }
    if (!ok || stop_) {
        loaderRunning_ = false;
        // A stopped load reports nothing. A failed one repaints, which shows the placeholder since
        // current_ is empty, and then reports false.
        if (!stop_) {
            PostUpdate(-1, generation);
            PostFinished(false, generation);
        }
        return;
    }
    // The size as decoded, after any reduction; resizeEvent compares it with the pane to see
    // whether a finer decode is due.
    mainWidth_ = main->Width();
    mainHeight_ = main->Height();
    frameDelay_ = main->FrameDelay();
    QImage mainImage = ToQImage(*main);

    const int n = main->FrameCount();
    if (const imaging::Codec* row = imaging::CodecForId(main->FormatId());
        row && row->sequence != imaging::Sequence::None && n > 1) {
        const bool pages = row->sequence == imaging::Sequence::Pages;
        // The caption is used by the GUI thread when painting, so it is changed there by a queued
        // call rather than from the worker.
        QMetaObject::invokeMethod(
            this,
            [this, n, pages, generation] {
                if (generation != generation_) return;
                caption_ = PicturesText(n, pages);
                setAccessibleDescription(caption_);
                update();
            },
            Qt::QueuedConnection);
    }
    const int frameScale =
        std::clamp(ReductionFactor(main->Width(), main->Height(), client.width(), client.height()), 1, 255);
    main.reset();
    for (int i = 0; i < n; ++i) {
        if (stop_) {
            std::lock_guard lock(mutex_);
            current_ = QImage();
            frames_.clear();
            break;
        }
        imaging::Image frame;
        frame.SetFrameIndex(i);
        frame.SetJpegScale(frameScale);
        frame.SetPreviewDecode(true);
        {
            std::lock_guard lock(mutex_);
            decoding_ = &frame;
        }
        bool decoded = loader_(frame, path);
        {
            std::lock_guard lock(mutex_);
            decoding_ = nullptr;
            // Frames that fail to decode are left out, so frames_ can hold fewer pictures than n.
            if (decoded && !stop_) frames_.push_back(ToQImage(frame));
        }
        if (i == 0) {
            SetCurrent(mainImage);
            PostUpdate(-1, generation);
        }
    }
    // With no frames counted the loop never ran, so the main picture is shown here instead.
    if (n == 0) {
        SetCurrent(mainImage);
        PostUpdate(-1, generation);
    }
    loaderRunning_ = false;
    const bool animate = !stop_ && n >= 2;
    // Queued before Animate starts, so loadFinished arrives ahead of the first frameShown.
    if (!stop_) PostFinished(true, generation);
    if (animate) Animate(generation);
}

void CPreviewWnd::Animate(int generation) {
    animatorRunning_ = true;
    const int count = FrameCount();
    const auto interval = std::chrono::milliseconds(FrameIntervalMs(frameDelay_));
    animationIntervalMs_ = int(interval.count());
    // The count comes from the frames actually decoded. Testing it before the body also keeps the
    // modulo from dividing by zero when none were.
    for (int i = 0; count > 0 && !stop_; i = (i + 1) % count) {
        {
            std::unique_lock lock(mutex_);
            current_ = frames_[size_t(i)];
        }
        PostUpdate(i, generation);
        std::unique_lock lock(mutex_);
        // Waits out the frame's interval, but returns at once when Stop raises stop_ and notifies;
        // a spurious wake-up goes back to waiting.
        wake_.wait_for(lock, interval, [this] { return stop_.load(); });
    }
    animationIntervalMs_ = 0;
    animatorRunning_ = false;
}

void CPreviewWnd::PostUpdate(int frameIndex, int generation) {
    // Only the GUI thread paints; the worker asks for it. Posted calls to a deleted pane are
    // dropped by Qt, and the destructor waits for the worker anyway.
    QMetaObject::invokeMethod(
        this,
        [this, frameIndex, generation] {
            // Runs on the GUI thread, where generation_ is changed: an update queued under 3 is
            // dropped once ShowFile has moved on to 4. A frameIndex of -1 repaints without
            // emitting frameShown.
            if (generation != generation_) return;
            update();
            if (frameIndex >= 0) emit frameShown(frameIndex);
        },
        Qt::QueuedConnection);
}

void CPreviewWnd::PostFinished(bool ok, int generation) {
    QMetaObject::invokeMethod(
        this,
        [this, ok, generation] {
            if (generation == generation_) emit loadFinished(ok);
        },
        Qt::QueuedConnection);
}

void CPreviewWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    QImage image = CurrentImage();
    if (image.isNull()) {
        if (!placeholder_.isEmpty()) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(TargetBox(), Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
        }
        return;
    }
    QRect r = FitRect(image.width(), image.height(), TargetBox());
    // A very thin picture can round to nothing: 5000x1 in a box 400 wide gets a height of
    // int(0.08) = 0.
    if (r.isEmpty()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(r, image);
    if (drawn_.isEmpty()) drawn_ = r;
    if (!caption_.isEmpty()) {
        // The count in the picture's lower right corner, on a dark band that any picture
        // leaves readable.
        const QFontMetrics metrics(font());
        QRect band = metrics.boundingRect(caption_).adjusted(-4, -2, 4, 2);
        // The measured rectangle is relative to the text's baseline, so only its size counts until
        // it is moved here.
        band.moveBottomRight(r.bottomRight() - QPoint(2, 2));
        p.fillRect(band, QColor(0, 0, 0, 160));
        p.setPen(Qt::white);
        p.drawText(band, Qt::AlignCenter, caption_);
    }
    if (mode_ != 1) return;

    // Overlay: the image's frame in blue, the frame turned by the angle in red.
    const int cx = r.left() + r.width() / 2;
    const int cy = r.top() + r.height() / 2;
    const double a = double(angle_) * M_PI / 180.0;
    // Screen y grows downwards, so a positive angle turns clockwise: at 90 degrees a point 100 to
    // the right of the centre goes to 100 below it.
    auto turn = [&](int x, int y) {
        double dx = x - cx;
        double dy = y - cy;
        return QPoint(int(std::lround(dx * std::cos(a) - dy * std::sin(a) + cx)),
                      int(std::lround(dx * std::sin(a) + dy * std::cos(a) + cy)));
    };
    const int left = r.left();
    const int top = r.top();
    // Not r.right(), which is one pixel less; at angle 0 the red outline then falls on the blue
    // one.
    const int right = r.left() + r.width();
    const int bottom = r.top() + r.height();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::blue, 1));
    p.drawRect(QRect(left, top, r.width(), r.height()));
    p.drawEllipse(QPoint(left, top), 5, 5);
    p.setPen(QPen(Qt::red, 1));
    QPoint corners[5] = {turn(left, top), turn(right, top), turn(right, bottom), turn(left, bottom),
                         turn(left, top)};
    p.drawPolyline(corners, 5);
    // The circles mark the top left corner before and after the turn, so the two outlines can be
    // matched.
    p.drawEllipse(corners[0], 5, 5);
}

void CPreviewWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize old = event->oldSize();
    // The first resize carries an invalid old size and does not count as growth.
    const bool grew = old.isValid() && (width() > old.width() || height() > old.height());
    // A file decoded at a reduced scale for a small pane is decoded again when it grows.
    if (grew && !path_.isEmpty() && !IsLoading() && mainWidth_ > 0 &&
        (mainWidth_ < width() || mainHeight_ < height()) && scale_ > 1)
        ShowFile(path_);
}

void CPreviewWnd::mousePressEvent(QMouseEvent* event) {
    if (mode_ != 1 || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    lastPoint_ = event->position().toPoint();
    // Keeps the moves and the release coming here when the pointer leaves the pane, until
    // mouseReleaseEvent lets go.
    grabMouse();
}

void CPreviewWnd::mouseMoveEvent(QMouseEvent* event) {
    if (mode_ != 1 || !dragging_) return QWidget::mouseMoveEvent(event);
    const QPoint point = event->position().toPoint();
    const QRect& d = drawn_;
    const double cx = d.left() + d.width() / 2;
    const double cy = d.top() + d.height() / 2;
    const double ux = lastPoint_.x() - cx, uy = lastPoint_.y() - cy;
    const double vx = point.x() - cx, vy = point.y() - cy;
    const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    lastPoint_ = point;
    // A point on the centre has no direction; it turns nothing.
    if (lu == 0 || lv == 0) return;
    // Rounding can push the quotient just past 1, where acos would give NaN.
    const double cosine = std::clamp((ux * vx + uy * vy) / (lu * lv), -1.0, 1.0);
    const float d_deg = float(std::acos(cosine) * 57.295776);
    // The cross product's sign gives the direction; an anticlockwise turn is added as its
    // complement, which keeps the angle from going negative. From 10 degrees, 20 back gives 10 +
    // 340 = 350; from 350, 20 forward gives 370, brought down to 10 below. Exactly 360 is left as
    // it is.
    float angle = angle_ + ((ux * vy - uy * vx) > 0 ? d_deg : 360.0f - d_deg);
    angle = float(int(angle * 1000.0f)) / 1000.0f;
    if (angle > 360.0f) angle -= 360.0f;
    angle_ = angle;
    // The signal carries thousandths of a degree: 12.5 is sent as 12500.
    emit angleChanged(int(angle_ * 1000.0f));
    update();
}

void CPreviewWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (mode_ != 1 || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    releaseMouse();
}

void CPreviewWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    // In mode 1 a fast second click must not start a drag of its own: it is ignored there.
    event->accept();
    if (mode_ == 0 && event->button() == Qt::LeftButton && !path_.isEmpty()) emit doubleClicked();
}
