// The preview pane of the watermark page: the watermark drawn the way a batch draws it, on the
// sample photograph or a white canvas, with the mouse handed to whoever drags the marks.
#pragma once

#include "engine/steps/watermarksettings.h"
#include "imaging/image.h"

#include <QImage>
#include <QWidget>

#include <string>

class CWatermarkPreview : public QWidget {
    Q_OBJECT
public:
    /// Shows `settings`, which must outlive the pane.
    explicit CWatermarkPreview(const WatermarkSettings& settings, QWidget* parent = nullptr);

    /// Draw on the sample photograph (else on white).
    void SetShowSample(bool on);
    /// The preview as drawn now, at the pane's size.
    QImage Render() const;
    /// The picture mark the settings name, decoded once per file named; null when none.
    const imaging::Image* Mark() const;

signals:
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
    bool showSample_ = true;
    mutable imaging::Image mark_;
    mutable std::string markPath_;
};
