// SPDX-License-Identifier: GPL-3.0-or-later
// Preview pane: shows one image file scaled to fit (never enlarged), decodes on a worker
// thread, decodes large JPEG files at a reduced scale and plays multi-frame files. Mode 1
// draws the image in a fixed square with its outline turned by an angle the user drags.
#pragma once

#include "imaging/image.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CPreviewWnd : public QWidget {
    Q_OBJECT
public:
    /// Reads a file into an image; the image's escape, JPEG scale and frame index are set by
    /// the caller. Called on the worker thread, so it must not touch widgets.
    using Loader = std::function<bool(imaging::Image& image, const std::string& path)>;

    explicit CPreviewWnd(QWidget* parent = nullptr);
    ~CPreviewWnd() override;

    /// Shows the file, or clears the pane for an empty path or a file that cannot be read.
    /// Stops any running load or animation first.
    void ShowFile(const QString& path);
    /// 0 plain preview, 1 rotation overlay. The caller repaints.
    void SetMode(int mode);
    int Mode() const { return mode_; }
    /// Overlay angle in degrees (mode 1). The caller repaints.
    void SetAngle(float degrees) { angle_ = degrees; }
    float Angle() const { return angle_; }
    /// Background as 0x00BBGGRR.
    void SetBackColor(imaging::ColorRef color);
    /// A short text shown in the middle while no image is (why the file cannot be shown);
    /// empty for none.
    void SetPlaceholder(const QString& text);
    QString Placeholder() const { return placeholder_; }
    /// Replaces the file reader (tests use a synthetic one).
    void SetLoader(Loader loader);

    // ---- the rules the pane follows ----
    /// max(w / cw, h / ch) in integers, lowered to even, 255 at most; 1 or less means none.
    static int ReductionFactor(int w, int h, int cw, int ch);
    /// Where a w x h image is drawn in `box`: at its own size when smaller in both sides,
    /// else scaled to fit keeping its aspect; centred either way.
    static QRect FitRect(int w, int h, const QRect& box);
    /// Time a frame stays, in milliseconds, for a frame delay in 1/100 s.
    static int FrameIntervalMs(int delay) { return std::max(delay, 15) * 10; }

    // ---- state, for the host and the tests ----
    /// The box the image is fitted into for the current size and mode.
    QRect TargetBox() const;
    /// Where the current image is drawn now; empty when nothing is shown.
    QRect DrawRect() const;
    /// Where an image was first drawn (mode 1 turns around its centre).
    QRect DrawnRect() const { return drawn_; }
    QString Path() const { return path_; }
    /// The reduction factor set on the main image for the file shown (0 when none).
    int Scale() const { return scale_; }
    /// Size of the decoded main image; empty before it is decoded.
    QSize MainImageSize() const;
    int FrameDelay() const { return frameDelay_.load(); }
    /// The time the running animation shows each frame, in milliseconds; 0 when none runs.
    int AnimationIntervalMs() const { return animationIntervalMs_.load(); }
    int FrameCount() const;
    /// What the pane says of a file of several pictures, in the picture's corner and as its
    /// accessible description ("10 frames", "3 pages"); empty for a file of one.
    QString Caption() const { return caption_; }
    bool IsLoading() const { return loaderRunning_.load(); }
    bool IsAnimating() const { return animatorRunning_.load(); }
    /// The image painted now; null when none.
    QImage CurrentImage() const;

signals:
    /// Mode 1: the user dragged the outline; the new angle x 1000, truncated.
    void angleChanged(int angleTimes1000);
    /// The loader has finished (the pane shows the file, or it was cleared).
    void loadFinished(bool ok);
    /// A frame was made current by the animation (its index).
    void frameShown(int index);
    /// ShowFile stopped a running animation.
    void animationStopped();
    /// Mode 0: the user double-clicked the picture (the host opens the file).
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Stop();
    void Work(std::string path, int scale, QSize client, int generation);
    void Animate(int generation);
    void PostUpdate(int frameIndex, int generation);
    void PostFinished(bool ok, int generation);
    void SetCurrent(QImage image);

    int mode_ = 0;
    float angle_ = 0;
    bool dragging_ = false;
    QPoint lastPoint_;
    QRect drawn_;
    QColor background_;
    QString path_;
    QString placeholder_;
    QString caption_;
    int scale_ = 0;
    int generation_ = 0; // counts ShowFile calls; late posts of an old file are dropped

    Loader loader_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> loaderRunning_{false};
    std::atomic<bool> animatorRunning_{false};
    std::atomic<int> frameDelay_{0};
    std::atomic<int> animationIntervalMs_{0};
    std::atomic<int> mainWidth_{0};
    std::atomic<int> mainHeight_{0};

    mutable std::mutex mutex_; // guards current_, frames_, decoding_
    std::condition_variable wake_;
    QImage current_;
    std::vector<QImage> frames_;
    imaging::Image* decoding_ = nullptr; // the image being decoded, aborted by Stop
};
