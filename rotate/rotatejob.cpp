#include "rotatejob.h"

#include <cmath>

CRotateJob::CRotateJob() {
    m_title = "Rotating Images";
    m_pfnThread = RotateProc;
}

bool RotateByEntry(const RotateEntry& entry, imaging::Image& image) {
    const long long thousandths = static_cast<long long>(std::trunc(double(entry.angle) * 1000.0));
    if (thousandths % 360000 == 0) return false;
    imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(entry.backgroundColor));
    fill.a = 0;
    // The kit turns clockwise for positive angles; the entry's positive angle turns the
    // picture counter-clockwise.
    return image.Rotate(-double(entry.angle), fill, entry.keepOriginalSize);
}

void RotateProc(CImageJob* base) {
    auto* job = static_cast<CRotateJob*>(base);
    const int count = int(job->entries.size());
    auto pathOf = [job](int index) { return job->entries[size_t(index)]->path; };
    // Decoding at a reduced scale would have to foresee the turned size: not done here.
    RunJobLoop(*job, count, pathOf, false, [&](CPathImage& image, int index, bool loaded) {
        const RotateEntry& own = *job->entries[size_t(index)];
        const RotateEntry& p = job->applyToAll ? job->commonEntry : own;
        const std::string& path = own.path;
        if (!loaded) return true;
        image.SetRowHook(job->m_pfnOnRows);
        AdaptDepthForOutput(*job, image);
        RotateByEntry(p, image);
        ApplyConversionSettings(*job, image);
        const int number = index + 1; // position in the list, loaded or not
        return SaveAndReport(*job, image, path, number, count);
    });
}
