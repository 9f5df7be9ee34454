// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/recipepreview.h"

#include "engine/pathimage.h"
#include "engine/preview.h"
#include "widgets/controls/qimageconvert.h"
#include "widgets/translate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

/// What the thread is asked to compute.
struct CRecipePreview::Request {
    // A copy of its own, so the thread never reads the widget's recipe while the user changes it.
    Recipe recipe;
    int index = 0;
    int generation = 0;
    bool fileSize = true; ///< tell the size of the file it would make
};

namespace {

/// The pictures are shown at most this large: larger ones are scaled on the thread.
constexpr int kShownSide = 900;

// Fits the picture into the square and keeps its shape: 1800 x 1200 becomes 900 x 600, and a
// smaller one stays as it is. Called on the worker, which spares the window the smooth scaling.
QImage Shrunk(const imaging::Image& image) {
    QImage q = ToQImage(image);
    if (q.width() > kShownSide || q.height() > kShownSide)
        q = q.scaled(kShownSide, kShownSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return q;
}

// Rounds up: 1 byte and 1024 bytes both give 1, 1025 give 2.
QString Kilobytes(int64_t bytes) { return QString::number((bytes + 1023) / 1024); }

} // namespace

CPicturePane::CPicturePane(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setAccessibleName(title);
    setMinimumSize(120, 90);
}

void CPicturePane::SetImage(QImage image) {
    image_ = std::move(image);
    update();
}

// Where the picture lies in the widget, below the 18 pixels kept for the title, centred and
// enlarged if it is small. In a pane of 120 x 90 the area is 120 x 72, so a 900 x 600 picture
// takes 108 x 72 at (6, 18). Without a picture the rectangle is empty.
QRect CPicturePane::ImageRect() const {
    if (image_.isNull()) return {};
    const QRect area(0, 18, width(), std::max(0, height() - 18));
    const QSize fitted = image_.size().scaled(area.size(), Qt::KeepAspectRatio);
    return {area.left() + (area.width() - fitted.width()) / 2, area.top() + (area.height() - fitted.height()) / 2,
            fitted.width(), fitted.height()};
}

// The rectangle is in the widget's coordinates, not in the picture's pixels, and is drawn as
// given.
void CPicturePane::SetOverlay(QRect overlay) {
    overlay_ = overlay;
    update();
}

void CPicturePane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(0, 0, width(), 16), Qt::AlignCenter, title_);
    p.fillRect(QRect(0, 18, width(), std::max(0, height() - 18)), palette().base());
    if (!image_.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(ImageRect(), image_);
    }
    if (!overlay_.isEmpty()) {
        // White below black dashes, so the frame shows on dark and light pictures alike.
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(overlay_);
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.drawRect(overlay_);
    }
}

void CPicturePane::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit pressed(event->position().toPoint());
}

void CPicturePane::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no button of its own, so the held ones are asked.
    if (event->buttons() & Qt::LeftButton) emit dragged(event->position().toPoint());
}

void CPicturePane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit released();
}

CRecipePreview::CRecipePreview(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 200);
    beforePane = new CPicturePane(LangTextOr(3000, 3505, "Before"));
    afterPane = new CPicturePane(LangTextOr(3000, 3506, "After"));
    previousButton = new QToolButton(this);
    previousButton->setArrowType(Qt::LeftArrow);
    Describe(previousButton, 9070, "Previous picture");
    nextButton = new QToolButton(this);
    nextButton->setArrowType(Qt::RightArrow);
    Describe(nextButton, 9071, "Next picture");
    positionLabel = new QLabel(this);
    sizeLabel = new QLabel(this);
    sizeLabel->setWordWrap(true);
    sizeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panes = new QHBoxLayout;
    panes->addWidget(beforePane, 1);
    panes->addWidget(afterPane, 1);
    layout->addLayout(panes, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(previousButton);
    row->addWidget(positionLabel);
    row->addWidget(nextButton);
    row->addSpacing(12);
    row->addWidget(sizeLabel, 1);
    layout->addLayout(row);
    connect(previousButton, &QToolButton::clicked, this, [this] { ShowIndex(index_ - 1); });
    connect(nextButton, &QToolButton::clicked, this, [this] { ShowIndex(index_ + 1); });
    // Started once the widgets exist; it sleeps until Ask leaves a request.
    worker_ = std::thread([this] { Work(); });
}

CRecipePreview::~CRecipePreview() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep. The aborts cut short a picture being worked out, which the join would
        // otherwise wait for.
        stopping_ = true;
        if (busyBefore_) busyBefore_->SetAbort(true);
        if (busyAfter_) busyAfter_->SetAbort(true);
    }
    wake_.notify_all();
    worker_.join();
}

void CRecipePreview::SetRecipe(const Recipe& recipe) {
    recipe_ = recipe;
    // An index past the end of a shorter list goes back to the first picture: 7 with five files
    // becomes 0.
    if (index_ >= int(recipe_.files.size())) index_ = 0;
    Ask();
}

