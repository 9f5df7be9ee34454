// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/dialogs/progressdialog.h"

#include "engine/imagejob.h"
#include "widgets/dialogs/fittitle.h"
#include "widgets/translate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <thread>

namespace {
// Runs a batch job behind a modal window and shows its progress. Showing the window queues
// StartBatch(), which installs the job's callbacks and starts it; progress reports reach the
// widgets through OnGuiThread(), which holds the worker until the update is done. The job's end
// queues a close instead, and the button, Escape, the close box and that close all meet in
// Cancel(), which serves events until the job has finished. The last counters and the cancelled
// job are kept file-wide so that they can be asked for after the dialog has gone.
CProgressDialog* gCurrent = nullptr;
QStringList gLastCounters;
const CImageJob* gCancelledJob = nullptr; // the job whose batch the user cancelled last
} // namespace

// Only addresses are compared; the remembered job is not dereferenced. The record is cleared even
// when a different job is asked about, so the right job must be asked first.
bool CProgressDialog::TakeCancelled(const CImageJob& job) {
    const bool cancelled = gCancelledJob == &job;
    gCancelledJob = nullptr;
    return cancelled;
}

// Average time per finished file times the files left: 2 of 10 done in 30 s gives 15 * 8 = 120 s.
// A done above count yields 0, since a negative result means "no estimate yet".
double CProgressDialog::SecondsLeft(int done, int count, double elapsedSeconds) {
    if (done <= 0 || count <= 0) return -1;
    return elapsedSeconds / done * std::max(0, count - done);
}

// Rounds up before choosing the unit, so 59.2 s becomes 60 and reads "1 min 0 s". From an hour on
// seconds are dropped: 3601 s gives m = 61, shown as "1 h 1 min".
QString CProgressDialog::DurationText(double seconds) {
    const qint64 s = std::max<qint64>(1, qint64(std::ceil(seconds)));
    if (s < 60) return LangTextOr(9000, 9059, "%1 s").arg(s);
    if (s < 3600) return LangTextOr(9000, 9058, "%1 min %2 s").arg(s / 60).arg(s % 60);
    // Minutes rounded up too, so that the estimate never promises less than it means.
    const qint64 m = (s + 59) / 60;
    return LangTextOr(9000, 9057, "%1 h %2 min").arg(m / 60).arg(m % 60);
}

CProgressDialog* CProgressDialog::Current() { return gCurrent; }

QStringList CProgressDialog::LastCounterHistory() { return gLastCounters; }

