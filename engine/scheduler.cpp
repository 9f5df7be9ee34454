// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scheduler.h"

#include "engine/imagejob.h"
#include "engine/pathimage.h"
#include "imaging/limits.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <malloc.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// Gives what a file's picture and its codecs freed back to the system, between files: each
/// thread's heap would otherwise keep its own high-water mark, and the batch's peak would grow
/// with the mix of files. Not under the sanitizers: their allocator is not glibc's, and glibc's
/// trim there leaves its arena records inconsistent (an assertion aborts a thread's exit).
void ReleaseFreedMemory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ::malloc_trim(0);
#endif
}

/// Pixel bytes the workers may set aside, in all, for files whose turn has not come: small
/// (resized) pictures only, so that a long file ahead in the list does not hold the other
/// workers idle, while the memory stays about one picture a worker. Measured on the benchmark's
/// photos resized to 800 wide: 8 MB keeps both cores busy beside the one long photo (12 %
/// less wall time than none, for 9 MB more at the peak); 16 MB gains nothing more.
constexpr uint64_t kParkedBytes = 8u << 20;

uint64_t PictureBytes(const CPathImage& image) {
    // A streamed picture holds its decoder and its thread until its turn: never set aside.
    if (image.Streamed()) return kParkedBytes + 1;
    return image.Pixels().size() + image.Alpha().size();
}

/// The threads a picture's steps may use when `workers` files are worked on at once: the
/// cores left to each, at most two (what the resample splits a picture into).
int ThreadsPerPicture(int workers) {
    const int cores = int(imaging::UsableCores());
    return std::clamp(cores / std::max(workers, 1), 1, 2);
}

} // namespace

Scheduler::Scheduler(CImageJob& job, const FileTask& task, OrderedCommit& commit)
    : job_(job), task_(task), commit_(commit), reports_(job.reports_) {}

int Scheduler::Number(int index, int loadedSoFar) const {
    return job_.recipe.numberByPlace ? index + 1 : loadedSoFar;
}

void Scheduler::Complete(std::vector<FileReport>& reports, size_t from, const CPathImage& image, const SourceFacts& facts,
                         const TaskTrace& trace, int64_t milliseconds) {
    for (size_t r = from; r < reports.size(); ++r) {
        FileReport& report = reports[r];
        task_.CompleteReport(report, image, facts, milliseconds);
        // A write that had to read the file again says so itself.
        if (report.outcome != FileReport::Outcome::NotLoaded && report.load.empty()) report.load = trace.load;
        if (!job_.m_dryRun && report.chain.empty()) report.chain = trace.steps;
    }
    if (!job_.m_pfnOnReport) return;
    std::lock_guard<std::mutex> lock(reportLock_);
    for (size_t r = from; r < reports.size(); ++r) job_.m_pfnOnReport(reports[r]);
}

