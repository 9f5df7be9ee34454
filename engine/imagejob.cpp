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
}

void CImageJob::CancelAndWait(const std::function<void()>& pump) {
    RequestCancel();
    while (!m_bFinished) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void RunJobLoop(CImageJob& job, int count, const std::function<bool(CPathImage&, int)>& perFile) {
    if (!job.m_launched) {
        job.m_bFinished = false;
        job.m_bRunning = true;
    }
    if (job.m_pfnOnStart) job.m_pfnOnStart(&job);
    for (int i = 0; i < count; ++i) {
        if (!job.m_bRunning) break;
        auto image = std::make_unique<CPathImage>();
        job.SetCurrentImage(image.get());
        bool goOn = perFile(*image, i);
        job.SetCurrentImage(nullptr);
        image.reset();
        if (!goOn) break;
    }
    if (job.m_pfnOnFinish) job.m_pfnOnFinish(&job);
    job.SetCurrentImage(nullptr);
    job.m_bRunning = false;
    job.m_bFinished = true; // last: the job may be destroyed as soon as this is seen
}

bool LoadForJob(CImageJob& job, CPathImage& image, const std::string& path) {
    if (image.Load(path)) return true;
    job.Report({path, {}, FileReport::Outcome::NotLoaded, image.LastError()});
    return false;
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
            double r = double(image.Width()) / double(image.Height());
            int w, h;
            if (s.byWidth) {
                w = s.width;
                h = int(std::trunc(s.width / r + 0.5));
            } else {
                w = int(std::trunc(s.height * r + 0.5));
                h = s.height;
            }
            image.Resample(w, h, s.interpolation);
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
            job.Report({source, target, FileReport::Outcome::Written, {}});
        else
            job.Report({source, target, FileReport::Outcome::SaveFailed, image.LastError()});
        return true;
    }
    job.Report({source, target, FileReport::Outcome::Skipped, "the target exists and was skipped"});
    return job.m_overwriteAnswer != OverwriteAnswer::SkipForAll;
}
