// What a finished batch tells the user: how many files were written, skipped and failed, how
// many carry a warning, how long it took, the files to look at in a list that scrolls, and a
// way to the output folder.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class CImageJob;
class QLabel;
class QPlainTextEdit;
class QPushButton;

struct BatchSummary {
    int written = 0, skipped = 0, failed = 0, warned = 0;
    double seconds = 0;
    /// One line a file that did not come out, then one a file written with a warning.
    QStringList lines;
    /// Where the results went (the first result's folder); empty when nothing was written.
    QString outputFolder;
};

/// Counts a finished job's reports and lists the files the user should look at.
BatchSummary SummarizeBatch(const CImageJob& job, double seconds);

class CBatchSummaryDialog : public QDialog {
    Q_OBJECT
public:
    explicit CBatchSummaryDialog(const BatchSummary& summary, QWidget* parent = nullptr);

    QLabel* headline;
    QPlainTextEdit* list;
    QPushButton* openFolderButton;
    QPushButton* closeButton;

private:
    QString folder_;
};

/// The summary's first line, in the current language.
QString SummaryHeadline(const BatchSummary& summary);
