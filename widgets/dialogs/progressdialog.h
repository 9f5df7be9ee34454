// The progress dialog of a running batch: title, the file last done, the rows of the current
// image, the file counter, and Cancel. It starts the job's worker and ends when the worker
// reports the end or the user cancels.
#pragma once

#include "engine/imagejob.h"

#include <QDialog>
#include <QStringList>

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
    /// Runs `f` on the GUI thread and waits for it.
    void OnGuiThread(const std::function<void()>& f);

    CImageJob& job_;
    QLabel* title_;
    QPlainTextEdit* path_;
    QProgressBar* rows_;
    QLabel* counter_;
    QProgressBar* files_;
    QPushButton* cancel_;
    QStringList counters_;
    bool started_ = false;
    bool ending_ = false;
};
