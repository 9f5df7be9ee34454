#include "imagejob.h"

#include "naming.h"

#include "imaging/formattable.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

void CImageJob::Start() {
    // The worker sets the flags itself; they are set here too so that a Cancel that comes
    // before the thread has run its first line still finds a running batch to stop.
    m_bFinished = false;
    m_bRunning = true;
    m_launched = true;
    std::thread([this] { m_pfnThread(this); }).detach();
}

void CImageJob::SetCurrentImage(CPathImage* image) {
    std::lock_guard<std::mutex> lock(m_imageLock);
    m_pImage = image;
}

void CImageJob::RequestCancel() {
    m_bRunning = false;
    std::lock_guard<std::mutex> lock(m_imageLock);
    if (m_pImage) m_pImage->SetAbort(true);
    if (m_pNextImage) m_pNextImage->SetAbort(true);
}

void CImageJob::CancelAndWait(const std::function<void()>& pump) {
    RequestCancel();
    while (!m_bFinished) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {

/// The output size the size step will produce from a w x h source, and whether it resamples.
struct SizePlan {
    bool resamples = false;
    int width = 0;
    int height = 0;
};

SizePlan PlanSizeStep(const ConversionSettings& s, int w, int h) {
    SizePlan plan;
    if (!s.resize || w < 1 || h < 1) return plan;
    if (s.backColor >= 0) {
        if (s.width < 1 || s.height < 1 || (w <= s.width && h <= s.height)) return plan;
        double aspect = double(s.width) / double(s.height);
        double scale = (double(h) * aspect > double(w)) ? double(s.height) / double(h) : double(s.width) / double(w);
        plan = {true, int(std::trunc(w * scale)), int(std::trunc(h * scale))};
    } else {
        double r = double(w) / double(h);
        if (s.byWidth) plan = {true, s.width, int(std::trunc(s.width / r + 0.5))};
        else plan = {true, int(std::trunc(s.height * r + 0.5)), s.height};
    }
    return plan;
}

/// Loads a listed file, decoding a JPEG at a reduced scale when the size step allows it.
bool LoadListed(const CImageJob& job, CPathImage& image, const std::string& path, bool shrinkOnLoad) {
    if (shrinkOnLoad && job.conversion.resize && job.conversion.interpolation != imaging::kResampleNearest) {
        CPathImage header;
        header.SetEscape(1);
        if (header.Load(path) && header.FormatId() == imaging::kFormatJpeg) {
            int factor = ShrinkOnLoadFactor(job.conversion, header.Width(), header.Height());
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
    }
    return image.Load(path);
}

} // namespace

int ShrinkOnLoadFactor(const ConversionSettings& s, int w, int h) {
    if (s.interpolation == imaging::kResampleNearest) return 1;
    SizePlan plan = PlanSizeStep(s, w, h);
    if (!plan.resamples || plan.width < 1 || plan.height < 1) return 1;
    for (int f : {8, 4, 2}) {
        // The decoder's scaled size rounds up. Its scaled transform is a plain block filter:
        // leaving the resampling filter at least a 2x reduction of its own keeps the result as
        // clean as a full-size decode, for a fraction of the work.
        int sw = (w + f - 1) / f, sh = (h + f - 1) / f;
        if (sw >= 2 * plan.width && sh >= 2 * plan.height) return f;
    }
    return 1;
}

void RunJobLoop(CImageJob& job, int count, const std::function<std::string(int)>& pathOf, bool shrinkOnLoad,
                const std::function<bool(CPathImage&, int, bool)>& perFile) {
    if (!job.m_launched) {
        job.m_bFinished = false;
        job.m_bRunning = true;
    }
    if (job.m_pfnOnStart) job.m_pfnOnStart(&job);

    std::unique_ptr<CPathImage> next;
    std::thread loader;
    bool nextLoaded = false;
    auto startLoading = [&](int index) {
        next = std::make_unique<CPathImage>();
        {
            std::lock_guard<std::mutex> lock(job.m_imageLock);
            job.m_pNextImage = next.get();
        }
        loader = std::thread([&job, &nextLoaded, image = next.get(), path = pathOf(index), shrinkOnLoad] {
            nextLoaded = LoadListed(job, *image, path, shrinkOnLoad);
        });
    };
    if (count > 0) startLoading(0);
    for (int i = 0; i < count; ++i) {
        loader.join();
        std::unique_ptr<CPathImage> image = std::move(next);
        const bool loaded = nextLoaded;
        {
            std::lock_guard<std::mutex> lock(job.m_imageLock);
            job.m_pNextImage = nullptr;
        }
        if (!job.m_bRunning) break;
        if (i + 1 < count) startLoading(i + 1);
        job.SetCurrentImage(image.get());
        if (!loaded) job.Report({pathOf(i), {}, FileReport::Outcome::NotLoaded, image->LastError()});
        bool goOn = perFile(*image, i, loaded);
        job.SetCurrentImage(nullptr);
        image.reset();
        if (!goOn) break;
    }
    if (loader.joinable()) {
        {
            std::lock_guard<std::mutex> lock(job.m_imageLock);
            if (job.m_pNextImage) job.m_pNextImage->SetAbort(true);
            job.m_pNextImage = nullptr;
        }
        loader.join();
    }
    next.reset();
    if (job.m_pfnOnFinish) job.m_pfnOnFinish(&job);
    job.SetCurrentImage(nullptr);
    job.m_bRunning = false;
    job.m_bFinished = true; // last: the job may be destroyed as soon as this is seen
}

void AdaptDepthForOutput(const CImageJob& job, CPathImage& image) {
    if (job.conversion.formatId == imaging::kFormatJpeg) {
        if (image.Bpp() < 24) image.IncreaseBpp24();
    } else if (job.conversion.formatId == imaging::kFormatGif) {
        if (image.Bpp() > 8) {
            std::vector<imaging::Rgba> palette(256, imaging::Rgba{0, 0, 0, 0});
            imaging::OctreeQuantize(image, 256, 7, palette);
            for (auto& entry : palette) entry.a = 255;
            image.DecreaseBpp8(palette);
        }
    }
}

void ApplyConversionSettings(const CImageJob& job, CPathImage& image) {
    const ConversionSettings& s = job.conversion;
    if (s.resize && image.IsValid()) {
        if (s.backColor >= 0) {
            image.FitToBox(s.width, s.height, s.backColor, s.interpolation);
        } else {
            double r = double(image.SourceWidth()) / double(image.SourceHeight());
            int w, h;
            if (s.byWidth) {
                w = s.width;
                h = int(std::trunc(s.width / r + 0.5));
            } else {
                w = int(std::trunc(s.height * r + 0.5));
                h = s.height;
            }
            image.Resample(w, h, s.interpolation);
            image.SetSourceSize(0, 0);
        }
    }
    image.SetJpegQuality(s.jpegQuality);
    image.SetCodecOption(s.tiffCompression, imaging::kFormatTiff);
    image.SetCodecOption(s.gifCompression, imaging::kFormatGif);
    image.SetCodecOption(s.jpegFlags, imaging::kFormatJpeg);
    image.SetCodecOption(s.pngInterlace, imaging::kFormatPng);
}

bool NameAndSave(CImageJob& job, CPathImage& image, const std::string& source, int number) {
    const std::string target = MakeOutputName(job, source, number);
    if (ConfirmOverwrite(job, target)) {
        if (image.SaveAs(target))
            job.Report({source, target, FileReport::Outcome::Written, {}, image.LoadWarning()});
        else
            job.Report({source, target, FileReport::Outcome::SaveFailed, image.LastError()});
        return true;
    }
    job.Report({source, target, FileReport::Outcome::Skipped, "the target exists and was skipped"});
    return job.m_overwriteAnswer != OverwriteAnswer::SkipForAll;
}

bool SaveAndReport(CImageJob& job, CPathImage& image, const std::string& source, int number, int count) {
    if (job.m_bRunning) {
        // Skip for All ends the batch at once: this file is neither saved nor reported.
        if (!NameAndSave(job, image, source, number)) return false;
    } else {
        job.Report({source, {}, FileReport::Outcome::Cancelled, "cancelled"});
    }
    if (job.m_pfnOnFile) job.m_pfnOnFile(number, count, source);
    return true;
}
