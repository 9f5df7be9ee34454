/*
 * Runs the watermark batch: RunJobLoop calls the lambda for the files, and each loaded image is
 * adapted, converted, stamped and saved in that order.
 */
#include "watermarkjob.h"

CWatermarkJob::CWatermarkJob() {
    m_title = "Making watermarks";
    m_pfnThread = WatermarkProc;
}

void WatermarkProc(CImageJob* base) {
    auto* job = static_cast<CWatermarkJob*>(base);
    const int count = int(job->m_files.size());
    int number = 0; // counts loaded files only
    const WatermarkSettings settings = job->watermark;
    auto pathOf = [job](int index) { return job->m_files[size_t(index)]; };
    RunJobLoop(*job, count, pathOf, true, [&](CPathImage& image, int index, bool loaded) {
        const std::string& path = job->m_files[size_t(index)];
        if (!loaded) return true;
        image.SetRowHook(job->m_pfnOnRows);
        AdaptDepthForOutput(*job, image);
        ApplyConversionSettings(*job, image);
        // Measured after the conversion, so the anchors are the last column and row of the image
        // being stamped: 99 for a width of 100.
        const int w = image.Width(), h = image.Height();
        ComposeWatermark(settings, image, w - 1, h - 1, w - 1, h - 1);
        if (job->m_bRunning) ++number;
        return SaveAndReport(*job, image, path, number, count);
    });
}
