// SPDX-License-Identifier: GPL-3.0-or-later
// The batch: a recipe run on worker threads, with the callbacks through which a front end (the
// progress dialog, the command line) follows it and the question it asks about existing
// targets. The work itself is the scheduler's (scheduler.h), each file's task's (filetask.h)
// and the ordered commit's (commit.h).
#pragma once

#include "engine/filereport.h"
#include "engine/recipe.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CPathImage;

class CImageJob {
public:
    explicit CImageJob(Recipe recipe = ConvertRecipe());
    virtual ~CImageJob() = default;
    CImageJob(const CImageJob&) = delete;
    CImageJob& operator=(const CImageJob&) = delete;

    /// The files in processing order.
    int FileCount() const { return int(recipe.files.size()); }
    std::string FilePath(int index) const { return recipe.files[size_t(index)]; }
    /// The batch's built-in title ("Convert Images", "Making watermarks", "Rotating Images").
    std::string Title() const;

    /// Runs the batch on a detached worker thread. The caller learns of its end from
    /// m_bFinished (or the finish callback).
    void Start();
    /// Runs the batch on the calling thread: sets the flags, calls the start callback, lets the
    /// scheduler run every file through its task and the commit, then calls the finish
    /// callback and sets the final flags.
    void Run();
    /// Asks the worker to stop: clears m_bRunning and raises the abort flag of every image
    /// being processed, so a long operation stops within a row. Does not wait.
    void RequestCancel();
    /// Cancels and waits until the worker has finished, calling `pump` meanwhile so that the
    /// worker's synchronous calls into the caller's thread are served.
    void CancelAndWait(const std::function<void()>& pump);

    /// What became of each file the batch reached, in list order (read after m_bFinished).
    const std::vector<FileReport>& Reports() const { return reports_; }
    /// How many files were written row by row, never held whole (after the run).
    int RowByRowFiles() const { return rowByRow_; }
    /// How many pictures were shrunk as their rows were decoded, never held whole.
    int ShrunkRowByRow() const { return shrunkRowByRow_; }

    /// What the batch does. Front ends set it before Start and leave it alone while it runs.
    Recipe recipe;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bFinished{false};
    std::function<void(CImageJob*)> m_pfnOnStart;
    std::function<void(int number, int count, const std::string& path)> m_pfnOnFile;
    std::function<void(CImageJob*)> m_pfnOnFinish;
    /// What became of a file, once it is done: each of its records as Reports() will hold it,
    /// from a worker thread, one call at a time, in the order the files finish.
    std::function<void(const FileReport& report)> m_pfnOnReport;
    /// The per-file progress of the file most recently started: (row, rows).
    std::function<void(int row, int rows)> m_pfnOnRows;
    /// The answer standing when the batch starts (Yes for All: overwrite without asking); after
    /// the run, the answer standing at its end.
    OverwriteAnswer m_overwriteAnswer = OverwriteAnswer::None;
    /// The overwrite question, asked synchronously of whoever runs the batch, with the target;
    /// it returns the answer. Without one nothing is asked and the answer stays as it is.
    std::function<OverwriteAnswer(const std::string& target)> m_pfnAskOverwrite;
    /// The question about a target the user may not write (its owner made it read-only),
    /// asked as m_pfnAskOverwrite is, whatever the answer to that one, as rm asks: Yes replaces
    /// it, Yes for All every later one too. Without one such a target is skipped.
    std::function<OverwriteAnswer(const std::string& target)> m_pfnAskWriteProtected;
    /// Plans the batch instead of running it: each file's header is read, named and decided
    /// on as a run would (numbering, names taken within the batch, existing targets and the
    /// overwrite answers), and nothing is written. A question about an existing target is
    /// still put to m_pfnAskOverwrite, which answers for the plan.
    bool m_dryRun = false;
    /// Every picture is read whole, never passed from its decoder to its encoder row by row nor
    /// shrunk as its rows come: the same outputs, for comparing those ways with this one.
    bool m_wholePictures = false;

private:
    friend class Scheduler;
    /// The image a worker holds (or lets go of), for Cancel.
    void HoldImage(CPathImage* image, bool held);

    std::mutex imageLock_; ///< guards heldImages_ between the workers and Cancel
    std::set<CPathImage*> heldImages_;
    /// Set by Start(): the flags were raised before the thread ran, and a Cancel that came in
    /// between must not be undone by the worker.
    bool launched_ = false;
    std::vector<FileReport> reports_;
    int rowByRow_ = 0;
    int shrunkRowByRow_ = 0;
};
