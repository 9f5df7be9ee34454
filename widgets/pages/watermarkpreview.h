// SPDX-License-Identifier: GPL-3.0-or-later
// The preview pane of the watermark page: the watermark drawn the way a batch draws it, on the
// first listed picture (the sample photograph when none is given) or a white canvas, with the
// mouse handed to whoever drags the marks.
#pragma once

#include "engine/steps/watermarksettings.h"
#include "imaging/image.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <thread>

class CWatermarkPreview : public QWidget {
    Q_OBJECT
public:
    /// Shows `settings`, which must outlive the pane.
    explicit CWatermarkPreview(const WatermarkSettings& settings, QWidget* parent = nullptr);
    ~CWatermarkPreview() override;

    /// Draw on the photograph (else on white).
    void SetShowSample(bool on);
    /// The photograph is this picture, upright as the batch turns it, once it is read (on a
    /// thread of its own); the sample until then, or when it cannot be read.
    void SetPicture(const QString& path);
    /// Whether the picture asked for has been read (or found unreadable).
    bool PictureSettled() const { return !reading_; }
    /// Whether the listed picture is drawn (not the sample).
    bool ShowsPicture() const { return picture_ && picture_->IsValid(); }
    /// The preview as drawn now, at the pane's size.
    QImage Render() const;
    /// The picture mark the settings name, decoded once per file named; null when none.
    const imaging::Image* Mark() const;

signals:
    /// The listed picture was read.
    void pictureRead();
    void pressed(QPoint at);
    void moved(QPoint at);
    void released();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const WatermarkSettings& settings_;
    imaging::Image sample_;
    std::shared_ptr<imaging::Image> picture_; ///< the listed picture, reduced for the pane
    bool reading_ = false;
    std::thread reader_;
    bool showSample_ = true;
    mutable imaging::Image mark_;
    mutable std::string markPath_;
};
