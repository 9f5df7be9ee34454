// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduling part of a batch: which file is read when and by which worker, and the list
// order kept for numbers, names and questions. What is done to a file is the file task's;
// where it goes is the commit's.
#pragma once

#include "engine/commit.h"
#include "engine/filetask.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CImageJob;
class CPathImage;

class Scheduler {
public:
    Scheduler(CImageJob& job, const FileTask& task, OrderedCommit& commit);
    /// One file after the other, the next decoded ahead on a second thread.
    void RunSerial();
    /// `workers` files at once; names, numbers, questions and the report keep the list order.
    void RunParallel(int workers);

private:
    /// One file of a batch, from its load to its report.
    struct Work {
        int index = 0;
        std::string source;
        std::unique_ptr<CPathImage> image;
        bool loaded = false, transformed = false;
        SourceFacts facts;
        std::chrono::steady_clock::time_point started;
        std::vector<Decision> decisions; ///< where each of its outputs goes
        std::vector<FileReport> reports;
        TaskTrace trace; ///< how it was read and which steps ran
        bool counted = true; ///< the progress counts it (not after a Cancel or Stop)
    };
    /// The running number of a file read in turn: its place in the list, or the count of files
    /// read so far.
    int Number(int index, int loadedSoFar) const;
    /// A finished file's reports: sizes, time and how it went filled in, then told.
    void Complete(std::vector<FileReport>& reports, size_t from, const CPathImage& image, const SourceFacts& facts,
                  const TaskTrace& trace, int64_t milliseconds);

    CImageJob& job_;
    const FileTask& task_;
    OrderedCommit& commit_;
    std::vector<FileReport>& reports_;
    std::mutex reportLock_; ///< one m_pfnOnReport call at a time
};
