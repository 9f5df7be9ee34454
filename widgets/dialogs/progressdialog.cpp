#include "widgets/dialogs/progressdialog.h"

#include "engine/imagejob.h"
#include "widgets/translate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

namespace {
CProgressDialog* gCurrent = nullptr;
QStringList gLastCounters;
} // namespace

CProgressDialog* CProgressDialog::Current() { return gCurrent; }

QStringList CProgressDialog::LastCounterHistory() { return gLastCounters; }

CProgressDialog::CProgressDialog(CImageJob& job, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), job_(job) {
    setModal(true);
    setObjectName("progressDialog");
    title_ = Numbered(new QLabel, 1132, "batchTitle");
    path_ = Numbered(new QPlainTextEdit, 1129, "currentFile");
    path_->setReadOnly(true);
    path_->setFixedHeight(60);
    rows_ = Numbered(new QProgressBar, 1130, "rowsProgress");
    counter_ = Numbered(new QLabel, 1134, "fileCounter");
    counter_->setAlignment(Qt::AlignCenter);
    files_ = Numbered(new QProgressBar, 1131, "filesProgress");
    cancel_ = Numbered(new QPushButton(LangTextOr(9000, 9035, "Cancel")), 2, "cancelButton");
    cancel_->setAutoDefault(false);
    for (QProgressBar* bar : {rows_, files_}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(path_);
    layout->addWidget(rows_);
    layout->addWidget(counter_, 0, Qt::AlignRight);
    layout->addWidget(files_);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    setMinimumWidth(560);
    connect(cancel_, &QPushButton::clicked, this, &CProgressDialog::Cancel);
    gCurrent = this;
    gLastCounters.clear();
}

CProgressDialog::~CProgressDialog() {
    if (gCurrent == this) gCurrent = nullptr;
}

int CProgressDialog::FilesValue() const { return files_->value(); }
int CProgressDialog::RowsValue() const { return rows_->value(); }

void CProgressDialog::OnGuiThread(const std::function<void()>& f) {
    if (QThread::currentThread() == thread()) f();
    else QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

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
    gLastCounters = counters_;
    counter_->setText(text);
    path_->setPlainText(path);
    files_->setValue(count > 0 ? qRound(number * 100.0 / count) : 0);
}

void CProgressDialog::ShowRows(int row, int rows) {
    if (row <= 0 || (row % 50 != 0 && row < rows - 1)) return;
    if (rows_) rows_->setValue(rows > 0 ? qRound(row * 100.0 / rows) : 0);
}

void CProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) QTimer::singleShot(0, this, &CProgressDialog::StartBatch);
}

void CProgressDialog::StartBatch() {
    if (started_) return;
    started_ = true;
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
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    };
    job_.Start();
}

void CProgressDialog::Cancel() {
    if (ending_) return;
    ending_ = true;
    if (started_) {
        job_.RequestCancel();
        // Serve the worker's calls into this thread (progress, the overwrite question) until
        // it has finished; only then may the dialog and the job go away.
        while (!job_.m_bFinished) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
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
    event->ignore();
    Cancel();
}

void CProgressDialog::reject() {
    // Programmatic rejects: treat as Cancel.
    Cancel();
}
