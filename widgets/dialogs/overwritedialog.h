// The question asked when an output file exists, and the receiver that asks it on the GUI
// thread for a batch running on its worker thread.
#pragma once

#include "engine/imagejob.h"

#include <QDialog>
#include <QObject>

#include <functional>

class QLabel;

class COverwriteDialog : public QDialog {
    Q_OBJECT
public:
    explicit COverwriteDialog(const QString& path, QWidget* parent = nullptr);

    /// The button that closed the dialog (Yes 0, YesForAll 1, Skip 2, SkipForAll 3, Stop 4).
    OverwriteAnswer Choice() const { return choice_; }

    /// Replaces the modal dialog (tests): returns the answer for a path.
    using Hook = std::function<OverwriteAnswer(const QString& path)>;
    static void SetHook(Hook hook);
    /// Runs the question (or the hook); true when an answer was given.
    static bool Ask(QWidget* parent, const QString& path, OverwriteAnswer& answer);

protected:
    void reject() override; // Escape and the close box act as Skip

private:
    void Choose(OverwriteAnswer answer);
    OverwriteAnswer choice_ = OverwriteAnswer::Skip;
};

/// Lives on the GUI thread and answers a job's overwrite question there: the worker blocks
/// until the user has answered.
class COverwriteReceiver : public QObject {
    Q_OBJECT
public:
    explicit COverwriteReceiver(QWidget* dialogParent = nullptr, QObject* parent = nullptr)
        : QObject(parent), dialogParent_(dialogParent) {}
    /// Installs the question into the job.
    void Attach(CImageJob& job);

private:
    QWidget* dialogParent_;
};
