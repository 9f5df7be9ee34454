// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/outputplan.h"

#include "engine/imagejob.h"
#include "widgets/translate.h"

#include <QFileInfo>

#include <utility>

#include <unistd.h>

namespace {

// Turns a dry run of the batch into the text the output page lists, and runs that dry run on a
// thread of its own. Plan copies the recipe into a job, the worker runs it, and a queued call
// brings Ended back to the planner's thread, which emits the reports; ShowPlan then makes rows and
// a summary of such reports. One job runs at a time, and a recipe that arrives meanwhile waits in
// next_. job_ is set from Start until Ended, so it also tells whether worker_ has to be joined.
QString Q(const std::string& s) { return QString::fromStdString(s); }

/// The engine's words for a free name given because another file of the batch (an output
/// or a source) has the first one (commit.cpp).
constexpr const char* kFreeNameNote = ", so this one was written as ";

} // namespace

QString FolderWriteProblem(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.exists()) return {};
    if (!info.isDir()) return LangTextOr(7000, 7083, "%1 is a file, not a folder.").arg(folder);
    const QByteArray path = QFile::encodeName(folder);
    // Making a file in a folder takes the right to enter it as well as to write, so both are asked
    // for together.
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return LangTextOr(7000, 7082, "You may not write into the folder %1.").arg(folder);
    return {};
}

PlanShown ShowPlan(const std::vector<FileReport>& reports, int files, int limit, const QString& folderProblem) {
    PlanShown shown;
    int existing = 0, skipped = 0, failed = 0, freeNames = 0;
    const QString arrow = QStringLiteral("  \u2192  ");
    for (const FileReport& r : reports) {
        const QString name = QFileInfo(Q(r.source)).fileName();
        QString row;
        switch (r.outcome) {
        case FileReport::Outcome::Written:
            row = name + arrow + Q(r.target);
            if (r.plan == "ask") {
                ++existing;
                row += "  " + LangTextOr(7000, 7076, "(exists: you will be asked)");
            } else if (r.plan == "overwrite") {
                ++existing;
                row += "  " + LangTextOr(7000, 7077, "(exists: written over)");
            }
            // Found by its wording alone: if the engine's sentence changes and the constant does
            // not, these files are listed without the note and not counted.
            if (r.warning.find(kFreeNameNote) != std::string::npos) {
                ++freeNames;
                row += "  " + LangTextOr(7000, 7079, "(a free name: the first is another file's)");
            }
            break;
        case FileReport::Outcome::Skipped:
            ++existing;
            ++skipped;
            row = name + arrow + Q(r.target) + "  " + LangTextOr(7000, 7078, "(exists: skipped)");
            break;
        case FileReport::Outcome::NotLoaded:
            ++failed;
            row = name + "  \u2717  " + LangTextOr(7000, 7080, "cannot be read: %1").arg(Q(r.reason));
            break;
        case FileReport::Outcome::StepFailed:
        case FileReport::Outcome::SaveFailed:
            ++failed;
            row = name + "  \u2717  " + LangTextOr(7000, 7081, "cannot be written: %1").arg(Q(r.reason));
            break;
        case FileReport::Outcome::Cancelled:
            continue;
        }
        // Rows stop at the limit but the loop goes on, because the summary counts the files that
        // are not listed too.
        if (shown.rows.size() < limit) shown.rows << row;
    }
    const int outputs = int(reports.size());
    // With 8 reports and a limit of 5, five rows are followed by "... and 3 more".
    if (outputs > limit) shown.rows << LangTextOr(7000, 7030, "... and %1 more").arg(outputs - limit);
    QStringList lines;
    if (!folderProblem.isEmpty()) lines << folderProblem;
    // Failed files have no output to count against: 10 reports with 2 failures and 3 existing
    // targets give "3 of the 8".
    const int named = outputs - failed;
    if (existing == 0) lines << LangTextOr(7000, 7031, "No output file exists yet.");
    else if (skipped == existing)
        lines << LangTextOr(7000, 7072, "%1 of the %2 output files exist already and will be skipped.").arg(existing).arg(named);
    else lines << LangTextOr(7000, 7032, "%1 of the %2 output files exist already.").arg(existing).arg(named);
    if (freeNames > 0)
        lines << LangTextOr(7000, 7075, "%1 get a free name: another file of the batch has the first.").arg(freeNames);
    if (failed > 0) lines << LangTextOr(7000, 7071, "%1 of the %2 files cannot be read or written (see the list).").arg(failed).arg(files);
    shown.summary = lines.join(' ');
    return shown;
}

COutputPlanner::COutputPlanner(QObject* parent) : QObject(parent) {}

COutputPlanner::~COutputPlanner() {
    // Without a job the thread was already joined in Ended, or never started.
    if (!job_) return;
    job_->RequestCancel();
    worker_.join();
    // The worker's call to Ended() is still queued: it goes with this object.
}

void COutputPlanner::Plan(Recipe recipe) {
    if (job_) {
        // The one under way answers a question no longer asked: it stops at its next file.
        next_ = std::move(recipe);
        job_->RequestCancel();
        return;
    }
    Start(std::move(recipe));
}

// The job stays in place until Ended, so Busy() remains true for a while. A Plan given after this
// still gets its result, as Ended clears the mark when it starts the waiting recipe.
void COutputPlanner::Stop() {
    next_.reset();
    if (job_) {
        stopped_ = true;
        job_->RequestCancel();
    }
}

void COutputPlanner::Start(Recipe recipe) {
    job_ = std::make_unique<CImageJob>(std::move(recipe));
    job_->m_dryRun = true;
    // An existing target is asked about in the run: the plan says so and goes on.
    job_->m_pfnAskOverwrite = [](const std::string&) { return OverwriteAnswer::Yes; };
    // Everything the job needs is set before this line, since the worker uses it from here on. The
    // raw pointer holds because job_ is released only after a join.
    worker_ = std::thread([this, job = job_.get()] {
        job->Run();
        QMetaObject::invokeMethod(this, &COutputPlanner::Ended, Qt::QueuedConnection);
    });
}

void COutputPlanner::Ended() {
    worker_.join();
    // Moved out first, so that a slot of planned() may call Plan and start at once, while the
    // reports it was handed stay alive here.
    std::unique_ptr<CImageJob> done = std::move(job_);
    if (next_) {
        Recipe recipe = std::move(*next_);
        next_.reset();
        stopped_ = false;
        Start(std::move(recipe));
        return;
    }
    if (std::exchange(stopped_, false)) return;
    emit planned(done->Reports(), done->FileCount());
}
