#include "engine/imagejob.h"

#include "engine/naming.h"
#include "engine/sizestep.h"
#include "engine/trash.h"

#include "imaging/codec.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"
#include "imaging/limits.h"
#include "imaging/rowring.h"

#include <chrono>
#include <memory>
#include <map>
#include <deque>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <thread>
#include <condition_variable>
#include <shared_mutex>
#include <algorithm>
#include <cstdlib>

namespace {

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// The size of a file in bytes; -1 when it cannot be had.
int64_t FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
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

void CImageJob::Start() {
    // The worker sets the flags itself; they are set here too so that a Cancel that comes
    // before the thread has run its first line still finds a running batch to stop.
    m_bFinished = false;
    m_bRunning = true;
    launched_ = true;
    std::thread([this] { Run(); }).detach();
}

void CImageJob::SetCurrentImage(CPathImage* image) {
    std::lock_guard<std::mutex> lock(imageLock_);
    m_pImage = image;
}

void CImageJob::RequestCancel() {
    m_bRunning = false;
    std::lock_guard<std::mutex> lock(imageLock_);
    if (m_pImage) m_pImage->SetAbort(true);
    if (nextImage_) nextImage_->SetAbort(true);
    for (CPathImage* image : workerImages_) image->SetAbort(true);
}

void CImageJob::CancelAndWait(const std::function<void()>& pump) {
    RequestCancel();
    while (!m_bFinished) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool CImageJob::LoadListed(CPathImage& image, const std::string& path) const {
    if (m_dryRun) {
        // A plan needs the file to be one the program reads, not its pixels.
        image.SetHeaderOnly(true);
        return image.Load(path);
    }
    // The header read below may touch the access time: the times are taken first.
    struct stat st {};
    const bool dated = ::stat(path.c_str(), &st) == 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const bool loaded = LoadListedPixels(image, path);
    if (loaded) image.SetSourceTimes(times, dated);
    return loaded;
}

namespace {

/// Reads `path`'s header into `header`; the row of its format, or null when it is unreadable.
const imaging::Codec* ReadHeader(CPathImage& header, const std::string& path) {
    header.SetHeaderOnly(true);
    return header.Load(path) ? imaging::CodecForId(header.FormatId()) : nullptr;
}

/// Pictures at least this large (bytes of pixels) are converted row by row when nothing but
/// the format changes; below it, holding the picture costs less than the decoder's thread.
constexpr uint64_t kStreamedBytes = 4u << 20;

/// Pictures at least this large (bytes of pixels as decoded, a third of a megapixel) are shrunk
/// as their rows come. It costs nothing beside the whole picture's resize, but a file whose rows
/// turn out not to go that way (an interlaced PNG) is decoded in part in vain, for little saved.
constexpr uint64_t kShrunkBytes = 1u << 20;

} // namespace

bool CImageJob::StreamAccepts(const imaging::RowRingHeader& h) const {
    const imaging::Codec* row = imaging::CodecForId(conversion.formatId);
    if (!row || !row->readsRowsOnce || !row->readsRowsOnce(conversion)) return false;
    // True colour without alpha is what every such writer takes as it is; a picture to turn
    // upright, or whose colours the save converts, needs the whole of it.
    return h.bpp == 24 && !h.alpha && uint64_t(h.width) * uint64_t(h.height) * 3 >= kStreamedBytes &&
           (h.orientation == 1 || !conversion.autoOrient) &&
           (h.icc.empty() || (row->holdsIcc && !conversion.toSrgb));
}

namespace {

/// The size a decoder gives a side at a reduced scale (it rounds up).
int Scaled(int side, int factor) { return factor > 1 ? (side + factor - 1) / factor : side; }

} // namespace

bool CImageJob::TakesRowsAs(int bpp) const {
    if (bpp == 24) return true;
    // 8-bit rows shrunk into true colour are what the depth step would have made of them before
    // the size step, for a writer of true colour only.
    const imaging::Codec* row = imaging::CodecForId(conversion.formatId);
    return bpp == 8 && row && row->writes == imaging::kWritesRgb;
}

std::optional<PixelSize> CImageJob::SizeShrunkRowByRow(const CPathImage& header, int factor) const {
    // The size step must be the first step on the pixels: no turn upright before it, no box
    // to fill; and the rows must be opaque.
    if (conversion.backColor >= 0 || header.HasAlpha() || !TakesRowsAs(header.Bpp())) return std::nullopt;
    if (header.Orientation() != 1 && conversion.autoOrient) return std::nullopt;
    const int w = Scaled(header.Width(), factor), h = Scaled(header.Height(), factor);
    if (uint64_t(w) * uint64_t(h) * 3 < kShrunkBytes) return std::nullopt;
    const SizePlan plan = PlanSizeStep(conversion, header.Width(), header.Height());
    if (!plan.resamples || plan.size.height >= h) return std::nullopt;
    // A shrink so steep that its taps span a large part of the picture would keep most of it.
    const int rows = imaging::ResampleWindowRows(h, plan.size.height, conversion.interpolation);
    if (rows <= 0 || rows > h / 4) return std::nullopt;
    return plan.size;
}

bool CImageJob::LoadListedPixels(CPathImage& image, const std::string& path, bool mayStream) const {
    // A size target encodes several times, so it needs the picture whole.
    if (mayStream && PassesPixelsThrough() && !conversion.resize && conversion.maxKilobytes <= 0) {
        // The header first: a file that cannot go row by row (its format, its orientation,
        // its profile) is not decoded once in vain before it is decoded whole.
        CPathImage header;
        const imaging::Codec* codec = ReadHeader(header, path);
        imaging::RowRingHeader told;
        if (codec) {
            told.width = header.Width();
            told.height = header.Height();
            told.bpp = header.Bpp();
            told.orientation = header.Orientation();
            told.icc = header.IccProfile();
        }
        if (codec && codec->streamsRows && StreamAccepts(told)) {
            // Streamed files start one at a time: a decoder's memory peaks before its first row
            // (a progressive JPEG's coefficients, its file's bytes), and two such peaks at
            // once would double the batch's; their rows then flow side by side.
            std::unique_lock<std::mutex> start(streamStarts_);
            if (image.LoadStreamed(path, [this](const imaging::RowRingHeader& h) { return StreamAccepts(h); }))
                return true;
        }
        if (image.Aborted()) return false;
    }
    if (ShrinksOnLoad() && conversion.resize && conversion.interpolation != imaging::kResampleNearest) {
        CPathImage header;
        const imaging::Codec* codec = ReadHeader(header, path);
        int factor = 1;
        if (codec && codec->reduceMax > 1) {
            // The size step sees the picture upright: a photo stored sideways swaps its sides.
            const bool swaps = conversion.autoOrient && header.Orientation() >= 5;
            factor = ShrinkOnLoadFactor(conversion, swaps ? header.Height() : header.Width(),
                                        swaps ? header.Width() : header.Height(), codec->reduceMax,
                                        codec->reduceClean);
        }
        const std::optional<PixelSize> shrunk = mayStream && ShrinksAsRowsCome() && codec && codec->streamsRows
                                                    ? SizeShrunkRowByRow(header, factor)
                                                    : std::nullopt;
        if (shrunk) {
            image.SetJpegScale(factor);
            if (image.LoadShrunk(path, shrunk->width, shrunk->height, conversion.interpolation)) {
                image.SetSourceSize(header.Width(), header.Height());
                ++shrunkRowByRow_;
                return true;
            }
            image.SetJpegScale(0);
            // Rows the shrink could not take (an interlaced file's passes): it is read whole.
            if (image.Aborted()) return false;
        }
        if (factor > 1) {
            image.SetJpegScale(factor);
            if (image.Load(path)) {
                image.SetSourceSize(header.Width(), header.Height());
                return true;
            }
            if (image.Aborted()) return false;
            image.SetJpegScale(0); // a scaled decode that fails is retried at full size
        }
    }
    return image.Load(path);
}

void CImageJob::Run() {
    if (!launched_) {
        m_bFinished = false;
        m_bRunning = true;
    }
    if (m_pfnOnStart) m_pfnOnStart(this);
    MapLargeBlocks();

    const int workers = m_workers > 0 ? m_workers : int(imaging::UsableCores());
    // A plan reads headers only and asks its questions in order: one worker does it.
    if (workers > 1 && !m_dryRun && FileCount() > 1) RunParallel(std::min(workers, FileCount()));
    else RunSerial();
    if (m_pfnOnFinish) m_pfnOnFinish(this);
    SetCurrentImage(nullptr);
    m_bRunning = false;
    m_bFinished = true; // last: the job may be destroyed as soon as this is seen
}

void CImageJob::RunSerial() {
    const int count = FileCount();
    int loadedSoFar = 0;
    std::unique_ptr<CPathImage> next;
    std::thread loader;
    bool nextLoaded = false;
    bool nextWantedMemory = false;
    int64_t nextLoadMs = 0;
    // The next file is decoded while this one is processed, but only a picture of modest size:
    // a large one is decoded again when its turn comes and the one before it is gone.
    const uint64_t aheadCap = imaging::CurrentLimits().maxProcessMemory / 4;
    auto startLoading = [&](int index) {
        next = std::make_unique<CPathImage>();
        {
            std::lock_guard<std::mutex> lock(imageLock_);
            nextImage_ = next.get();
        }
        loader = std::thread([this, &nextLoaded, &nextWantedMemory, &nextLoadMs, aheadCap, image = next.get(),
                              path = FilePath(index)] {
            const auto started = std::chrono::steady_clock::now();
            imaging::BufferCap cap(aheadCap);
            imaging::TakeMemoryRefusal();
            nextLoaded = LoadListed(*image, path);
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
        const auto started = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(imageLock_);
            nextImage_ = nullptr;
        }
        if (!m_bRunning) break;
        if (!loaded && nextWantedMemory) {
            // Refused ahead for its size: now nothing else is held, before the next look-ahead.
            image = std::make_unique<CPathImage>();
            SetCurrentImage(image.get());
            loaded = LoadListed(*image, FilePath(i));
            loadMs += MillisecondsSince(started);
            if (!m_bRunning) {
                SetCurrentImage(nullptr);
                break;
            }
        }
        if (i + 1 < count) startLoading(i + 1);
        SetCurrentImage(image.get());
        const std::string source = FilePath(i);
        const size_t reportsBefore = reports_.size();
        // Before any save: writing over the sources replaces this file.
        const int64_t inputBytes = FileBytes(source);
        const int inputWidth = loaded ? image->SourceWidth() : -1, inputHeight = loaded ? image->SourceHeight() : -1;
        bool goOn = true;
        if (!loaded) {
            Report({source, {}, FileReport::Outcome::NotLoaded, image->LastError()});
        } else {
            image->SetRowHook(m_pfnOnRows);
            const bool transformed = PrepareFile(*image, i);
            if (m_bRunning) ++loadedSoFar;
            const int number = RunningNumber(i, loadedSoFar);
            if (m_bRunning && !transformed) {
                Report({source, {}, FileReport::Outcome::StepFailed, image->LastError()});
            } else if (m_bRunning) {
                // Skip for All ends the batch at once: this file is neither saved nor reported.
                goOn = NameAndSave(*image, source, i, number);
            } else {
                Report({source, {}, FileReport::Outcome::Cancelled, "cancelled"});
            }
            if (goOn && m_pfnOnFile) m_pfnOnFile(number, count, source);
        }
        if (reports_.size() > reportsBefore)
            CompleteReport(reports_.back(), *image, {inputBytes, inputWidth, inputHeight},
                           loadMs + MillisecondsSince(started));
        SetCurrentImage(nullptr);
        image.reset();
        ReleaseFreedMemory();
        if (!goOn) break;
    }
    if (loader.joinable()) {
        {
            std::lock_guard<std::mutex> lock(imageLock_);
            if (nextImage_) nextImage_->SetAbort(true);
            nextImage_ = nullptr;
        }
        loader.join();
    }
    next.reset();
}

void CImageJob::SetImageOfWorker(CPathImage* image, bool held) {
    std::lock_guard<std::mutex> lock(imageLock_);
    if (held) {
        workerImages_.insert(image);
        // A Cancel that came while the image was made stops it at once.
        if (!m_bRunning) image->SetAbort(true);
    } else {
        workerImages_.erase(image);
    }
}

bool CImageJob::PrepareFile(CPathImage& image, int index) {
    const bool upright = m_dryRun || !conversion.autoOrient || image.TurnUpright();
    // A writer that takes true colour only (JPEG) gets it before the job's step, so that
    // marks and turns are drawn in true colour; the rest of the depth step comes with the
    // save, for the format the target really has.
    if (const imaging::Codec* row = imaging::CodecForId(conversion.formatId);
        !m_dryRun && row && row->writes == imaging::kWritesRgb)
        AdaptDepthForOutput(conversion.formatId, image);
    return upright && (m_dryRun || TransformFile(image, index));
}

void CImageJob::CompleteReport(FileReport& r, const CPathImage& image, const SourceFacts& source,
                               int64_t milliseconds) const {
    r.inputBytes = source.bytes;
    r.inputWidth = source.width;
    r.inputHeight = source.height;
    if (r.outcome == FileReport::Outcome::Written && !m_dryRun) {
        r.outputBytes = FileBytes(r.target);
        r.outputWidth = image.Width();
        r.outputHeight = image.Height();
    }
    r.milliseconds = milliseconds;
}

namespace {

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

} // namespace

/// One file of a parallel batch, from its load to its report.
struct CImageJob::FileWork {
    int index = 0;
    std::string source;
    std::unique_ptr<CPathImage> image;
    bool loaded = false, transformed = false;
    SourceFacts facts{};
    std::chrono::steady_clock::time_point started;
    Decision decision;
    std::optional<FileReport> report;
    bool counted = true; ///< the progress counts it (not after a Cancel or Skip for All)
};

void CImageJob::RunParallel(int workers) {
    const int count = FileCount();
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
        for (int i = 0; i < count; ++i) bytes[size_t(i)] = FileBytes(FilePath(i));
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
    std::map<int, FileWork> parked;
    uint64_t parkedBytes = 0;
    std::deque<FileWork> ready;
    std::vector<std::optional<FileReport>> slots(static_cast<size_t>(count));
    // Loads run side by side under a share of the budget each; a picture refused for its
    // size is loaded again alone, with the whole budget.
    std::shared_mutex loading;
    const uint64_t share = imaging::CurrentLimits().maxProcessMemory / uint64_t(workers);
    std::mutex callbackLock;
    int finished = 0;
    std::atomic<int> latest{-1};

    // The part in list order, under turnLock.
    auto settle = [&](FileWork& w) {
        if (skipAll) {
            w.counted = false; // after Skip for All: neither saved nor reported
        } else if (!m_bRunning) {
            // A load that a Cancel stopped is no failure of the file: the caller counts the
            // files without a report as not done.
            if (w.loaded) w.report = FileReport{w.source, {}, FileReport::Outcome::Cancelled, "cancelled"};
            w.counted = false;
        } else if (!w.loaded) {
            w.report = FileReport{w.source, {}, FileReport::Outcome::NotLoaded, w.image->LastError()};
        } else {
            const int number = RunningNumber(w.index, ++loadedSoFar);
            if (!w.transformed) {
                w.report = FileReport{w.source, {}, FileReport::Outcome::StepFailed, w.image->LastError()};
            } else {
                w.decision = DecideTarget(*w.image, w.source, number);
                w.decision.index = w.index;
                w.report = std::move(w.decision.report);
                if (!w.decision.goOn) {
                    skipAll = true;
                    w.counted = false;
                }
            }
        }
    };
    // The part side by side: the write, the report, the progress.
    auto finish = [&](FileWork& w) {
        if (w.decision.write) w.report = WriteOutput(*w.image, w.source, w.decision);
        if (w.report) {
            CompleteReport(*w.report, *w.image, w.facts, MillisecondsSince(w.started));
            slots[size_t(w.index)] = std::move(w.report);
        }
        SetImageOfWorker(w.image.get(), false);
        w.image.reset();
        ReleaseFreedMemory();
        if (w.counted && m_pfnOnFile) {
            // Progress counts finished files, whatever order they finish in.
            std::lock_guard<std::mutex> lock(callbackLock);
            m_pfnOnFile(++finished, count, w.source);
        }
    };
    auto load = [&](FileWork& w) {
        latest = w.index;
        w.started = std::chrono::steady_clock::now();
        w.source = FilePath(w.index);
        w.facts = {FileBytes(w.source), -1, -1};
        w.image = std::make_unique<CPathImage>();
        SetImageOfWorker(w.image.get(), true);
        bool refused = false;
        {
            std::shared_lock<std::shared_mutex> shared(loading);
            imaging::BufferCap cap(share);
            imaging::TakeMemoryRefusal();
            w.loaded = LoadListed(*w.image, w.source);
            refused = !w.loaded && imaging::TakeMemoryRefusal();
        }
        if (refused && m_bRunning) {
            std::unique_lock<std::shared_mutex> alone(loading);
            SetImageOfWorker(w.image.get(), false);
            w.image = std::make_unique<CPathImage>();
            SetImageOfWorker(w.image.get(), true);
            w.loaded = LoadListed(*w.image, w.source);
        }
        if (!w.loaded) return;
        w.facts.width = w.image->SourceWidth();
        w.facts.height = w.image->SourceHeight();
        // The per-file bar follows the file most recently started.
        const int i = w.index;
        w.image->SetRowHook([this, i, &latest](int row, int rows) {
            if (m_pfnOnRows && latest == i) m_pfnOnRows(row, rows);
        });
        w.transformed = PrepareFile(*w.image, w.index);
    };

    auto work = [&] {
        for (;;) {
            FileWork w;
            {
                std::unique_lock<std::mutex> lock(turnLock);
                // With no file left to start, a worker stays while files set aside wait for
                // their turns, to write its share of them once the long file before them is
                // settled (seven photos after the benchmark's longest were written by one).
                turnChanged.wait(lock, [&] {
                    return !ready.empty() || skipAll || !m_bRunning || nextStart < order.size() || parked.empty();
                });
                if (!ready.empty()) {
                    w = std::move(ready.front());
                    ready.pop_front();
                } else if (skipAll || !m_bRunning || nextStart >= order.size()) {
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
                    return turn == w.index || skipAll || !m_bRunning || parkedBytes + bytes <= kParkedBytes;
                });
                if (turn != w.index && !skipAll && m_bRunning) {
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
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    // Files set aside when a Cancel or Skip for All ended the batch before their turns.
    for (auto& [index, w] : parked) {
        settle(w);
        finish(w);
    }
    for (auto& slot : slots)
        if (slot) reports_.push_back(std::move(*slot));
}

void AdaptDepthForOutput(int formatId, CPathImage& image) {
    const imaging::Codec* row = imaging::CodecForId(formatId);
    if (!row || !image.IsValid()) return;
    const unsigned kind = !image.IsPaletted()    ? imaging::kWritesRgb
                          : image.IsGrayScale() ? imaging::kWritesGray
                                                : imaging::kWritesPalette;
    if (row->writes & kind) return;
    if (kind == imaging::kWritesGray && (row->writes & imaging::kWritesPalette)) return; // a gray ramp is a palette
    // Widening to true colour keeps every pixel's colour; the other ways change them.
    if (row->writes & imaging::kWritesRgb) {
        image.IncreaseBpp24();
        return;
    }
    image.PixelsChanged();
    if (row->writes & imaging::kWritesPalette) {
        std::vector<imaging::Rgba> palette(256, imaging::Rgba{0, 0, 0, 0});
        imaging::OctreeQuantize(image, 256, 7, palette);
        for (auto& entry : palette) entry.a = 255;
        image.DecreaseBpp8(palette);
    } else if (row->writes & imaging::kWritesGray) {
        image.ConvertToGray();
    }
}

bool CImageJob::SizeStep(CPathImage& image) const {
    const ConversionSettings& s = conversion;
    image.SetEncodeOptions(s);
    if (!s.resize || !image.IsValid()) return true;
    if (s.backColor >= 0) return image.FitToBox(s.width, s.height, s.backColor, s.interpolation);
    const SizePlan plan = PlanSizeStep(s, image.SourceWidth(), image.SourceHeight());
    if (plan.resamples) {
        image.PixelsChanged();
        if (!image.Resample(plan.size.width, plan.size.height, s.interpolation)) return false;
    }
    image.SetSourceSize(0, 0);
    return true;
}

bool CImageJob::Reserved(const std::string& target) {
    const std::string key = TargetKey(target);
    std::lock_guard<std::mutex> lock(namesLock_);
    return reserved_.count(key) > 0;
}

std::string CImageJob::FreeName(const std::string& target) {
    const size_t slash = target.rfind('/');
    const size_t dot = target.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExt ? target.substr(0, dot) : target;
    const std::string ext = hasExt ? target.substr(dot) : std::string();
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 && !planned_.count(candidate) && !Reserved(candidate)) return candidate;
    }
}

bool CImageJob::TakenByThisBatch(const std::string& target, const std::string& key) {
    if (m_dryRun) return planned_.count(target) > 0;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    std::lock_guard<std::mutex> lock(namesLock_);
    return reserved_.count(key) || (exists && written_.count({uint64_t(st.st_dev), uint64_t(st.st_ino)}));
}

std::string CImageJob::TargetKey(const std::string& target) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return target;
    char* real = ::realpath(target.substr(0, slash == 0 ? 1 : slash).c_str(), nullptr);
    if (!real) return target;
    std::string key = std::string(real) + target.substr(slash);
    std::free(real);
    return key;
}

bool CImageJob::NameAndSave(CPathImage& image, const std::string& source, int index, int number) {
    Decision decision = DecideTarget(image, source, number);
    decision.index = index;
    if (decision.write) Report(WriteOutput(image, source, decision));
    else if (decision.report) Report(std::move(*decision.report));
    return decision.goOn;
}

CImageJob::Decision CImageJob::DecideTarget(CPathImage& image, const std::string& source, int number) {
    Decision d;
    std::string target = MakeOutputName(*this, source, number);
    std::string warning = image.LoadWarning();
    // Only writing over the sources may replace a source, however its name is spelt (another
    // spelling of its folder, a link to it).
    if (naming.nameOption != kNameOverSource && imaging::SameFile(target, source)) {
        d.report = FileReport{source, target, FileReport::Outcome::SaveFailed,
                              "the output would replace the source file itself; choose another output folder, or "
                              "write over the sources"};
        return d;
    }
    // Two sources of this batch may come to the same name (files without an extension, the
    // same title in two formats): the later one takes a free name beside it.
    struct stat st {};
    std::string key = TargetKey(target);
    if (TakenByThisBatch(target, key)) {
        const std::string taken = target;
        target = FreeName(taken);
        key = TargetKey(target);
        warning += std::string(warning.empty() ? "" : "; ") + "another file of this batch was written as " + taken +
                   ", so this one was written as " + target;
    }
    if (auto sub = m_subfolders.find(source);
        !m_dryRun && naming.nameOption != kNameOverSource && sub != m_subfolders.end() && !sub->second.empty())
        CreateDirectoryChain(target.substr(0, target.rfind('/')));
    const bool existed = ::lstat(target.c_str(), &st) == 0;
    if (ConfirmOverwrite(*this, target)) {
        if (m_dryRun) {
            planned_.insert(target);
            FileReport planned{source, target, FileReport::Outcome::Written, {}, warning};
            planned.plan = !existed ? "write" : m_overwriteAnswer == OverwriteAnswer::YesForAll ? "overwrite" : "ask";
            d.report = std::move(planned);
            return d;
        }
        {
            // Files are written after their names are given, several at once: a later file
            // must find this name taken before this one is on disk.
            std::lock_guard<std::mutex> lock(namesLock_);
            reserved_.insert(key);
        }
        d.write = true;
        d.target = target;
        d.warning = warning;
        return d;
    }
    FileReport skipped{source, target, FileReport::Outcome::Skipped, "the target exists and was skipped"};
    if (m_dryRun) skipped.plan = m_overwriteAnswer == OverwriteAnswer::SkipForAll ? "stop" : "skip";
    d.report = std::move(skipped);
    d.goOn = m_overwriteAnswer != OverwriteAnswer::SkipForAll;
    return d;
}

FileReport CImageJob::WriteOutput(CPathImage& image, const std::string& source, const Decision& d) {
    if (!image.Streamed()) return WriteDecided(image, source, d);
    const imaging::Codec* row = imaging::CodecForId(imaging::FormatFromPath(d.target));
    if (row && row->readsRowsOnce && row->readsRowsOnce(image.EncodeOptions())) {
        FileReport report = WriteDecided(image, source, d);
        if (!image.StreamBroken() && report.outcome == FileReport::Outcome::Written) ++rowByRow_;
        if (!image.StreamBroken() || image.Aborted()) return report;
    }
    // The rows could not make the file (a target format that reads its picture otherwise, a
    // file damaged past its header, a note only its end gave): nothing was written from them,
    // and the file is read whole and saved as any other. Its load's notes replace the
    // header's at the head of the warning.
    const std::string headerWarning = image.LoadWarning();
    struct timespec times[2];
    const bool dated = image.SourceTimes(times);
    image.EndStream();
    if (!LoadListedPixels(image, source, false))
        return {source, {}, FileReport::Outcome::NotLoaded, image.LastError()};
    image.SetSourceTimes(times, dated);
    if (!PrepareFile(image, d.index)) return {source, {}, FileReport::Outcome::StepFailed, image.LastError()};
    Decision whole = d;
    std::string rest = d.warning.substr(std::min(headerWarning.size(), d.warning.size()));
    if (rest.rfind("; ", 0) == 0) rest.erase(0, 2);
    whole.warning = image.LoadWarning();
    if (!rest.empty()) whole.warning += (whole.warning.empty() ? "" : "; ") + rest;
    return WriteDecided(image, source, whole);
}

FileReport CImageJob::WriteDecided(CPathImage& image, const std::string& source, const Decision& d) {
    const std::string& target = d.target;
    std::string warning = d.warning;
    const int format = imaging::FormatFromPath(target);
    // Colours: kept in their profile where the format holds one, else (or when asked)
    // converted to sRGB, so that they look right wherever the file is shown.
    const imaging::Codec* row = imaging::CodecForId(format);
    if (!image.IccProfile().empty() && (conversion.toSrgb || !row || !row->holdsIcc)) {
        image.PixelsChanged();
        if (!image.ConvertToSrgb()) return {source, target, FileReport::Outcome::StepFailed, image.LastError()};
    }
    AdaptDepthForOutput(format, image);
    image.SetMetadataMode(naming.metadata);
    if (!image.SaveAs(target)) return {source, target, FileReport::Outcome::SaveFailed, image.LastError()};
    auto note = [&warning](const std::string& text) { warning += (warning.empty() ? "" : "; ") + text; };
    if (!image.SaveWarning().empty()) note(image.SaveWarning());
    if (naming.keepDates) {
        // As the source was before the batch read it (or wrote over it).
        struct timespec times[2];
        if (!image.SourceTimes(times) || ::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0)
            note("the source's dates could not be given to the output");
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        std::lock_guard<std::mutex> lock(namesLock_);
        written_.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)});
    }
    if (naming.trashOriginals && naming.nameOption != kNameOverSource && !imaging::SameFile(target, source)) {
        const std::string why = MoveToTrash(source);
        if (!why.empty()) note("the source stays where it is: " + why);
    }
    return {source, target, FileReport::Outcome::Written, {}, warning};
}
