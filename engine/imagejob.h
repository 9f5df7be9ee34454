// The batch job: the files to process, the settings the wizard pages put into it, the loop run
// on the worker thread with each job kind's own step, and the callbacks through which a front
// end (the progress dialog, the command line) follows it.
#pragma once

#include "engine/jobsettings.h"
#include "engine/pathimage.h"
#include "engine/sizestep.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

/// The user's answer to "the target exists: overwrite?".
enum class OverwriteAnswer : int { None = -1, Yes = 0, YesForAll = 1, Skip = 2, SkipForAll = 3 };

/// What became of one listed file, for front ends that tell the user which files did not
/// come out.
struct FileReport {
    enum class Outcome {
        Written,
        NotLoaded,
        Skipped,
        StepFailed, ///< read, but a step (size, rotation) could not be done: nothing written
        SaveFailed,
        Cancelled,
    };
    std::string source;
    std::string target; ///< empty when no output name was made
    Outcome outcome = Outcome::Written;
    std::string reason; ///< why it was not written; empty when written
    std::string warning; ///< what the user should know of a file that was written
    // Sizes and time, for reports that scripts read; -1 where not known (the file could not
    // be read or nothing was written).
    int64_t inputBytes = -1;
    int inputWidth = -1, inputHeight = -1; ///< the file's pixels as stored
    int64_t outputBytes = -1;
    int outputWidth = -1, outputHeight = -1;
    /// Decoding, steps and saving of this file. The next file is decoded meanwhile, so the
    /// sum over a batch may exceed its wall-clock time.
    int64_t milliseconds = 0;
    /// A planning run's word for what a run would do with the target: "write" (new),
    /// "overwrite", "ask" (the question would come), "skip"; empty in a real run.
    std::string plan;
};

class CImageJob {
public:
    CImageJob() = default;
    virtual ~CImageJob() = default;
    CImageJob(const CImageJob&) = delete;
    CImageJob& operator=(const CImageJob&) = delete;

    /// Removes every path from the file list.
    virtual void ClearFiles() { m_files.clear(); }
    /// The files in processing order.
    virtual int FileCount() const { return int(m_files.size()); }
    virtual std::string FilePath(int index) const { return m_files[size_t(index)]; }

    /// Runs the batch on a detached worker thread. The caller learns of its end from
    /// m_bFinished (or the finish callback).
    void Start();
    /// Runs the batch on the calling thread: sets the flags, calls the start callback, loads
    /// each file into a fresh image (published as m_pImage), and while the job is running
    /// sizes it, applies the job kind's step (TransformFile), names, asks and saves it; then
    /// calls the finish callback and sets the final flags. The next file is decoded on a
    /// second thread while the current one is processed, so both cores work; questions and
    /// saves keep the list order.
    void Run();
    /// Asks the worker to stop: clears m_bRunning and raises the abort flag of the image being
    /// processed, so a long operation stops within a row. Does not wait.
    void RequestCancel();
    /// Cancels and waits until the worker has finished, calling `pump` meanwhile so that the
    /// worker's synchronous calls into the caller's thread are served.
    void CancelAndWait(const std::function<void()>& pump);

    /// Records what became of a file (worker thread only; read after m_bFinished).
    void Report(FileReport report) { reports_.push_back(std::move(report)); }
    const std::vector<FileReport>& Reports() const { return reports_; }
    /// How many files were written row by row, never held whole (after the run).
    int RowByRowFiles() const { return rowByRow_; }
    /// How many pictures were shrunk as their rows were decoded, never held whole.
    int ShrunkRowByRow() const { return shrunkRowByRow_; }

    CPathImage* m_pImage = nullptr; ///< the worker's current image, under the cancel lock
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bFinished{false};
    std::vector<std::string> m_files;
    /// Where under the output folder a file's output goes, by its path: its place in a folder
    /// tree added with its sub-folders ("a/b"), so that the outputs mirror the tree. Files
    /// not named here go to the output folder itself.
    std::map<std::string, std::string> m_subfolders;
    std::string m_title;
    std::function<void(CImageJob*)> m_pfnOnStart;
    std::function<void(int number, int count, const std::string& path)> m_pfnOnFile;
    std::function<void(CImageJob*)> m_pfnOnFinish;
    imaging::RowHook m_pfnOnRows;
    ConversionSettings conversion;
    NamingSettings naming;
    OverwriteAnswer m_overwriteAnswer = OverwriteAnswer::None;
    /// Plans the batch instead of running it: each file's header is read, named and decided
    /// on as a run would (numbering, names taken within the batch, existing targets and the
    /// overwrite answers), and nothing is written. A question about an existing target is
    /// still put to m_pfnAskOverwrite, which answers for the plan.
    bool m_dryRun = false;
    /// How many files are processed at once: 0 for one per core. Names, numbers, questions
    /// and the report keep the list order whatever the number; a plan is made by one.
    int m_workers = 1;
    /// The overwrite question, asked synchronously of whoever runs the batch (job, target);
    /// it may store an answer in m_overwriteAnswer. Without one nothing is asked and the
    /// answer stays as it is.
    std::function<void(CImageJob*, const std::string& target)> m_pfnAskOverwrite;

protected:
    /// The job kind's own step on a loaded image that the depth step has adapted to the
    /// output format; it must size the image (SizeStep) at the point its kind wants. `index`
    /// is the file's place in the list. False when a step failed (the image says why): the
    /// file is then not written.
    virtual bool TransformFile(CPathImage& image, int index) = 0;
    /// Whether a JPEG may be decoded at a reduced scale when the size step shrinks it.
    virtual bool ShrinksOnLoad() const { return true; }
    /// Whether a picture the size step shrinks first may be shrunk as its rows are decoded,
    /// never held whole (CPathImage::LoadShrunk); the result is the same either way.
    virtual bool ShrinksAsRowsCome() const { return true; }
    /// Whether the job's step leaves the pixels as they are when the size step has nothing to
    /// do: a large picture may then pass from its decoder to its encoder row by row.
    virtual bool PassesPixelsThrough() const { return false; }
    /// The running number of the file at `index`: by default the count of files loaded so
    /// far while the batch runs.
    virtual int RunningNumber(int index, int loadedSoFar) const { return loadedSoFar; }