void CRecipePreview::ShowIndex(int index) {
    if (index < 0) return;
    if (recipe_.files.empty()) {
        index_ = index; // shown once the recipe is given
        return;
    }
    if (index >= int(recipe_.files.size())) return;
    index_ = index;
    Ask();
}

QString CRecipePreview::Caption() const { return sizeLabel->text(); }

// Hides all but the result and its caption. Requests made from then on also leave out the file
// size.
void CRecipePreview::ShowResultOnly() {
    resultOnly_ = true;
    for (QWidget* w : std::initializer_list<QWidget*>{beforePane, previousButton, nextButton, positionLabel}) w->hide();
}

// Hands the worker a copy of the present state under a new number. There is one waiting place, so
// of several quick changes only the last is worked out.
void CRecipePreview::Ask() {
    const int n = int(recipe_.files.size());
    previousButton->setEnabled(index_ > 0);
    nextButton->setEnabled(index_ + 1 < n);
    positionLabel->setText(n == 0 ? QString() : LangTextOr(2000, 2012, "%1 of %2").arg(index_ + 1).arg(n));
    auto request = std::make_unique<Request>();
    request->recipe = recipe_;
    request->index = index_;
    request->generation = ++generation_;
    request->fileSize = !resultOnly_;
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending_ = std::move(request);
        // What is being worked out is out of date: stop it within a row.
        if (busyBefore_) busyBefore_->SetAbort(true);
        if (busyAfter_) busyAfter_->SetAbort(true);
    }
    wake_.notify_all();
}

// The worker's loop: take the request, compute without the lock, then post the result to the GUI
// thread. The images are new in each round, and the busy pointers lead to them only while the
// preview is being made, so Ask and the destructor can abort it under the lock.
void CRecipePreview::Work() {
    for (;;) {
        std::unique_ptr<Request> request;
        CPathImage before, after;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // The condition is tested before sleeping too, so a request left while the worker was
            // busy is picked up at once.
            wake_.wait(guard, [this] { return stopping_ || pending_; });
            if (stopping_) return;
            request = std::move(pending_);
            busyBefore_ = &before;
            busyAfter_ = &after;
        }
        // Stays -1 when no size was asked for, and the caption then gives only the pixels.
        int64_t bytes = -1;
        std::string problem;
        std::vector<std::pair<int, int>> sizes;
        const bool made = request->recipe.files.empty()
                              ? false
                              : PreviewRecipe(request->recipe, request->index, before, after,
                                                              request->fileSize ? &bytes : nullptr, problem, &sizes);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Cleared under the lock before the images go out of scope, or a later abort would
            // reach destroyed objects.
            busyBefore_ = busyAfter_ = nullptr;
            if (stopping_) return;
        }
        if (request->generation != generation_) continue; // already asked again
        QString caption;
        QImage shownBefore, shownAfter;
        if (made) {
            shownBefore = Shrunk(before);
            shownAfter = Shrunk(after);
            caption = LangTextOr(3000, 3501, "Output: %1 x %2 pixels").arg(after.Width()).arg(after.Height());
            if (bytes >= 0) caption += ", " + LangTextOr(3000, 3502, "about %1 KB").arg(Kilobytes(bytes));
        } else {
            caption = request->recipe.files.empty() ? LangTextOr(3000, 3503, "No picture in the list.")
                                                    : LangTextOr(3000, 3504, "This picture cannot be shown: %1")
                                                          .arg(QString::fromStdString(problem));
        }
        QPointer<CRecipePreview> self(this);
        const int generation = request->generation;
        // The full size of the result, not that of the shrunk picture shown.
        const QSize resultSize = made ? QSize(after.Width(), after.Height()) : QSize();
        std::vector<QSize> stepSizes;
        for (const auto& [w, h] : sizes) stepSizes.emplace_back(w, h);
        // Widgets may be touched only on the GUI thread, so the result travels there by value in a
        // queued call.
        QMetaObject::invokeMethod(
            this,
            [self, generation, shownBefore, shownAfter, resultSize, stepSizes, caption] {
                if (self) self->Show(generation, shownBefore, shownAfter, resultSize, stepSizes, caption);
            },
            Qt::QueuedConnection);
    }
}

void CRecipePreview::Show(int generation, QImage before, QImage after, QSize resultSize, std::vector<QSize> stepSizes,
                          QString caption) {
    // Checked again here, because a newer request may have been made while this call stood in the
    // queue.
    if (generation != generation_) return;
    stepSizes_ = std::move(stepSizes);
    beforePane->SetImage(std::move(before));
    afterPane->SetImage(std::move(after));
    resultSize_ = resultSize;
    sizeLabel->setText(caption);
    shownGeneration_ = generation;
    // Last, so that a slot finds pictures, sizes and caption of the same request.
    emit shown();
}
