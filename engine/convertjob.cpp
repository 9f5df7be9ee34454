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
        if (job->m_bRunning) {
            ++number;
            if (!NameAndSave(*job, image, path, number)) return false;
        } else {
            job->Report({path, {}, FileReport::Outcome::Cancelled, "cancelled"});
        }
        if (job->m_pfnOnFile) job->m_pfnOnFile(number, count, path);
        return true;
    });
}
