// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/imagejob.h"

#include "engine/pathimage.h"
#include "engine/scheduler.h"
#include "imaging/limits.h"

#include <malloc.h>
#include <thread>

namespace {

/// Blocks of 128 KB and more (pictures, windows of rows, files' bytes, coefficient buffers) are
/// mapped by themselves and go back to the system when freed: 128 KB is glibc's own starting
/// point, held fixed, as glibc would raise it to the largest block freed so far and the next
/// files' blocks would then stay in the threads' heaps (after one read of a 31 MB file, a
/// 100-megapixel conversion held 60 MB more than its blocks). In the heaps, each file's large
/// buffers came and went between the small records that outlive it (its report, its name), and
/// the pages they shared stayed: the resident peak of a 1,000-file resize was 14 % above a
/// 10-file one's with the threshold at 16 MB and is 5 % above it here, for about 4 % more time
/// in page faults; a batch turning photos a quarter peaks at 73 MB instead of 93. Not under
/// the sanitizers, whose allocator is not glibc's.
void MapLargeBlocks() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
    // Fixing it fixes the heaps' trim threshold too, at glibc's 128 KB, and each file's
    // buffers would then be given back and faulted in again many times over (a 1,000-file
    // resize took 27 ms a file instead of 16). The batch trims between files itself.
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace

CImageJob::CImageJob(Recipe r) : recipe(std::move(r)) {}

std::string CImageJob::Title() const {
    switch (recipe.kind) {
    case RecipeKind::Watermark:
        return "Making watermarks";
    case RecipeKind::Rotate:
        return "Rotating Images";
    case RecipeKind::Process:
        return "Processing Images";
    case RecipeKind::Convert:
        break;
    }
    return "Convert Images";
}

void CImageJob::Start() {
    // The worker sets the flags itself; they are set here too so that a Cancel that comes
    // before the thread has run its first line still finds a running batch to stop.
    m_bFinished = false;
    m_bRunning = true;
    launched_ = true;
    std::thread([this] { Run(); }).detach();
}

void CImageJob::HoldImage(CPathImage* image, bool held) {
    std::lock_guard<std::mutex> lock(imageLock_);
    if (held) {
        heldImages_.insert(image);
        // A Cancel that came while the image was made stops it at once.
        if (!m_bRunning) image->SetAbort(true);
    } else {
        heldImages_.erase(image);
    }
}

void CImageJob::RequestCancel() {
    m_bRunning = false;
    std::lock_guard<std::mutex> lock(imageLock_);
    for (CPathImage* image : heldImages_) image->SetAbort(true);
}

void CImageJob::CancelAndWait(const std::function<void()>& pump) {
    RequestCancel();
    while (!m_bFinished) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void CImageJob::Run() {
    if (!launched_) {
        m_bFinished = false;
        m_bRunning = true;
    }
    if (m_pfnOnStart) m_pfnOnStart(this);
    MapLargeBlocks();
    reports_.clear();
    {
        const FileTask task(recipe, m_dryRun, m_wholePictures);
        const OverwriteAnswer standing = recipe.output.skipExisting && m_overwriteAnswer == OverwriteAnswer::None
                                             ? OverwriteAnswer::SkipForAll
                                             : m_overwriteAnswer;
        OrderedCommit commit(recipe, m_dryRun, standing, m_pfnAskOverwrite, m_pfnAskWriteProtected);
        Scheduler scheduler(*this, task, commit);
        const int workers = recipe.output.workers > 0 ? recipe.output.workers : int(imaging::UsableCores());
        // A plan reads headers only and asks its questions in order: one worker does it.
        if (workers > 1 && !m_dryRun && FileCount() > 1) scheduler.RunParallel(std::min(workers, FileCount()));
        else scheduler.RunSerial();
        m_overwriteAnswer = commit.Answer();
        rowByRow_ = task.RowByRowFiles();
        shrunkRowByRow_ = task.ShrunkRowByRow();
    }
    if (m_pfnOnFinish) m_pfnOnFinish(this);
    m_bRunning = false;
    m_bFinished = true; // last: the job may be destroyed as soon as this is seen
}