void Scheduler::RunSerial() {
    const int count = job_.FileCount();
    const int threads = ThreadsPerPicture(1);
    int loadedSoFar = 0;
    std::unique_ptr<CPathImage> next;
    std::thread loader;
    bool nextLoaded = false;
    bool nextWantedMemory = false;
    int64_t nextLoadMs = 0;
    TaskTrace nextTrace;
    // The next file is decoded while this one is processed, but only a picture of modest size:
    // a large one is decoded again when its turn comes and the one before it is gone.
    const uint64_t aheadCap = imaging::CurrentLimits().maxProcessMemory / 4;
    auto startLoading = [&](int index) {
        next = std::make_unique<CPathImage>();
        job_.HoldImage(next.get(), true);
        loader = std::thread([this, &nextLoaded, &nextWantedMemory, &nextLoadMs, &nextTrace, aheadCap,
                              image = next.get(), index, path = job_.FilePath(index)] {
            const auto started = std::chrono::steady_clock::now();
            imaging::BufferCap cap(aheadCap);
            imaging::TakeMemoryRefusal();
            nextTrace = {};
            nextLoaded = task_.Load(*image, path, index, &nextTrace);
            nextWantedMemory = !nextLoaded && imaging::TakeMemoryRefusal();
            nextLoadMs = MillisecondsSince(started);
        });
    };
    if (count > 0) startLoading(0);
    for (int i = 0; i < count; ++i) {
        loader.join();
        std::unique_ptr<CPathImage> image = std::move(next);
        bool loaded = nextLoaded;
        int64_t loadMs = nextLoadMs;
        TaskTrace trace = std::move(nextTrace);
        const auto started = std::chrono::steady_clock::now();
        if (!job_.m_bRunning) {
            job_.HoldImage(image.get(), false);
            break;
        }
        if (!loaded && nextWantedMemory) {
            // Refused ahead for its size: now nothing else is held, before the next look-ahead.
            job_.HoldImage(image.get(), false);
            image = std::make_unique<CPathImage>();
            job_.HoldImage(image.get(), true);
            trace = {};
            loaded = task_.Load(*image, job_.FilePath(i), i, &trace);
            loadMs += MillisecondsSince(started);
            if (!job_.m_bRunning) {
                job_.HoldImage(image.get(), false);
                break;
            }
        }
        if (i + 1 < count) startLoading(i + 1);
        const std::string source = job_.FilePath(i);
        const size_t reportsBefore = reports_.size();
        // Before any save: writing over the sources replaces this file.
        const SourceFacts facts{FileBytes(source), loaded ? image->SourceWidth() : -1,
                                loaded ? image->SourceHeight() : -1};
        bool goOn = true;
        if (!loaded) {
            reports_.push_back({source, {}, FileReport::Outcome::NotLoaded, image->LastError()});
        } else {
            image->SetRowHook(job_.m_pfnOnRows);
            const bool transformed = task_.RunSteps(*image, i, threads, {}, &trace);
            if (job_.m_bRunning) ++loadedSoFar;
            const int number = Number(i, loadedSoFar);
            if (job_.m_bRunning && !transformed) {
                reports_.push_back({source, {}, FileReport::Outcome::StepFailed, image->LastError()});
            } else if (job_.m_bRunning) {
                std::vector<Decision> decisions;
                // Stop ends the batch at once: the progress does not count this file.
                goOn = task_.Decide(*image, source, i, number, commit_, decisions);
                for (FileReport& r : task_.WriteAll(*image, source, decisions, threads, commit_)) {
                    if (job_.m_dryRun) r.chain = task_.ChainOf(*image, i);
                    reports_.push_back(std::move(r));
                }
            } else {
                reports_.push_back({source, {}, FileReport::Outcome::Cancelled, "cancelled"});
            }
            if (goOn && job_.m_pfnOnFile) job_.m_pfnOnFile(number, count, source);
        }
        const int64_t ms = loadMs + MillisecondsSince(started);
        Complete(reports_, reportsBefore, *image, facts, trace, ms);
        job_.HoldImage(image.get(), false);
        image.reset();
        ReleaseFreedMemory();
        if (!goOn) break;
    }
    if (loader.joinable()) {
        if (next) next->SetAbort(true);
        loader.join();
    }
    if (next) job_.HoldImage(next.get(), false);
    next.reset();
}

