// SPDX-License-Identifier: GPL-3.0-or-later
// The question asked when an output file exists (or is write-protected), and the receiver that
// asks it on the GUI thread for a batch running on its worker thread.
#pragma once

#include "engine/imagejob.h"

#include <QDialog>
#include <QObject>

#include <functional>

class QLabel;

/// What the question is about: a target that exists, or one the user may not write (its
/// owner made it read-only), which is asked about even where existing targets are overwritten.
enum class OverwriteQuestion { Exists, WriteProtected };

class COverwriteDialog : public QDialog {
    Q_OBJECT
public:
    explicit COverwriteDialog(const QString& path, QWidget* parent = nullptr,
                              OverwriteQuestion question = OverwriteQuestion::Exists);

    /// The button that closed the dialog (Yes 0, YesForAll 1, Skip 2, SkipForAll 3, Stop 4).
    OverwriteAnswer Choice() const { return choice_; }

    /// Replaces the modal dialog (tests): returns the answer for a path.
    using Hook = std::function<OverwriteAnswer(const QString& path)>;
    static void SetHook(Hook hook);
    /// Runs the question (or the hook, for either question); true when an answer was given.
    static bool Ask(QWidget* parent, const QString& path, OverwriteAnswer& answer,
                    OverwriteQuestion question = OverwriteQuestion::Exists);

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
    /// Installs the questions into the job: the one about an existing target and the one
    /// about a write-protected target.
    void Attach(CImageJob& job);

private:
    QWidget* dialogParent_;
};
