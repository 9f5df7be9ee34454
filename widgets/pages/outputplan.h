// SPDX-License-Identifier: GPL-3.0-or-later
// The output page's planned list: the batch's own dry run (every file's header read, named,
// decided on as the run will: sub-folders of folder trees, free names beside another file of
// the batch, existing targets and what becomes of them, files that cannot be read), worked out
// on a thread of its own so that a long list on a slow disk never holds up the window.
#pragma once

#include "engine/filereport.h"
#include "engine/recipe.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

class CImageJob;

/// What a plan says, as the page shows it.
struct PlanShown {
    QStringList rows; ///< one a file (at most `limit` of them, then how many more)
    QString summary;  ///< how many outputs exist already, are skipped, cannot be made
};

/// The rows and the summary of a plan of `files` files. `folderProblem`: why the output folder
/// cannot be written to (empty when it can), said before the rest.
PlanShown ShowPlan(const std::vector<FileReport>& reports, int files, int limit, const QString& folderProblem = {});

/// Why nothing can be written into `folder` (an existing folder without the right to write or
/// enter it, a file in its place); empty when it can be, or when it does not exist yet.
QString FolderWriteProblem(const QString& folder);

class COutputPlanner : public QObject {
    Q_OBJECT
public:
    explicit COutputPlanner(QObject* parent = nullptr);
    /// Stops a plan still under way and waits for it.
    ~COutputPlanner() override;

    /// Plans the batch of `recipe` as it stands now. A plan still under way is stopped and its
    /// result never given: only the latest plan is.
    void Plan(Recipe recipe);
    /// Whether a plan is under way.
    bool Busy() const { return job_ != nullptr; }
    /// Stops the plan under way (its result is never given) and forgets one waiting: the batch
    /// itself is about to run.
    void Stop();

signals:
    /// The plan of the latest recipe given: its reports in list order, and its file count.
    void planned(const std::vector<FileReport>& reports, int files);

private:
    void Start(Recipe recipe);
    /// On the GUI thread once the worker has ended.
    void Ended();

    std::unique_ptr<CImageJob> job_;
    std::thread worker_;
    std::optional<Recipe> next_; ///< given while a plan was under way: planned when it ends
    bool stopped_ = false;       ///< the plan under way was stopped: its result is not given
};
