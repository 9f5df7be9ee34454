// SPDX-License-Identifier: GPL-3.0-or-later
// What a finished batch tells the user: whether it ran to its end, how many files were
// written, skipped, failed and not processed at all, how many carry a warning, how long it
// took, the files to look at in a list that scrolls, and a way to the output folder.
#pragma once

#include "engine/filereport.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class CImageJob;
class QLabel;
class QPlainTextEdit;
class QPushButton;

struct BatchSummary {
    /// How the batch ended: through all its files, cancelled by the user, or stopped before its
    /// end otherwise (an answer to the overwrite question).
    enum class End { Finished, Cancelled, Stopped };
    End end = End::Finished;
    int written = 0, skipped = 0, failed = 0, warned = 0;
    /// Files the batch never came to, or left when it was cancelled in their middle.
    int notProcessed = 0;
    double seconds = 0;
    /// One line a file that did not come out, then one a file written with a warning.
    QStringList lines;
    /// Where the results went (the first result's folder); empty when nothing was written.
    QString outputFolder;
};

/// Counts a finished job's reports and lists the files the user should look at; a listed file
/// with no report was never started and counts as not processed.
BatchSummary SummarizeBatch(const CImageJob& job, double seconds);
/// The same over the reports of a batch of `files` files; `cancelled`: the user cancelled it.
BatchSummary SummarizeReports(const std::vector<FileReport>& reports, int files, double seconds, bool cancelled);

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
/// The summary's window title: "Batch finished", "Batch cancelled" or "Batch stopped".
QString SummaryTitle(const BatchSummary& summary);
