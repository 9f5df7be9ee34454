// SPDX-License-Identifier: GPL-3.0-or-later
// The progress dialog of a running batch: title, the file last done, the rows of the current
// image, the file counter, the time left, and Cancel. It starts the job's worker and ends when
// the worker reports the end or the user cancels.
#pragma once

#include "engine/imagejob.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

/// The progress window's heading for a job: the language file's text for its kind, else the
/// job's built-in title.
QString JobTitle(const CImageJob& job);

class CProgressDialog : public QDialog {
    Q_OBJECT
public:
    /// The dialog runs `job`, which must outlive it.
    explicit CProgressDialog(CImageJob& job, QWidget* parent = nullptr);
    ~CProgressDialog() override;

    /// The dialog of the batch that runs now, or null.
    static CProgressDialog* Current();

    /// Every counter text shown, in order (for the tests and for accessibility tools).
    const QStringList& CounterHistory() const { return counters_; }
    /// The counter texts of the last batch shown, kept after its dialog has gone.
    static QStringList LastCounterHistory();
    int FilesValue() const;
    int RowsValue() const;
    /// The estimate of the time left as shown ("About 2 min 10 s left").
    QString TimeLeftShown() const;

    /// Whether the user cancelled this job's batch in the last progress dialog shown, as
    /// against the batch ending by itself. The answer is given once: the record is forgotten
    /// then, and when the next dialog opens.
    static bool TakeCancelled(const CImageJob& job);
    /// A duration as the estimate shows it: "45 s", "2 min 10 s", "1 h 5 min"; rounded up,
    /// never below a second.
    static QString DurationText(double seconds);
    /// The time still needed after `done` of `count` files took `elapsedSeconds`, at the pace so
    /// far; negative before the first file is done.
    static double SecondsLeft(int done, int count, double elapsedSeconds);

    /// Starts the worker; called when the dialog is shown.
    void StartBatch();
    /// Cancel: stops the worker, waits for it while serving its calls, then ends the dialog.
    void Cancel();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void ShowTitle();
    void ShowFile(int number, int count, const QString& path);
    void ShowRows(int row, int rows);
    void ShowTimeLeft();
    /// Runs `f` on the GUI thread and waits for it.
    void OnGuiThread(const std::function<void()>& f);

    CImageJob& job_;
    QLabel* title_;
    QPlainTextEdit* path_;
    QProgressBar* rows_;
    QLabel* counter_;
    QProgressBar* files_;
    QLabel* timeLeft_;
    QPushButton* cancel_;
    QStringList counters_;
    QElapsedTimer clock_;      // since the batch started
    QTimer tick_;              // counts the estimate down between files
    double leftAtLastFile_ = -1; // the estimate when the last file was reported
    qint64 lastFileMs_ = 0;
    bool started_ = false;
    bool ending_ = false;
    bool workerEnded_ = false; // the worker reported the end: the close that follows is not a cancel
};