CProgressDialog::CProgressDialog(CImageJob& job, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      job_(job) {
    setModal(true);
    setObjectName("progressDialog");
    // The window is named after the batch, so that it can be told from others in the task bar.
    setWindowTitle(JobTitle(job));
    // Stays empty until the job's start callback runs ShowTitle().
    title_ = Numbered(new QLabel, 1132, "batchTitle");
    path_ = Numbered(new QPlainTextEdit, 1129, "currentFile");
    path_->setReadOnly(true);
    path_->setFixedHeight(60);
    path_->setAccessibleName(SpokenName(LangTextOr(9000, 9023, "Files to process")));
    rows_ = Numbered(new QProgressBar, 1130, "rowsProgress");
    counter_ = Numbered(new QLabel, 1134, "fileCounter");
    counter_->setAlignment(Qt::AlignCenter);
    files_ = Numbered(new QProgressBar, 1131, "filesProgress");
    timeLeft_ = new QLabel(LangTextOr(9000, 9055, "Estimating the time left..."));
    timeLeft_->setObjectName("timeLeft");
    cancel_ = Numbered(new QPushButton(LangTextOr(9000, 9035, "Cancel")), 2, "cancelButton");
    cancel_->setAutoDefault(false);
    auto* rowsLabel = new QLabel(LangTextOr(9000, 9053, "Current picture"));
    rowsLabel->setObjectName("rowsLabel");
    auto* filesLabel = new QLabel(LangTextOr(9000, 9054, "All files"));
    filesLabel->setObjectName("filesLabel");
    for (auto [bar, label] : {std::pair{rows_, rowsLabel}, std::pair{files_, filesLabel}}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(true);
        bar->setAccessibleName(SpokenName(label->text()));
        label->setBuddy(bar);
    }
    auto* filesLine = new QHBoxLayout;
    filesLine->addWidget(filesLabel, 1);
    filesLine->addWidget(counter_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(path_);
    layout->addWidget(rowsLabel);
    layout->addWidget(rows_);
    layout->addLayout(filesLine);
    layout->addWidget(files_);
    layout->addWidget(timeLeft_);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    setMinimumWidth(560);
    FitTitle(*this);
    connect(cancel_, &QPushButton::clicked, this, &CProgressDialog::Cancel);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &CProgressDialog::ShowTimeLeft);
    gCurrent = this;
    gLastCounters.clear();
    gCancelledJob = nullptr; // a new batch: the last one's cancel is history
}

CProgressDialog::~CProgressDialog() {
    // A later dialog may have registered itself meanwhile; its entry must stay.
    if (gCurrent == this) gCurrent = nullptr;
}

int CProgressDialog::FilesValue() const { return files_->value(); }
int CProgressDialog::RowsValue() const { return rows_->value(); }
QString CProgressDialog::TimeLeftShown() const { return timeLeft_->text(); }

void CProgressDialog::ShowTimeLeft() {
    if (leftAtLastFile_ < 0) return; // still "estimating"
    // Counts down from the last estimate: 120 s estimated and 30 s gone since that report leaves
    // 90.
    const double left = leftAtLastFile_ - (clock_.elapsed() - lastFileMs_) / 1000.0;
    // Only an estimate of exactly 0, after the last file, blanks the label. One that ran out while
    // files remain is held at one second by the max() below.
    if (left <= 0 && leftAtLastFile_ == 0) {
        timeLeft_->clear();
        return;
    }
    timeLeft_->setText(LangTextOr(9000, 9056, "About %1 left").arg(DurationText(std::max(left, 1.0))));
}

// A direct call when already on the dialog's thread, as a blocking call to itself would never
// return. Other threads wait here until the dialog's thread handles events.
void CProgressDialog::OnGuiThread(const std::function<void()>& f) {
    if (QThread::currentThread() == thread()) f();
    else QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

// Process has no text of its own in the switch and keeps the job's built-in title, which also
// serves the other kinds as the fallback.
QString JobTitle(const CImageJob& job) {
    const std::string builtIn = job.Title();
    switch (job.recipe.kind) {
    case RecipeKind::Convert:
        return LangTextOr(9000, 9036, builtIn.c_str());
    case RecipeKind::Watermark:
        return LangTextOr(9000, 9037, builtIn.c_str());
    case RecipeKind::Rotate:
        return LangTextOr(9000, 9038, builtIn.c_str());
    case RecipeKind::Process:
        break;
    }
    return QString::fromStdString(builtIn);
}

void CProgressDialog::ShowTitle() { title_->setText(JobTitle(job_)); }

void CProgressDialog::ShowFile(int number, int count, const QString& path) {
    QString text = QString::asprintf("%d / %d", number, count);
    counters_ << text;
    // Copied at each file, so the static history is complete however the dialog ends.
    gLastCounters = counters_;
    counter_->setText(text);
    path_->setPlainText(path);
    files_->setValue(count > 0 ? qRound(number * 100.0 / count) : 0);
    // One clock reading serves both the estimate and the start of its countdown, so the two agree.
    lastFileMs_ = clock_.elapsed();
    leftAtLastFile_ = SecondsLeft(number, count, lastFileMs_ / 1000.0);
    ShowTimeLeft();
}

void CProgressDialog::ShowRows(int row, int rows) {
    // Passes multiples of 50 and the last row, counted from 0: of 120 rows, 50, 100 and 119 get
    // through, and 119 shows as 99 %.
    if (row <= 0 || (row % 50 != 0 && row < rows - 1)) return;
    if (rows_) rows_->setValue(rows > 0 ? qRound(row * 100.0 / rows) : 0);
}

void CProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The zero timer lets the show finish and starts the batch from the event loop. Two shows
    // could each queue a start before the first runs, so StartBatch() checks the flag again.
    if (!started_) QTimer::singleShot(0, this, &CProgressDialog::StartBatch);
}

void CProgressDialog::StartBatch() {
    if (started_) return;
    started_ = true;
    // The callbacks are set before Start(), so the worker's first reports find them in place.
    job_.m_pfnOnStart = [this](CImageJob*) { OnGuiThread([this] { ShowTitle(); }); };
    job_.m_pfnOnFile = [this](int n, int count, const std::string& path) {
        OnGuiThread([=, this] { ShowFile(n, count, QString::fromStdString(path)); });
    };
    job_.m_pfnOnRows = [this](int row, int rows) {
        // Most rows are filtered out before the GUI thread is bothered.
        if (row <= 0 || (row % 50 != 0 && row < rows - 1)) return;
        OnGuiThread([=, this] { ShowRows(row, rows); });
    };
    job_.m_pfnOnFinish = [this](CImageJob*) {
        // A queued close: handled like Cancel once the worker has let go.
        QMetaObject::invokeMethod(
            this,
            [this] {
                workerEnded_ = true;
                close();
            },
            Qt::QueuedConnection);
    };
    // Started ahead of the job because ShowFile() reads this clock for its estimate.
    clock_.start();
    tick_.start();
    job_.Start();
}

void CProgressDialog::Cancel() {
    // The event loop below can deliver another click, Escape or the queued close and so enter here
    // again; only the first call carries on.
    if (ending_) return;
    ending_ = true;
    tick_.stop();
    // Records a cancel only while the batch is really running; a close that follows the worker's
    // own end leaves no record.
    if (started_ && !workerEnded_ && !job_.m_bFinished) gCancelledJob = &job_;
    if (started_) {
        job_.RequestCancel();
        // Serve the worker's calls into this thread (progress, the overwrite question) until
        // it has finished; only then may the dialog and the job go away.
        while (!job_.m_bFinished) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The result is Rejected after a normal end too, so callers tell the two apart with
    // TakeCancelled(). done() is called directly because reject() is overridden to come back here.
    QDialog::done(QDialog::Rejected);
}

void CProgressDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept(); // a stray Enter must not end a batch through the default button
        return;
    case Qt::Key_Escape:
        event->accept();
        Cancel(); // as the Cancel button
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CProgressDialog::closeEvent(QCloseEvent* event) {
    // The window must not close by itself while the worker runs; Cancel() ends the dialog once the
    // job has finished.
    event->ignore();
    Cancel();
}

void CProgressDialog::reject() {
    // Programmatic rejects: treat as Cancel.
    Cancel();
}