    /// The size step and the codec options, shared by every job kind. False when resizing
    /// failed (the image says why).
    bool SizeStep(CPathImage& image) const;

private:
    /// Where a file goes, decided in list order: its target, or the report of why nothing is
    /// written.
    struct Decision {
        std::string target;
        std::string warning;
        bool write = false;
        bool goOn = true; ///< false: Skip for All ends the batch after this file
        std::optional<FileReport> report;
        int index = 0; ///< the file's place in the list
    };
    /// The batch with several files at once (see m_workers).
    void RunParallel(int workers);
    struct FileWork;
    /// One file after the other, the next decoded ahead.
    void RunSerial();
    bool LoadListed(CPathImage& image, const std::string& path) const;
    bool LoadListedPixels(CPathImage& image, const std::string& path, bool mayStream = true) const;
    /// Whether 8-bit rows, or true colour ones, shrunk into true colour are what the job would
    /// have made of them (8 bits: a writer of true colour only).
    bool TakesRowsAs(int bpp) const;
    /// The size step's size when a picture with this header, decoded at `factor`, is shrunk as
    /// its rows come; nothing when it is not.
    std::optional<PixelSize> SizeShrunkRowByRow(const CPathImage& header, int factor) const;
    /// Whether a file whose decoder gave this header may be converted row by row.
    bool StreamAccepts(const imaging::RowRingHeader& header) const;
    /// Turns a loaded picture upright, gives a writer that takes true colour only its depth,
    /// and applies the job kind's step. False when one of them failed.
    bool PrepareFile(CPathImage& image, int index);
    /// What a report says of the source and the output besides the outcome.
    struct SourceFacts {
        int64_t bytes;
        int width, height;
    };
    void CompleteReport(FileReport& report, const CPathImage& image, const SourceFacts& source,
                        int64_t milliseconds) const;
    /// Whether a target (`key`: its TargetKey) is one of this batch's own outputs (written,
    /// reserved, or planned in a dry run).
    bool TakenByThisBatch(const std::string& target, const std::string& key);
    bool Reserved(const std::string& target);
    void SetCurrentImage(CPathImage* image);
    /// Names, asks about an existing target, and saves. False when the batch must end (the
    /// user chose to skip all).
    bool NameAndSave(CPathImage& image, const std::string& source, int index, int number);
    /// The naming half, in list order: the name, a clash within the batch, the question. A
    /// target it decides to write is reserved for the file.
    Decision DecideTarget(CPathImage& image, const std::string& source, int number);
    /// The writing half, for several files at once: colours, depth, the file, its dates, the
    /// source to the Trash.
    FileReport WriteOutput(CPathImage& image, const std::string& source, const Decision& decision);
    FileReport WriteDecided(CPathImage& image, const std::string& source, const Decision& decision);
    /// The target as a key that other spellings of it share (its folder resolved).
    static std::string TargetKey(const std::string& target);
    void SetImageOfWorker(CPathImage* image, bool held);
    /// A name beside `target` that no file has: "name (2).ext", "name (3).ext", ...
    std::string FreeName(const std::string& target);

    std::mutex imageLock_; ///< guards m_pImage, nextImage_ and workerImages_ between the workers and Cancel
    std::set<CPathImage*> workerImages_; ///< the images the workers hold, for Cancel
    CPathImage* nextImage_ = nullptr; ///< the next file's image while it is decoded ahead
    /// Set by Start(): the flags were raised before the thread ran, and a Cancel that came in
    /// between must not be undone by the worker.
    bool launched_ = false;
    std::vector<FileReport> reports_;
    /// The files this batch has written (device, inode): a later file of the batch never
    /// replaces one of them.
    std::set<std::pair<uint64_t, uint64_t>> written_;
    std::atomic<int> rowByRow_{0};
    mutable std::atomic<int> shrunkRowByRow_{0};
    /// Held by a streamed load until its first row (see LoadListedPixels).
    mutable std::mutex streamStarts_;
    /// Targets given to files of this batch (as TargetKey), written or about to be.
    std::set<std::string> reserved_;
    std::mutex namesLock_; ///< guards written_ and reserved_ while files are written at once
    /// A dry run's targets, which it does not write.
    std::set<std::string> planned_;
};

/// The depth step: an image of a kind the format's writer does not take becomes one it does
/// (WriteKinds of its row): raised to 24 bits (JPEG, Sun raster, PNM from a palette),
/// quantised to 256 colours (GIF from true colour), or made gray (PGX).
void AdaptDepthForOutput(int formatId, CPathImage& image);
