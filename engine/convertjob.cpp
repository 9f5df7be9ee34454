/*
 * Takes each loaded picture through the depth step, the conversion settings and the save, in that
 * order, inside RunJobLoop.
 */
#include "convertjob.h"

CConvertJob::CConvertJob() {
    m_title = "Convert Images";
    m_pfnThread = ConvertProc;
}

void ConvertProc(CImageJob* job) {
    const int count = int(job->m_files.size());
    int number = 0; // counts loaded files only
    auto pathOf = [job](int index) { return job->m_files[size_t(index)]; };
    RunJobLoop(*job, count, pathOf, true, [&](CPathImage& image, int index, bool loaded) {
        const std::string& path = job->m_files[size_t(index)];
        if (!loaded) return true;
        image.SetRowHook(job->m_pfnOnRows);
        AdaptDepthForOutput(*job, image);
        ApplyConversionSettings(*job, image);
        // If the second of three files fails to load, the third gets number 2.
        if (job->m_bRunning) ++number;
        return SaveAndReport(*job, image, path, number, count);
    });
}
