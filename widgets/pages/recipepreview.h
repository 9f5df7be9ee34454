// SPDX-License-Identifier: GPL-3.0-or-later
// The recipe page's preview: a listed picture before and after the chain of steps, with the
// output's pixel size and the file size it would have, worked out on a thread of its own so
// that the window answers while a large picture is computed; arrows go through the list.
#pragma once

#include "engine/recipe.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CPathImage;
class QLabel;
class QToolButton;

/// One picture of the preview with its title above it, fitted into the pane and centred.
class CPicturePane : public QWidget {
    Q_OBJECT
public:
    explicit CPicturePane(const QString& title, QWidget* parent = nullptr);
    void SetImage(QImage image);
    const QImage& Image() const { return image_; }
    /// Where the picture is drawn in the pane (empty without one).
    QRect ImageRect() const;
    /// A rectangle drawn over the picture (a crop being drawn); empty for none.
    void SetOverlay(QRect overlay);

signals:
    /// The mouse was pressed, moved with the button held, or released over the pane.
    void pressed(QPoint at);
    void dragged(QPoint at);
    void released();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    QImage image_;
    QRect overlay_;
};

class CRecipePreview : public QWidget {
    Q_OBJECT
public:
    explicit CRecipePreview(QWidget* parent = nullptr);
    ~CRecipePreview() override;

    /// Shows the chain of `recipe` (a copy is taken) on its list's current picture; a change
    /// while a picture is computed stops that one and starts again.
    void SetRecipe(const Recipe& recipe);
    /// The picture of the recipe's list shown (0 for the first); before a recipe is given, the
    /// one to show first.
    int Index() const { return index_; }
    void ShowIndex(int index);
    /// Whether the last picture asked for has been computed and shown.
    bool Settled() const { return shownGeneration_ == generation_; }
    /// The pictures shown (for tests): before the steps, and after them at full size.
    const QImage& Before() const { return beforePane->Image(); }
    const QImage& After() const { return afterPane->Image(); }
    /// The size of the chain's result, of which After() may be a smaller copy.
    QSize ResultSize() const { return resultSize_; }
    /// The size of the picture each step of the chain shown was given (empty for one off).
    const std::vector<QSize>& StepSizes() const { return stepSizes_; }
    /// The line under the pictures: the output's size, its file size, or why there is none.
    QString Caption() const;
    /// Only the result, without the picture as read and the arrows (a page that has its own).
    void ShowResultOnly();

    CPicturePane* beforePane;
    CPicturePane* afterPane;
    QToolButton* previousButton;
    QToolButton* nextButton;
    QLabel* positionLabel;
    QLabel* sizeLabel;

signals:
    /// A computed picture was shown.
    void shown();

private:
    struct Request;
    void Work();
    void Ask();
    void Show(int generation, QImage before, QImage after, QSize resultSize, std::vector<QSize> stepSizes,
              QString caption);
    bool resultOnly_ = false;

    Recipe recipe_;
    int index_ = 0;
    QSize resultSize_;
    std::vector<QSize> stepSizes_;
    int shownGeneration_ = 0;
    std::atomic<int> generation_{0};

    std::mutex lock_;
    std::condition_variable wake_;
    std::unique_ptr<Request> pending_;
    CPathImage* busyBefore_ = nullptr; ///< the pictures the thread works on, for a stop
    CPathImage* busyAfter_ = nullptr;
    bool stopping_ = false;
    std::thread worker_;
};