void Scheduler::RunParallel(int workers) {
    const int count = job_.FileCount();
    const int threads = ThreadsPerPicture(workers);
    // The files' turns for what keeps the list order: numbering, naming, questions. A file
    // whose turn has not come is set aside (`parked`) when it is small, and its worker takes
    // the next file; the worker that settles a turn settles the parked files after it, and
    // any worker writes them (`ready`).
    std::mutex turnLock;
    std::condition_variable turnChanged;
    // The order the files are started in: the largest first, one fewer than the workers, so
    // that a long file does not run on alone at the end while the rest wait; then the list's
    // order. Every file before a waiting worker's has been started, so a turn is always held
    // by a worker that will reach it.
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[size_t(i)] = i;
    {
        std::vector<int64_t> bytes(order.size());
        for (int i = 0; i < count; ++i) bytes[size_t(i)] = FileBytes(job_.FilePath(i));
        const auto first = order.begin() + std::min(workers - 1, count);
        std::partial_sort(order.begin(), first, order.end(), [&](int a, int b) {
            return bytes[size_t(a)] != bytes[size_t(b)] ? bytes[size_t(a)] > bytes[size_t(b)] : a < b;
        });
        std::sort(first, order.end());
    }
    size_t nextStart = 0;
    int turn = 0;
    int loadedSoFar = 0;
    bool skipAll = false;
    std::map<int, Work> parked;
    uint64_t parkedBytes = 0;
    std::deque<Work> ready;
    std::vector<std::vector<FileReport>> slots(static_cast<size_t>(count));
    // Loads run side by side under a share of the budget each; a picture refused for its
    // size is loaded again alone, with the whole budget.
    std::shared_mutex loading;
    const uint64_t share = imaging::CurrentLimits().maxProcessMemory / uint64_t(workers);
    std::mutex callbackLock;
    int finished = 0;
    std::atomic<int> latest{-1};

    // The part in list order, under turnLock.
    auto settle = [&](Work& w) {
        if (skipAll) {
            w.counted = false; // after Stop: neither saved nor reported
        } else if (!job_.m_bRunning) {
            // A load that a Cancel stopped is no failure of the file: the caller counts the
            // files without a report as not done.
            if (w.loaded) w.reports = {FileReport{w.source, {}, FileReport::Outcome::Cancelled, "cancelled"}};
            w.counted = false;
        } else if (!w.loaded) {
            w.reports = {FileReport{w.source, {}, FileReport::Outcome::NotLoaded, w.image->LastError()}};
        } else {
            const int number = Number(w.index, ++loadedSoFar);
            if (!w.transformed) {
                w.reports = {FileReport{w.source, {}, FileReport::Outcome::StepFailed, w.image->LastError()}};
            } else if (!task_.Decide(*w.image, w.source, w.index, number, commit_, w.decisions)) {
                skipAll = true;
                w.counted = false;
            }
        }
    };
    // The part side by side: the write, the report, the progress.
    auto finish = [&](Work& w) {
        if (!w.decisions.empty()) w.reports = task_.WriteAll(*w.image, w.source, w.decisions, threads, commit_);
        const int64_t ms = MillisecondsSince(w.started);
        Complete(w.reports, 0, *w.image, w.facts, w.trace, ms);
        slots[size_t(w.index)] = std::move(w.reports);
        job_.HoldImage(w.image.get(), false);
        w.image.reset();
        ReleaseFreedMemory();
        if (w.counted && job_.m_pfnOnFile) {
            // Progress counts finished files, whatever order they finish in.
            std::lock_guard<std::mutex> lock(callbackLock);
            job_.m_pfnOnFile(++finished, count, w.source);
        }
    };
    auto load = [&](Work& w) {
        latest = w.index;
        w.started = std::chrono::steady_clock::now();
        w.source = job_.FilePath(w.index);
        w.facts = {FileBytes(w.source), -1, -1};
        w.image = std::make_unique<CPathImage>();
        job_.HoldImage(w.image.get(), true);
        bool refused = false;
        {
            std::shared_lock<std::shared_mutex> shared(loading);
            imaging::BufferCap cap(share);
            imaging::TakeMemoryRefusal();
            w.loaded = task_.Load(*w.image, w.source, w.index, &w.trace);
            refused = !w.loaded && imaging::TakeMemoryRefusal();
        }
        if (refused && job_.m_bRunning) {
            std::unique_lock<std::shared_mutex> alone(loading);
            job_.HoldImage(w.image.get(), false);
            w.image = std::make_unique<CPathImage>();
            job_.HoldImage(w.image.get(), true);
            w.trace = {};
            w.loaded = task_.Load(*w.image, w.source, w.index, &w.trace);
        }
        if (!w.loaded) return;
        w.facts.width = w.image->SourceWidth();
        w.facts.height = w.image->SourceHeight();
        // The per-file bar follows the file most recently started.
        const int i = w.index;
        w.image->SetRowHook([this, i, &latest](int row, int rows) {
            if (job_.m_pfnOnRows && latest == i) job_.m_pfnOnRows(row, rows);
        });
        w.transformed = task_.RunSteps(*w.image, w.index, threads, {}, &w.trace);
    };

    auto work = [&] {
        for (;;) {
            Work w;
            {
                std::unique_lock<std::mutex> lock(turnLock);
                // With no file left to start, a worker stays while files set aside wait for
                // their turns, to write its share of them once the long file before them is
                // settled (seven photos after the benchmark's longest were written by one).
                turnChanged.wait(lock, [&] {
                    return !ready.empty() || skipAll || !job_.m_bRunning || nextStart < order.size() || parked.empty();
                });
                if (!ready.empty()) {
                    w = std::move(ready.front());
                    ready.pop_front();
                } else if (skipAll || !job_.m_bRunning || nextStart >= order.size()) {
                    // A worker waiting for a turn that no file will now reach must wake.
                    turnChanged.notify_all();
                    return;
                } else {
                    w.index = order[nextStart++];
                }
            }
            if (w.image) {
                finish(w);
                continue;
            }
            load(w);
            {
                std::unique_lock<std::mutex> lock(turnLock);
                const uint64_t bytes = w.image ? PictureBytes(*w.image) : 0;
                turnChanged.wait(lock, [&] {
                    return turn == w.index || skipAll || !job_.m_bRunning || parkedBytes + bytes <= kParkedBytes;
                });
                if (turn != w.index && !skipAll && job_.m_bRunning) {
                    parkedBytes += bytes;
                    const int index = w.index;
                    parked.emplace(index, std::move(w));
                    continue;
                }
                settle(w);
                if (turn == w.index) ++turn;
                // The files set aside whose turns now follow.
                for (auto next = parked.begin(); next != parked.end() && next->first == turn; next = parked.begin()) {
                    parkedBytes -= PictureBytes(*next->second.image);
                    settle(next->second);
                    ++turn;
                    ready.push_back(std::move(next->second));
                    parked.erase(next);
                }
                turnChanged.notify_all();
            }
            finish(w);
        }
    };
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    // Files set aside when a Cancel or Stop ended the batch before their turns.
    for (auto& [index, w] : parked) {
        settle(w);
        finish(w);
    }
    for (auto& slot : slots)
        for (FileReport& r : slot) reports_.push_back(std::move(r));
}
