#include "engine/imagejob.h"

#include "engine/naming.h"
#include "engine/sizestep.h"

#include <chrono>
#include <memory>
#include <thread>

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
}

void CImageJob::CancelAndWait(const std::function<void()>& pump) {
    RequestCancel();
    while (!m_bFinished) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool CImageJob::LoadListed(CPathImage& image, const std::string& path) const {
    if (ShrinksOnLoad() && conversion.resize && conversion.interpolation != imaging::kResampleNearest) {
        CPathImage header;
        header.SetHeaderOnly(true);
        if (header.Load(path) && header.FormatId() == imaging::kFormatJpeg) {
            const int factor = ShrinkOnLoadFactor(conversion, header.Width(), header.Height());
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

void CImageJob::Run() {
    if (!launched_) {
        m_bFinished = false;
        m_bRunning = true;
    }
    if (m_pfnOnStart) m_pfnOnStart(this);

    const int count = FileCount();
    int loadedSoFar = 0;
    std::unique_ptr<CPathImage> next;
    std::thread loader;
    bool nextLoaded = false;
    auto startLoading = [&](int index) {
        next = std::make_unique<CPathImage>();
        {
            std::lock_guard<std::mutex> lock(imageLock_);
            nextImage_ = next.get();
        }
        loader = std::thread([this, &nextLoaded, image = next.get(), path = FilePath(index)] {
            nextLoaded = LoadListed(*image, path);
        });
    };
    if (count > 0) startLoading(0);
    for (int i = 0; i < count; ++i) {
        loader.join();
        std::unique_ptr<CPathImage> image = std::move(next);
        const bool loaded = nextLoaded;
        {
            std::lock_guard<std::mutex> lock(imageLock_);
            nextImage_ = nullptr;
        }
        if (!m_bRunning) break;
        if (i + 1 < count) startLoading(i + 1);
        SetCurrentImage(image.get());
        const std::string source = FilePath(i);
        bool goOn = true;
        if (!loaded) {
            Report({source, {}, FileReport::Outcome::NotLoaded, image->LastError()});
        } else {
            image->SetRowHook(m_pfnOnRows);
            AdaptDepthForOutput(conversion, *image);
            TransformFile(*image, i);
            if (m_bRunning) ++loadedSoFar;
            const int number = RunningNumber(i, loadedSoFar);
            if (m_bRunning) {
                // Skip for All ends the batch at once: this file is neither saved nor reported.
                goOn = NameAndSave(*image, source, number);
            } else {
                Report({source, {}, FileReport::Outcome::Cancelled, "cancelled"});
            }
            if (goOn && m_pfnOnFile) m_pfnOnFile(number, count, source);
        }
        SetCurrentImage(nullptr);
        image.reset();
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
    if (m_pfnOnFinish) m_pfnOnFinish(this);
    SetCurrentImage(nullptr);
    m_bRunning = false;
    m_bFinished = true; // last: the job may be destroyed as soon as this is seen
}

void AdaptDepthForOutput(const ConversionSettings& settings, CPathImage& image) {
    if (settings.formatId == imaging::kFormatJpeg) {
        if (image.Bpp() < 24) image.IncreaseBpp24();
    } else if (settings.formatId == imaging::kFormatGif) {
        if (image.Bpp() > 8) {
            std::vector<imaging::Rgba> palette(256, imaging::Rgba{0, 0, 0, 0});
            imaging::OctreeQuantize(image, 256, 7, palette);
            for (auto& entry : palette) entry.a = 255;
            image.DecreaseBpp8(palette);
        }
    }
}

void CImageJob::SizeStep(CPathImage& image) const {
    const ConversionSettings& s = conversion;
    if (s.resize && image.IsValid()) {
        if (s.backColor >= 0) {
            image.FitToBox(s.width, s.height, s.backColor, s.interpolation);
        } else {
            const SizePlan plan = PlanSizeStep(s, image.SourceWidth(), image.SourceHeight());
            image.Resample(plan.size.width, plan.size.height, s.interpolation);
            image.SetSourceSize(0, 0);
        }
    }
    image.SetEncodeOptions(s);
}

bool CImageJob::NameAndSave(CPathImage& image, const std::string& source, int number) {
    const std::string target = MakeOutputName(*this, source, number);
    if (ConfirmOverwrite(*this, target)) {
        if (image.SaveAs(target))
            Report({source, target, FileReport::Outcome::Written, {}, image.LoadWarning()});
        else
            Report({source, target, FileReport::Outcome::SaveFailed, image.LastError()});
        return true;
    }
    Report({source, target, FileReport::Outcome::Skipped, "the target exists and was skipped"});
    return m_overwriteAnswer != OverwriteAnswer::SkipForAll;
}
