// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/watermarkpreview.h"

#include "engine/pathimage.h"
#include "engine/preview.h"
#include "engine/steps/orientstep.h"
#include "imaging/ops/geometry.h"
#include "imaging/formattable.h"
#include "widgets/controls/qimageconvert.h"

#include <QPointer>

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>

#include <cstring>

namespace {

// The sample photograph from the program's resources; an invalid image when it is missing.
void LoadSample(imaging::Image& sample) {
    QFile file(":/sample/watermark-sample.png");
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    sample.Decode({reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())});
}

} // namespace

/// The listed pictures are reduced to this long side: the pane is never larger.
constexpr int kPictureSide = 1600;

CWatermarkPreview::CWatermarkPreview(const WatermarkSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    LoadSample(sample_);
}

CWatermarkPreview::~CWatermarkPreview() {
    if (reader_.joinable()) reader_.join();
}

void CWatermarkPreview::SetPicture(const QString& path) {
    if (reader_.joinable()) reader_.join();
    picture_.reset();
    reading_ = true;
    QPointer<CWatermarkPreview> self(this);
    reader_ = std::thread([self, file = path.toStdString()] {
        // Read as the batch reads it, turned upright as the batch's first step turns it.
        Recipe upright;
        upright.files.push_back(file);
        upright.Add(OrientStep::kType);
        CPathImage before, after;
        std::string problem;
        auto picture = std::make_shared<imaging::Image>();
        if (PreviewRecipe(upright, 0, before, after, nullptr, problem) && picture->CopyFrom(after) &&
            picture->IncreaseBpp24()) {
            const int w = picture->Width(), h = picture->Height(), side = std::max(w, h);
            if (side > kPictureSide)
                picture->Resample(std::max(1, w * kPictureSide / side), std::max(1, h * kPictureSide / side),
                                  imaging::kResampleBilinear);
        } else {
            picture.reset();
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, picture] {
                if (!self) return;
                self->picture_ = picture;
                self->reading_ = false;
                self->update();
                emit self->pictureRead();
            },
            Qt::QueuedConnection);
    });
}

void CWatermarkPreview::SetShowSample(bool on) {
    showSample_ = on;
    update();
}

const imaging::Image* CWatermarkPreview::Mark() const {
    if (markPath_ != settings_.imageMark) {
        markPath_ = settings_.imageMark;
        mark_.Clear();
        if (!markPath_.empty()) mark_.Load(markPath_, imaging::FormatFromPath(markPath_));
    }
    return mark_.IsValid() ? &mark_ : nullptr;
}

QImage CWatermarkPreview::Render() const {
    const QSize r = size();
    imaging::Image canvas;
    if (showSample_ && ShowsPicture() && canvas.CopyFrom(*picture_)) {
        // The picture covers the pane, its middle kept and its proportions too, so that the
        // marks are placed in the pane's own pixels as on the sample.
        const double scale = std::max(double(r.width()) / canvas.Width(), double(r.height()) / canvas.Height());
        const int w = std::max(r.width(), int(canvas.Width() * scale + 0.5));
        const int h = std::max(r.height(), int(canvas.Height() * scale + 0.5));
        if (w != canvas.Width() || h != canvas.Height()) canvas.Resample(w, h, imaging::kResampleBilinear);
        if (w != r.width() || h != r.height()) imaging::ops::Crop(canvas, (w - r.width()) / 2, (h - r.height()) / 2, r.width(), r.height());
    } else if (showSample_ && sample_.IsValid() && canvas.CopyFrom(sample_)) {
        // Drawn in true colour: on the photo's own palette the marks would take its nearest
        // colours and the preview would lie about them.
        canvas.IncreaseBpp24();
        // The photo is fitted to the pane first, so that the marks are placed, drawn and
        // dragged in the pane's own pixels, from its corners, as on the white canvas.
        if (canvas.Width() != r.width() || canvas.Height() != r.height())
            canvas.Resample(r.width(), r.height(), imaging::kResampleBilinear);
    } else if (canvas.Create(r.width(), r.height(), 24)) {
        for (int row = 0; row < canvas.Height(); ++row) std::memset(canvas.Row(row), 0xFF, size_t(canvas.Width()) * 3);
    }
    QImage out(r, QImage::Format_RGB32);
    out.fill(Qt::white);
    if (!canvas.IsValid()) return out;
    // Sizes relative to the picture are taken of the sample, as the batch takes them of each picture.
    imaging::Image scaled;
    const imaging::Image* mark = nullptr;
    MarkFor(settings_, Mark(), canvas.Width(), scaled, mark);
    ComposeWatermark(ResolvedFor(settings_, canvas.Width(), canvas.Height()), mark, canvas, canvas.Width(),
                     canvas.Height(), r.width(), r.height());
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), r), ToQImage(canvas));
    return out;
}

void CWatermarkPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, Render());
}

void CWatermarkPreview::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit pressed(event->position().toPoint());
}

void CWatermarkPreview::mouseMoveEvent(QMouseEvent* event) { emit moved(event->position().toPoint()); }

void CWatermarkPreview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit released();
}
