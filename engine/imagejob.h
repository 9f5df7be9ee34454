// The batch job: the files to process, the settings the wizard pages put into it, the
// procedure run on the worker thread, and the callbacks through which a front end (the
// progress dialog, the command line) follows it.
#pragma once

#include "jobsettings.h"
#include "pathimage.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

/// The user's answer to "the target exists: overwrite?".
enum class OverwriteAnswer : int { None = -1, Yes = 0, YesForAll = 1, Skip = 2, SkipForAll = 3 };

/// What became of one listed file, for front ends that tell the user which files did not
/// come out.
struct FileReport {
    enum class Outcome { Written, NotLoaded, Skipped, SaveFailed, Cancelled };
    std::string source;
    std::string target; ///< empty when no output name was made
    Outcome outcome = Outcome::Written;
    std::string reason; ///< why it was not written; empty when written
    std::string warning; ///< what the user should know of a file that was written
};

class CImageJob {
public:
    CImageJob() = default;
    virtual ~CImageJob() = default;
    CImageJob(const CImageJob&) = delete;
    CImageJob& operator=(const CImageJob&) = delete;

    /// Removes every path from the file list.
    virtual void ClearFiles() { m_files.clear(); }

    /// Starts m_pfnThread on a detached worker thread. The caller learns of its end from
    /// m_bFinished (or the finish callback).
    void Start();
    /// Asks the worker to stop: clears m_bRunning and raises the abort flag of the image being
    /// processed, so a long operation stops within a row. Does not wait.
    void RequestCancel();
    /// Cancels and waits until the worker has finished, calling `pump` meanwhile so that the
    /// worker's synchronous calls into the caller's thread are served.
    void CancelAndWait(const std::function<void()>& pump);

    /// Points m_pImage at the worker's current image (or none), under the lock Cancel uses.
    void SetCurrentImage(CPathImage* image);

    /// Records what became of a file (worker thread only; read after m_bFinished).
    void Report(FileReport report) { m_reports.push_back(std::move(report)); }
    const std::vector<FileReport>& Reports() const { return m_reports; }

    CPathImage* m_pImage = nullptr;
    /// The next file's image while it is decoded ahead of time; Cancel stops it too.
    CPathImage* m_pNextImage = nullptr;
    std::mutex m_imageLock; ///< guards m_pImage and m_pNextImage between the worker and Cancel
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bFinished{false};
    std::vector<std::string> m_files;
    std::string m_title;
    std::function<void(CImageJob*)> m_pfnThread;
    std::function<void(CImageJob*)> m_pfnOnStart;
    std::function<void(int number, int count, const std::string& path)> m_pfnOnFile;
    std::function<void(CImageJob*)> m_pfnOnFinish;
    imaging::RowHook m_pfnOnRows;
    ConversionSettings conversion;
    NamingSettings naming;
    OverwriteAnswer m_overwriteAnswer = OverwriteAnswer::None;
    /// The overwrite question, asked synchronously of whoever runs the batch (job, target);
    /// it may store an answer in m_overwriteAnswer. Without one nothing is asked and the
    /// answer stays as it is.
    std::function<void(CImageJob*, const std::string& target)> m_pfnAskOverwrite;
    /// Set by Start(): the flags were raised before the thread ran, and a Cancel that came in
    /// between must not be undone by the worker.
    bool m_launched = false;

private:
    std::vector<FileReport> m_reports;
};

/// The loop every job kind shares: sets the flags, calls the start callback, loads the file
/// of each index 0 .. count - 1 into a fresh image (published as m_pImage) and runs `perFile`
/// on it while the job is running, then calls the finish callback and sets the final flags.
/// `perFile` gets whether the load succeeded (a failed one is already reported) and returns
/// false to end the batch early. The next file is decoded on a second thread while the
/// current one is processed, so both cores work; questions and saves keep the list order.
/// With `shrinkOnLoad`, a JPEG that the size step will reduce by 4x or more is decoded at a
/// reduced scale that still holds twice the target size (ShrinkOnLoadFactor).
void RunJobLoop(CImageJob& job, int count, const std::function<std::string(int index)>& pathOf, bool shrinkOnLoad,
                const std::function<bool(CPathImage& image, int index, bool loaded)>& perFile);

/// The scale (1, 2, 4 or 8) at which a JPEG of w x h may be decoded so that the size step
/// still gets at least twice the pixels it will produce on each side; 1 when the step does not
/// shrink that far or uses nearest neighbour.
int ShrinkOnLoadFactor(const ConversionSettings& settings, int w, int h);
/// The depth step: JPEG output raises to 24 bits; GIF output quantises to 256 colours.
void AdaptDepthForOutput(const CImageJob& job, CPathImage& image);
/// The size step and the codec options, shared by every job kind.
void ApplyConversionSettings(const CImageJob& job, CPathImage& image);
/// Names, asks about an existing target, and saves. Returns false when the batch must end
/// (the user chose to skip all). `number` is the file's running number.
bool NameAndSave(CImageJob& job, CPathImage& image, const std::string& source, int number);
/// The last steps of every file: while the job runs, name, ask and save under `number`
/// (a cancelled file is only recorded); then report the file. False ends the batch.
bool SaveAndReport(CImageJob& job, CPathImage& image, const std::string& source, int number, int count);
