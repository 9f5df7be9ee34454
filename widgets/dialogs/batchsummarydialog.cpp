// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/dialogs/batchsummarydialog.h"

#include "engine/imagejob.h"
#include "widgets/dialogs/fittitle.h"
#include "widgets/dialogs/progressdialog.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/translate.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextOption>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The reason the imaging operations give when the abort flag stopped them.
constexpr const char* kCancelledReason = "cancelled";

} // namespace

// Gathers the cancel state, the reports and the file count from the job; the counting itself needs
// no job and is done in SummarizeReports.
BatchSummary SummarizeBatch(const CImageJob& job, double seconds) {
    const bool cancelled = CProgressDialog::TakeCancelled(job);
    return SummarizeReports(job.Reports(), job.FileCount(), seconds, cancelled);
}

// One pass over the reports fills the counts. For example, 5 files with 3 reports, two Written and
// one StepFailed with the reason "cancelled", give 2 written, 0 failed and 1 + (5 - 3) = 3 not
// processed.
BatchSummary SummarizeReports(const std::vector<FileReport>& reports, int files, double seconds, bool cancelled) {
    BatchSummary s;
    s.seconds = seconds;
    QStringList warnings;
    for (const FileReport& r : reports) {
        // A file whose step or save the cancel stopped halfway did not fail: it was not
        // finished, and nothing of it was written.
        if ((r.outcome == FileReport::Outcome::StepFailed || r.outcome == FileReport::Outcome::SaveFailed) &&
            r.reason == kCancelledReason) {
            // Skipping the switch keeps the file from being counted as failed and listed.
            ++s.notProcessed;
            continue;
        }
        switch (r.outcome) {
        case FileReport::Outcome::Written:
            ++s.written;
            // Only the first written file sets the folder, so later results in other folders do
            // not change what the button opens.
            if (s.outputFolder.isEmpty()) s.outputFolder = QFileInfo(Q(r.target)).absolutePath();
            if (!r.warning.empty()) {
                // A file with a warning counts as written too, so the numbers in the headline can
                // add up to more than the files.
                ++s.warned;
                // Both strings go in with one arg() call, so a path that itself contains "%2" is
                // not filled in.
                warnings << QString("%1: %2").arg(Q(r.source), Q(r.warning));
            }
            break;
        case FileReport::Outcome::Skipped:
            ++s.skipped;
            break;
        case FileReport::Outcome::NotLoaded:
            ++s.failed;
            s.lines << LangTextOr(9000, 9030, "%1: cannot be read (%2)").arg(Q(r.source), Q(r.reason));
            break;
        case FileReport::Outcome::StepFailed:
            ++s.failed;
            s.lines << LangTextOr(9000, 9031, "%1: cannot be processed (%2)").arg(Q(r.source), Q(r.reason));
            break;
        case FileReport::Outcome::SaveFailed:
            ++s.failed;
            s.lines << LangTextOr(9000, 9032, "%1: cannot be written as %2 (%3)").arg(Q(r.source), Q(r.target), Q(r.reason));
            break;
        case FileReport::Outcome::Cancelled:
            ++s.notProcessed;
            break;
        }
    }
    // Files without a report were never reached. The cast keeps the subtraction signed, and max()
    // keeps the count from falling when there are more reports than files.
    s.notProcessed += std::max(0, files - int(reports.size()));
    // With nothing left over the end stays Finished, even if `cancelled` is true: a cancel that
    // left no file undone does not change the title.
    if (s.notProcessed > 0) s.end = cancelled ? BatchSummary::End::Cancelled : BatchSummary::End::Stopped;
    s.lines << warnings;
    return s;
}

QString SummaryTitle(const BatchSummary& s) {
    switch (s.end) {
    case BatchSummary::End::Cancelled: return LangTextOr(9000, 9050, "Batch cancelled");
    case BatchSummary::End::Stopped: return LangTextOr(9000, 9051, "Batch stopped");
    case BatchSummary::End::Finished: break;
    }
    return LangTextOr(9000, 9006, "Batch finished");
}

// Each arg() fills the lowest-numbered marker still left, so the calls must follow the order of
// the numbers; a translation may move the markers but not renumber them. The seconds show one
// decimal, 12.34 as 12.3.
QString SummaryHeadline(const BatchSummary& s) {
    if (s.notProcessed > 0)
        return LangTextOr(9000, 9052, "%1 written, %2 skipped, %3 failed, %4 not processed, %5 with warnings, in %6 s")
            .arg(s.written)
            .arg(s.skipped)
            .arg(s.failed)
            .arg(s.notProcessed)
            .arg(s.warned)
            .arg(s.seconds, 0, 'f', 1);
    return LangTextOr(9000, 9007, "%1 written, %2 skipped, %3 failed, %4 with warnings, in %5 s")
        .arg(s.written)
        .arg(s.skipped)
        .arg(s.failed)
        .arg(s.warned)
        .arg(s.seconds, 0, 'f', 1);
}

CBatchSummaryDialog::CBatchSummaryDialog(const BatchSummary& summary, QWidget* parent)
    : QDialog(parent), folder_(summary.outputFolder) {
    setObjectName("batchSummaryDialog");
    setWindowTitle(SummaryTitle(summary));
    headline = new QLabel(SummaryHeadline(summary));
    headline->setObjectName("summaryHeadline");
    headline->setWordWrap(true);
    // However many files failed, the list scrolls inside a dialog that fits on the screen.
    list = new QPlainTextEdit(summary.lines.join('\n'));
    list->setObjectName("summaryList");
    list->setAccessibleName(LangTextOr(9000, 9009, "Files that did not come out or carry a warning"));
    list->setReadOnly(true);
    // A long reason wraps inside the dialog instead of running off its edge.
    list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Paths often have no space to break at, so a line may also break inside a word.
    list->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    list->setVisible(!summary.lines.isEmpty());
    auto* buttons = new QDialogButtonBox;
    openFolderButton = buttons->addButton(LangTextOr(9000, 9008, "Open output folder"), QDialogButtonBox::ActionRole);
    openFolderButton->setObjectName("openFolderButton");
    openFolderButton->setEnabled(!folder_.isEmpty());
    closeButton = buttons->addButton(QDialogButtonBox::Close);
    closeButton->setObjectName("closeButton");
    closeButton->setDefault(true);
    // Close has the reject role, and the box's rejected signal is not connected; this connection
    // is what closes the dialog.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(openFolderButton, &QPushButton::clicked, this, [this] {
        OpenOrShowAddress(this, QUrl::fromLocalFile(folder_).toString(),
                          LangTextOr(9000, 9010, "No file manager could be started to show %1."));
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
    // The limits come from the parent's screen, else the primary one, else an assumed 1024 by 768.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    setMaximumHeight(room.height() * 9 / 10);
    // This must come before resize(), which reads the minimum width set here.
    FitTitle(*this);
    // On a 1920 by 1000 screen the width is 640, or more if the title needs it, and the height
    // 420. Without lines the height of 0 leaves it to the layout's minimum.
    resize(std::min(std::max(640, minimumWidth()), room.width() * 9 / 10),
           summary.lines.isEmpty() ? 0 : std::min(420, room.height() * 9 / 10));
}
